# shellcheck shell=bash
# Interleaved pairs of whole-process runs, sourced by compare.sh and guard.sh (bash).
# Each run is `sh -c CMD`; a row runs its two commands in turn, PAIRS times, and takes the
# ratio of wall time and of processor time pair by pair, so that a change in the machine's load
# hits both sides of a pair alike.
#
# The commands run in the caller's locale, as a user runs them (cat reads its locale at start:
# under LC_ALL=C it starts faster, and 300 small inputs took 1.08 of its time instead of 0.83);
# the scripts themselves use C, for EPOCHREALTIME and awk with a decimal point.
pairs_locale=${LC_ALL-}
export LC_ALL=C

# pairs_init DIR: a scratch folder of the caller's (removed by the caller) for the runs' stderr.
pairs_init() { pairs_dir=$1; }

# pairs_time CMD: runs `sh -c CMD` once; prints its wall time and its processor time in
# seconds. The processor time is user + system of sh and of every process it waited for, all
# their threads counted (getrusage of the children, as bash's time keyword reads it); its
# resolution is a millisecond. A failing command ends the caller with its stderr shown.
pairs_time() {
  local t0 t1 user system TIMEFORMAT='%3U %3S'
  t0=$EPOCHREALTIME
  if ! { time LC_ALL=$pairs_locale sh -c "$1" 2>"$pairs_dir/stderr"; } 2>"$pairs_dir/times"; then
    echo "failed: sh -c '$1'" >&2
    cat "$pairs_dir/stderr" >&2
    exit 1
  fi
  t1=$EPOCHREALTIME
  read -r user system <"$pairs_dir/times"
  awk -v t0="$t0" -v t1="$t1" -v u="$user" -v s="$system" \
    'BEGIN { printf "%.6f %.3f\n", t1 - t0, u + s }'
}

# pairs_measure COUNT CMD_A CMD_B: one warm-up run of each (page cache, binaries), then COUNT
# pairs, A before B; one line per pair: wall_a cpu_a wall_b cpu_b.
pairs_measure() {
  local i
  pairs_time "$2" >/dev/null
  pairs_time "$3" >/dev/null
  for ((i = 0; i < $1; i++)); do
    echo "$(pairs_time "$2") $(pairs_time "$3")"
  done
}

# pairs_summary: reads pairs_measure's lines; prints the median, minimum and maximum of the
# pairs' wall ratios, the same of their processor-time ratios ("-" where B's processor time
# rounds to 0 in every pair), then the medians of wall_a wall_b cpu_a cpu_b.
pairs_summary() {
  awk '
    function median(v, n,    i, j, t) {
      for (i = 2; i <= n; i++) { # insertion sort: a few dozen pairs
        t = v[i]
        for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]
        v[j + 1] = t
      }
      return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    function lo(v, n,    i, m) { m = v[1]; for (i = 2; i <= n; i++) if (v[i] < m) m = v[i]
      return m }
    function hi(v, n,    i, m) { m = v[1]; for (i = 2; i <= n; i++) if (v[i] > m) m = v[i]
      return m }
    {
      n++; wa[n] = $1; ca[n] = $2; wb[n] = $3; cb[n] = $4; rw[n] = $1 / $3
      if ($4 > 0) rc[++m] = $2 / $4
    }
    END {
      printf "%.3f %.3f %.3f ", median(rw, n), lo(rw, n), hi(rw, n)
      if (m > 0) printf "%.3f %.3f %.3f ", median(rc, m), lo(rc, m), hi(rc, m)
      else printf "- - - "
      printf "%.3f %.3f %.3f %.3f\n", median(wa, n), median(wb, n), median(ca, n), median(cb, n)
    }'
}

# pairs_processors: the processors this process may run on, one a line.
pairs_processors() {
  local part list
  list=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
  for part in ${list//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

# pairs_many COUNT CMD [PROCESSOR...]: a sh command line that starts COUNT copies of CMD in the
# background and waits for each, failing if any failed; with processors given, copy i runs
# pinned to the i-th.
pairs_many() {
  local count=$1 cmd=$2 start="" wait="" i
  shift 2
  local pins=("$@")
  for ((i = 0; i < count; i++)); do
    if ((${#pins[@]} > 0)); then
      start+="taskset -c ${pins[i]} $cmd & p$i=\$!; "
    else
      start+="$cmd & p$i=\$!; "
    fi
    wait+="wait \$p$i || s=1; "
  done
  echo "${start}s=0; ${wait}exit \$s"
}
