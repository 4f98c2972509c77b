#!/usr/bin/env bash
# A net under speed decisions that no test sees: a few seconds of the comparisons that
# bench/compare.sh makes, on build/dev/ktsr-encrypt, each ending the script with status 1 when
# its median ratio is at least twice what it was measured at. Not a timed test: the bounds are
# loose enough for a loaded, shared machine, and catch only a figure that is clearly wrong, such
# as a cipher that no longer runs on several cores.
#   bash bench/guard.sh            (from the project's root, after the dev build)
#
# Each row runs A and B in turn as `sh -c`, 7 pairs after one warm-up run of each, and takes the
# median of the pairs' wall-time ratios A / B (bench/pairs.sh); beside it, how many processors
# other work kept busy meanwhile (/proc/stat less this script's own processor time). A row that
# load alone can push over its bound is not judged when that figure is too high. Inputs are made
# here, kept in the page cache, and removed at exit. About 15 seconds in all, most of it openssl,
# and up to 20 more on a busy machine.
set -euo pipefail
# shellcheck source=bench/pairs.sh
source "$(dirname "$0")/pairs.sh"

enc=build/dev/ktsr-encrypt
if [[ ! -x $enc ]]; then
  echo "guard: no $enc here; run from the project's root after the dev build" >&2
  exit 2
fi
pairs=7
processors=$(pairs_processors | wc -l)
mib=1048576

work=$(mktemp -d "${TMPDIR:-/tmp}/ktsr-guard.XXXXXX")
trap 'rm -rf "$work"' EXIT
pairs_init "$work"
head -c $((256 * mib)) /dev/urandom >"$work/other"

# One stream container of 128 MiB that is all payload but 88 bytes, as make_input payload
# writes it: header (magic, stream type, size twice, a 16-byte key), then one stream chunk
# whose data starts 24 bytes in; its payload is zeros.
le32() {
  printf '%b' "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
size=$((128 * mib))
{
  printf 'KTSR\002\224\335\374'
  head -c 16 /dev/zero
  le32 $size
  le32 $size
  printf '\020sixteen-byte-key'
  head -c 15 /dev/zero
  printf '\011\324\364\025'
  le32 $((size - 64))
  head -c 4 /dev/zero
  le32 24
  le32 $((size - 64 - 24))
  head -c $((size - 84)) /dev/zero
} >"$work/payload"
key=$(printf 'sixteen-byte-key' | od -An -tx1 | tr -d ' \n')
ssl="openssl enc -bf-ecb -nopad -K $key -provider legacy -provider default"

# Processor time so far of the processors that this script may use, in seconds: busy (not idle
# nor waiting for a disk), time stolen by the host counted as busy.
machine_busy() {
  awk -v hz="$(getconf CLK_TCK)" -v list="$(pairs_processors | tr '\n' ' ')" '
    BEGIN { n = split(list, l, " "); for (i = 1; i <= n; i++) mine["cpu" l[i]] = 1 }
    $1 in mine { sum += $2 + $3 + $4 + $7 + $8 + $9 }
    END { printf "%.3f\n", sum / hz }' /proc/stat
}
# Processor time of this shell and of every process it has waited for, in seconds (times runs
# in this shell, not in a subshell that would have waited for nothing).
own_busy() {
  times >"$work/times"
  awk '{ for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); sum += t[1] * 60 + t[2] } }
    END { printf "%.3f\n", sum }' "$work/times"
}

failed=0
# check NAME BOUND MAX_OTHERS CMD_A CMD_B: one line; failed=1 when the median wall ratio reaches
# BOUND, unless other work kept more than MAX_OTHERS processors busy on average meanwhile, when
# the row is run again, three times in all, before it is left not judged.
check() {
  local summary t0 t1 m0 m1 o0 o1 others try verdict
  for try in 1 2 3; do
    t0=$EPOCHREALTIME m0=$(machine_busy) o0=$(own_busy)
    summary=$(pairs_measure "$pairs" "$4" "$5" | pairs_summary)
    t1=$EPOCHREALTIME m1=$(machine_busy) o1=$(own_busy)
    # Processors kept busy by everything but this script and the runs it waited for.
    others=$(awk -v t0="$t0" -v t1="$t1" -v m0="$m0" -v m1="$m1" -v o0="$o0" -v o1="$o1" 'BEGIN {
      x = ((m1 - m0) - (o1 - o0)) / (t1 - t0); printf "%.1f\n", x < 0 ? 0 : x }')
    verdict=$(awk -v b="$2" -v g="$3" -v s="$summary" -v o="$others" -v try=$try 'BEGIN {
      split(s, f, " ")
      if (o > g) print (try < 3 ? "busy, again" : "not judged: too busy")
      else print (f[1] < b ? "ok" : "TOO SLOW") }')
    awk -v n="$1" -v b="$2" -v s="$summary" -v o="$others" -v p="$processors" -v v="$verdict" '
      BEGIN { split(s, f, " ")
        printf "%-9s wall %.3f (pairs %.3f..%.3f)  cpu %s  others %s of %d  bound %.3f  %s\n",
          n, f[1], f[2], f[3], f[4], o, p, b, v }'
    [[ $verdict == "busy, again" ]] || break
  done
  if [[ $verdict == "TOO SLOW" ]]; then
    failed=1
  fi
}

echo "guard: $enc, $pairs pairs, $processors processor(s);" \
  "ratio = median of the pairs' A / B wall time"

# payload: 128 MiB of payload on every processor / openssl enc -bf-ecb -nopad.
# Expected on P processors: 0.32 / P + 0.02; 0.32 is the cipher on one core against openssl's,
# 0.02 the part that does not spread (reading, start-up: some 20 ms beside openssl's 1 s).
# Fitted to medians of 7 pairs on a 15-core x86-64 machine (AMD EPYC) with other builds running,
# the tools held to P processors by taskset -c 0-(P-1): 0.173 at P=2, 0.127 at 3, 0.105 at 4,
# 0.078 at 6, 0.063 at 8, 0.042 to 0.057 at 15.
# The bound is twice that, but never under 0.12, and the row is judged only while other work
# keeps at most a third of the processors busy: the filter's workers meet at the end of every
# buffer, so one that a busy core holds up stalls the rest, while openssl's one thread hardly
# notices. At 15 processors the figure was 0.041 to 0.057 with 1 to 7 of them busy with other
# work, 0.072 with 9, 0.087 with 12, 0.17 to 0.27 with 15 or more (with the earlier workers that
# spun before they slept, 0.045 to 0.078 with 5 to 8 and 0.12 with 9). A cipher on one core
# measures 0.30 to 0.33 at any load (caught from 3 processors on; at 2, 0.34 against a bound of
# 0.36, not); one on two cores 0.16 to 0.18 (caught from 8 processors on; at 4 it is the
# expected figure).
if ((processors < 2)); then
  echo "payload   skipped: one processor, so no cipher workers to guard"
elif ! $ssl </dev/null >/dev/null 2>&1; then
  echo "payload   skipped: openssl has no bf-ecb (its legacy provider)"
elif ! "$enc" -v <"$work/payload" 2>&1 >/dev/null | grep -q '1 stream chunk(s) encrypted'; then
  echo "guard: $enc does not take the payload container made here" >&2
  exit 2
else
  bound=$(awk -v p="$processors" 'BEGIN { b = 2 * (0.32 / p + 0.02); print (b > 0.12 ? b : 0.12) }')
  third=$(awk -v p="$processors" 'BEGIN { print p / 3 }')
  check payload "$bound" "$third" "exec $enc <$work/payload >/dev/null" \
    "exec $ssl <$work/payload >/dev/null"
fi

# null: 256 MiB of other data to /dev/null / cat's.
# Measured 1.2 (pairs 1.0 to 1.5) on the same machine, at any load: other data passes through
# one core, cat's copy and one more. Bound twice that, rounded up: 2.5. Reading and writing
# threads for other data measured 1.1 quiet and up to 2.0 loaded, still under it.
check null 2.5 "$processors" "exec $enc <$work/other >/dev/null" "exec cat <$work/other >/dev/null"

# pipe: 256 MiB of other data into a pipe to cat / `cat | cat`.
# Measured 0.8 to 1.0 (pairs 0.5 to 1.5) on the same machine, quiet or loaded: the filter widens
# the pipe where cat | cat writes through 64 KiB. Bound twice the upper figure, 2.0 (loaded,
# pairs reach 1.5). Pipes left at 64 KiB measure 1.3 to 1.4, which this bound does not see: one
# close enough to see it would be tripped by load.
check pipe 2.0 "$processors" "exec $enc <$work/other | cat >/dev/null" \
  "exec cat <$work/other | cat >/dev/null"

# widened: the pipe behind the filter holds a whole MiB once it has started. What the pipe row's
# timing cannot catch safely (pipes left at 64 KiB measure 1.3 to 1.8 of the bound's 2.0), the
# pipe's own size shows at once: the reading end asks for it (F_GETPIPE_SZ, 1032 on Linux) while
# the filter still waits for input.
if [[ $(uname -s) != Linux ]] || ! command -v perl >/dev/null; then
  echo "widened   skipped: needs Linux and perl to read a pipe's size"
else
  size=$({ sleep 0.5; } | "$enc" | perl -e 'select(undef, undef, undef, 0.25);
    print fcntl(STDIN, 1032, 0) + 0')
  if ((size >= mib)); then
    echo "widened   the pipe to cat holds $size bytes  ok"
  else
    echo "widened   the pipe to cat holds $size bytes, not a MiB  TOO NARROW"
    failed=1
  fi
fi

if ((failed)); then
  echo "guard: a ratio is at least twice its expected figure, or a pipe was not widened" >&2
  exit 1
fi
echo "guard: all ratios within their bounds"
