#!/usr/bin/env bash
# A net under speed decisions that no test sees, on build/dev/ktsr-encrypt (Linux). First what
# load does not move, each from one run: how many threads a long payload starts, whether that
# run still ends when no sleep of its threads may look again after a while of its own accord
# (so every wake-up came), the wake-up calls and sleeps of each of its threads' roles (the
# caller, the reader, the writer, the workers), its reads and writes, and the size of the pipes
# on both sides of the filter; each held to the value the tool itself sets, or to twice the most
# that load was seen to make. Then, on an input that comes in bursts with pauses between, how
# much of the run the caller spends on a processor while it waits, and the jobs that each
# wake-up of the caller and each sleep of a worker comes to. Then a few seconds of
# bench/compare.sh's comparisons, each held to a bound beyond what load has been seen to cause:
# a loose net for what is clearly wrong.
#   bash bench/guard.sh            (from the project's root, after the dev build)
#   bash bench/guard.sh --self-check
#
# The self-check runs every row on the tool, where each must pass, and then each row again
# with a fixture in the tool's place (bench/guard_fixture.cpp, built by the dev preset), a
# copier made wrong in the one way that the row guards against, not far past the row's bound:
# a thread too many or too few, a run that never ends, about twice the wake-up calls or the
# sleeps that a row lets a role make (made on a thread named for that role), reads or writes
# smaller than the tool's, a wait for input that spins, one pipe left narrow, a run three times
# slower than the row's bound lets pass. It fails unless every row passes on the tool and fails
# on each of its fixtures, and unless the guard's own run judged every row of the one list of
# them (rows), each once, and each has a fixture: a row dropped from the run fails it. Some 25
# seconds more.
#
# Every row decides by its own comparison's status and is judged at any load; the text it
# prints is for the reader only. The script ends with status 1 if any row failed, 2 if it could
# not run at all. Each timed row runs A and B in turn as `sh -c`, 7 pairs after one warm-up run
# of each, and takes the median of the pairs' wall-time ratios A / B (bench/pairs.sh); beside
# it, how many processors other work kept busy meanwhile (/proc/stat less this script's own
# processor time), and at the end the same over the whole guard. Inputs are made here, kept in
# the page cache, and removed at exit. About 15 seconds in all, most of it openssl.
set -euo pipefail
# shellcheck source=bench/pairs.sh
source "$(dirname "$0")/pairs.sh"

self_check=0
case ${1:-} in
--self-check) self_check=1 ;;
"") ;;
*) echo "usage: bash bench/guard.sh [--self-check]" >&2 && exit 2 ;;
esac

# The tool that the rows run: the self-check puts a fixture in its place, row by row; what the
# rows' inputs are checked with is always the tool.
tool=build/dev/ktsr-encrypt
enc=$tool
shim=build/dev/tests/libcounts_shim.so
fixture=build/dev/tests/guard_fixture
cannot() {
  echo "guard: $*" >&2
  exit 2
}
[[ -x $tool && -f $shim ]] ||
  cannot "no $tool or $shim here; run from the project's root after the dev build"
((!self_check)) || [[ -x $fixture ]] || cannot "no $fixture here; the dev build makes it"
[[ $(uname -s) == Linux ]] || cannot "needs Linux (/proc, pipe sizes, a preloaded library)"
command -v perl >/dev/null || cannot "needs perl, to read a pipe's size from its other end"
key=$(printf 'sixteen-byte-key' | od -An -tx1 | tr -d ' \n')
ssl="openssl enc -bf-ecb -nopad -K $key -provider legacy -provider default"
$ssl </dev/null >/dev/null 2>&1 || cannot "openssl has no bf-ecb (its legacy provider)"

# The tool's own settings: the most cipher workers the stream starts, as the build set it, and
# the piece, which the tool widens both pipes to (a build option may set another piece).
max_workers=$(sed -n 's/^KTSR_CIPHER_MAX_WORKERS:STRING=//p' build/dev/CMakeCache.txt)
piece=$(sed -n 's/^inline constexpr uint64_t RING_PIECE_SIZE = \([0-9]*\);$/\1/p' src/io/ring.h)
built_piece=$(sed -n 's/^KTSR_PIECE_SIZE:STRING=//p' build/dev/CMakeCache.txt)
piece=${built_piece:-$piece}
[[ $max_workers =~ ^[0-9]+$ && $piece =~ ^[0-9]+$ ]] ||
  cannot "cannot read KTSR_CIPHER_MAX_WORKERS from build/dev or RING_PIECE_SIZE from src/"
# The most one read of the input asks for, as src/io/ring.h gives it for the piece; and the
# most a cipher job holds, as src/stream/cipher.h does.
read_rule=$(sed -n '/^inline constexpr uint64_t RING_READ_SIZE =$/{n;s/^ *\(.*\);$/\1/p}' \
  src/io/ring.h)
read_rule=${read_rule//RING_PIECE_SIZE/$piece}
[[ $read_rule =~ ^[0-9\ \>=?:/+]+$ ]] || cannot "cannot read RING_READ_SIZE from src/io/ring.h"
read_size=$((read_rule))
slice=$(sed -n 's/^ *RING_PIECE_SIZE >= \([0-9]*\) ? \1 : RING_PIECE_SIZE & ~uint64_t{7};$/\1/p' \
  src/stream/cipher.h)
[[ $slice =~ ^[0-9]+$ ]] || cannot "cannot read CIPHER_SLICE from src/stream/cipher.h"
slice=$((piece >= slice ? slice : piece & ~7))

pairs=7
processors=$(pairs_processors | wc -l)
mib=1048576
# Every run here ends within this many seconds or fails its row. A sound filter took 0.05 s on
# the payload quiet, at most 1.4 s in 500 runs on 2 to 15 processors with up to 22 spinning
# processes on 15, where openssl took 2.3 s; a lost wake-up never ends.
limit=20

work=$(mktemp -d "${TMPDIR:-/tmp}/ktsr-guard.XXXXXX")
trap 'rm -rf "$work"' EXIT
pairs_init "$work"
head -c $((256 * mib)) /dev/urandom >"$work/other"

# payload MIB: one stream container of MIB MiB that is all payload but 88 bytes, as make_input
# payload writes it: header (magic, stream type, size twice, a 16-byte key), then one stream
# chunk whose data starts 24 bytes in; its payload is zeros.
le32() {
  printf '%b' "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) \
    $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
payload() {
  local size=$(($1 * mib))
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
}
payload_mib=128
payload $payload_mib >"$work/payload"
timeout "$limit" "$tool" -v <"$work/payload" 2>&1 >/dev/null | grep -q '1 stream chunk(s) encrypted' ||
  cannot "$tool does not take the payload container made here"

# 32 MiB of 4 KiB containers under one key, as make_input containers writes them: each one
# stream chunk whose 4008-byte payload starts 88 bytes in.
small_mib=32
perl -e '
  my $c = "KTSR\x02\x94\xdd\xfc" . ("\0" x 16) . pack("VV", 4096, 4096) .
    "\x10sixteen-byte-key" . ("\0" x 15) . "\x09\xd4\xf4\x15" . pack("V", 4032) .
    ("\0" x 4) . pack("VV", 24, 4008) . ("\0" x 4012);
  print $c x ($ARGV[0] * 256)' "$small_mib" >"$work/small"
timeout "$limit" "$tool" -v <"$work/small" 2>&1 >/dev/null | tail -n 1 |
  grep -q '1 stream chunk(s) encrypted' || cannot "$tool does not take the small containers made here"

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
# others_since T0 M0 O0: processors kept busy on average since then by everything but this
# script and the runs it waited for.
others_since() {
  local t1=$EPOCHREALTIME m1 o1
  m1=$(machine_busy)
  o1=$(own_busy)
  awk -v t0="$1" -v t1="$t1" -v m0="$2" -v m1="$m1" -v o0="$3" -v o1="$o1" 'BEGIN {
    x = ((m1 - m0) - (o1 - o0)) / (t1 - t0); printf "%.1f\n", x < 0 ? 0 : x }'
}

# below VALUE BOUND: status 0 when VALUE is under BOUND.
below() { awk -v v="$1" -v b="$2" 'BEGIN { exit !(v + 0 < b + 0) }'; }
# said STATUS OK_TEXT FAILED_TEXT: the text for a row's result; printed, never read back.
said() { if (($1 == 0)); then echo "$2"; else echo "$3"; fi; }

guard_t0=$EPOCHREALTIME guard_m0=$(machine_busy) guard_o0=$(own_busy)
echo "guard: $tool, $processors processor(s); the tool's settings: at most $max_workers" \
  "cipher workers, pieces of $piece bytes"

# shimmed: one run of the payload (or of the input $input names) under the counting library
# (tests/shim/counts.cpp); prints its line of counts, or nothing when the run failed or did not
# end in time.
shimmed() {
  rm -f "$work/counts"
  if timeout "$limit" env KTSR_COUNTS="$work/counts" LD_PRELOAD="$PWD/$shim" "$enc" \
    <"${input:-$work/payload}" >/dev/null; then
    cat "$work/counts" 2>/dev/null || true
  fi
}
# count NAME COUNTS: the figure after NAME in a line of counts.
count() { awk -v n="$1" '{ for (i = 1; i < NF; i++) if ($i == n) print $(i + 1) }' <<<"$2"; }

# threads: the threads that a run of the payload starts, exactly what the tool's settings
# give: on more than one processor, a reader, a writer and min(processors, CIPHER_MAX_WORKERS)
# cipher workers, each named for its role as the counting library knows it (so that the rows
# below count each role's own); on one processor, none. A stage that no longer runs beside the
# caller starts none at any load.
threads_wanted() {
  if ((processors > 1)); then
    echo $((2 + (processors < max_workers ? processors : max_workers)))
  else
    echo 0
  fi
}
row_threads() {
  local want counts got roles want_roles status=0 what=${input:+$small_mib MiB of 4 KiB containers}
  what=${what:-$payload_mib MiB of payload}
  want=$(threads_wanted)
  want_roles="0 0 0 0"
  ((want == 0)) || want_roles="1 1 $((want - 2)) 0"
  counts=$(shimmed)
  if [[ -z $counts ]]; then
    echo "threads   $what: the run failed or took more than $limit s  FAILED"
    return 1
  fi
  got=$(count threads "$counts")
  roles="$(count reader_threads "$counts") $(count writer_threads "$counts")"
  roles="$roles $(count worker_threads "$counts") $(count other_threads "$counts")"
  [[ $got == "$want" && $roles == "$want_roles" ]] || status=1
  echo "threads   $what started $got thread(s), the tool's settings give $want; readers," \
    "writers, workers and others by their names: $roles ($want_roles)" \
    "$(said $status ok WRONG)"
  return $status
}

# wake-ups: a run of the payload must end: no wait looks again of its own accord, so a waker
# that skips a sleeper hangs the run at any load, and the time limit fails it (with 15
# processors the planted skip hung every run, quiet and under load; 500 sound runs all ended).
row_wakeups() {
  local counts t0 took
  t0=$EPOCHREALTIME
  counts=$(shimmed)
  took=$(awk -v t0="$t0" -v t1="$EPOCHREALTIME" 'BEGIN { printf "%.2f", t1 - t0 }')
  if [[ -z $counts ]]; then
    echo "wake-ups  the payload run failed or did not end in $limit s  LOST WAKE-UP"
    return 1
  fi
  echo "wake-ups  the payload run ended in $took s ok"
}

# Each role's wake-up system calls and sleeps (futex waits) in a run of the payload, a MiB: the
# caller (the process's first thread), the reader, the writer and the cipher workers, told
# apart by the names they give themselves. A waker pays a call only where a sleeper waits for
# what it brings, and a thread sleeps only where it has nothing to do, so that each stays a few
# a piece. Figures: 200 runs of the sound tool and the guard's own in a dozen runs of it, under
# five loads: on 15 processors beside other builds, with 7 spinning processes on processors 0 to
# 6 and with all 15 spun, on 2 processors (taskset -c 0,1) alone and with both spun, 40 runs
# under each; load average 3.2 to 21. Each bound twice the most seen under any of them, rounded
# up; beside it, what a planted fault made there (8 runs under each load).
#
# caller: sleeps at most 1.00 a MiB (once a piece: the reader wakes it as a piece has come);
# wake-up calls at most 3.56 on 15 processors and 5.88 on 2 with both spun (the writer woken as
# a piece is handed, a worker where none is awake). A reader that wakes the caller after every
# read (four a MiB) makes it sleep 3.26 to 3.65 times a MiB on 15 processors beside other
# builds and 3.10 to 3.74 on 2; under load as few as 0.79 (load slows the caller, so that it is
# seldom asleep as a read ends: the fault costs nothing then either).
bound_caller_wakes=12 bound_caller_sleeps=2.1
row_caller() { role_row caller "$bound_caller_wakes" "$bound_caller_sleeps"; }
# reader: sleeps at most 0.97 a MiB (where the ring is full), wake-up calls at most 1.00 (the
# caller, once a piece). A reader that wakes the caller after every read makes as many calls as
# the caller sleeps, above.
bound_reader_wakes=2.1 bound_reader_sleeps=2
row_reader() { role_row reader "$bound_reader_wakes" "$bound_reader_sleeps"; }
# writer: sleeps at most 1.27 a MiB in the runs above and 1.98 in earlier runs of the guard
# itself (for a piece handed and for its jobs, most on a quiet machine, where the workers keep
# up), wake-up calls at most 0.97 (the reader, as space is written out where it waits).
bound_writer_wakes=2 bound_writer_sleeps=4
row_writer() { role_row writer "$bound_writer_wakes" "$bound_writer_sleeps"; }
# workers: sleeps at most 0.47 a MiB for each worker in the runs above and 0.57 in earlier runs
# of the guard (12 workers on 15 processors, 2 on 2); bound twice that for each, rounded up.
# Wake-up calls at most 5.96 a MiB (of 64 jobs), 12 workers or 2: a worker wakes another only
# where two jobs or more wait for each worker awake, and of those not just woken only one passes
# a wake-up on.
bound_worker_wakes=12 bound_worker_sleeps=1.2 # the latter for each worker
row_workers() { role_row worker "$bound_worker_wakes" "$bound_worker_sleeps"; }

# role_row ROLE WAKES SLEEPS: the role's wake-up calls and sleeps a MiB of a payload run, held
# to WAKES and SLEEPS (the workers' sleeps to SLEEPS for each worker).
role_row() {
  local counts status=0 sleeps_bound=$3 name=$1
  counts=$(shimmed)
  if [[ -z $counts ]]; then
    printf '%-9s the payload run failed or took more than %s s  FAILED\n' "$name" "$limit"
    return 1
  fi
  if [[ $1 == worker ]]; then
    name=workers
    sleeps_bound=$(awk -v b="$3" -v n="$(count worker_threads "$counts")" 'BEGIN { print b * n }')
  fi
  awk -v w="$(count "$1_wakes" "$counts")" -v s="$(count "$1_sleeps" "$counts")" \
    -v m=$payload_mib -v bw="$2" -v bs="$sleeps_bound" \
    'BEGIN { exit !(w / m <= bw && s / m <= bs) }' || status=1
  awk -v w="$(count "$1_wakes" "$counts")" -v s="$(count "$1_sleeps" "$counts")" \
    -v m=$payload_mib -v bw="$2" -v bs="$sleeps_bound" -v n="$name" \
    -v v="$(said $status ok "TOO MANY")" 'BEGIN {
      printf "%-9s %.2f sleeps (bound %g) and %.2f wake-up calls (bound %g) a MiB of the" \
        " payload  %s\n", n, s / m, bs, w / m, bw, v }'
  return $status
}

# io: the reads and writes of a run of the payload, as the tool's settings give them: the
# input, a file, read RING_READ_SIZE at a time by the reader (a piece at a time by the caller
# alone; one read more sees its end), the output written a piece or more a call. Load never
# moved them: 510 reads and at most 128 writes for 128 MiB in every one of the runs above (129
# reads on one processor). Held to reads of RING_READ_SIZE and two calls more. Reads of a
# quarter of what they may take made 16 a MiB, writes of half a piece at a time 2 a MiB.
row_io() {
  local counts reads writes want_reads want_writes status=0
  want_reads=$(((payload_mib * mib + read_size - 1) / read_size + 2))
  want_writes=$(((payload_mib * mib + piece - 1) / piece + 2))
  counts=$(shimmed)
  if [[ -z $counts ]]; then
    echo "io        the payload run failed or took more than $limit s  FAILED"
    return 1
  fi
  reads=$(count reads "$counts")
  writes=$(count writes "$counts")
  ((reads <= want_reads && writes <= want_writes)) || status=1
  echo "io        $reads reads (bound $want_reads: reads of $read_size bytes) and $writes" \
    "writes (bound $want_writes: a piece or more each) for $payload_mib MiB of payload" \
    "$(said $status ok "TOO MANY")"
  return $status
}

# pipes: the size of the pipe into the filter, read by perl on its writing end once it has
# written more than a pipe holds before the filter widens it (so the filter has started and
# widened it: it widens before its first read), and of the pipe out of it, read on the reading
# end once the first byte came (the filter widens before its first write). Each must hold a
# whole piece, the size the tool sets; a pipe left at the system's 64 KiB fails.
row_pipes() {
  local in out status
  rm -f "$work/in.size" "$work/out.size"
  SIZE="$work/in.size" N=$((2 * piece + 1)) perl -e '
    my $data = "\0" x $ENV{N};
    syswrite(STDOUT, $data) == $ENV{N} or die "short write\n";
    open(my $f, ">", $ENV{SIZE}) or die; print $f fcntl(STDOUT, 1032, 0) + 0, "\n"' |
    timeout "$limit" "$enc" |
    SIZE="$work/out.size" perl -e '
      sysread(STDIN, my $byte, 1) == 1 or die "no output\n";
      open(my $f, ">", $ENV{SIZE}) or die; print $f fcntl(STDIN, 1032, 0) + 0, "\n";
      1 while sysread(STDIN, $byte, 1 << 20)' || true
  in=$(cat "$work/in.size" 2>/dev/null || echo 0)
  out=$(cat "$work/out.size" 2>/dev/null || echo 0)
  status=0
  ((in >= piece && out >= piece)) || status=1
  echo "pipes     the pipe in holds $in bytes, the pipe out $out; the tool's piece $piece" \
    "$(said $status ok "TOO NARROW")"
  return $status
}

# A paced input: an 8 MiB payload container whose first 3 MiB and 7 bytes come at once (the
# threads start once two pieces of payload have come), the rest 64 KiB at a time with a pause
# of 2 ms before each, through a pipe from perl, as from a source that sends in bursts: the run
# waits for input most of its time. Each pause falls 7 bytes into a cipher block: the caller then
# waits for the block, a byte more than has come, and sleeps; a caller that asks for a byte less
# finds it there and looks again at once, through the whole pause. And each burst is four
# jobs' worth, offered to the workers together.
paced_mib=8
payload $paced_mib >"$work/paced"
paced_jobs=$((paced_mib * mib / slice))
# paced_shimmed: one run of the paced input under the counting library; prints the run's wall
# time in seconds and its line of counts, or nothing when the run failed or did not end in time.
paced_shimmed() {
  local t0
  rm -f "$work/counts"
  t0=$EPOCHREALTIME
  if perl -MTime::HiRes=sleep -e '
    my ($file, $first, $burst) = @ARGV;
    open(my $f, "<", $file) or die "$file: $!\n";
    binmode $f;
    local $/;
    my $all = <$f>;
    sub out {
      my ($at, $n) = @_;
      for (my $done = 0; $done < $n;) {
        my $w = syswrite(STDOUT, $all, $n - $done, $at + $done);
        defined $w or die "write: $!\n";
        $done += $w;
      }
    }
    out(0, $first);
    for (my $at = $first; $at < length $all; $at += $burst) {
      sleep 0.002;
      out($at, $burst < length($all) - $at ? $burst : length($all) - $at);
    }' "$work/paced" $((3 * mib + 7)) 65536 |
    timeout "$limit" env KTSR_COUNTS="$work/counts" LD_PRELOAD="$PWD/$shim" "$enc" >/dev/null; then
    awk -v t0="$t0" -v t1="$EPOCHREALTIME" 'BEGIN { printf "wall %.6f ", t1 - t0 }'
    cat "$work/counts" 2>/dev/null || echo
  fi
}

# waiting: the processor time that the caller spends in a run of the paced input beyond what
# the same input costs it from a file, where it hardly waits, against the paced run's wall time:
# what the caller spends while it waits. Asleep meanwhile, it spent -0.021 to 0.041 of the run
# more in 20 runs under each of the five loads above, 0.001 to 0.055 in 20 on one processor
# (taskset -c 0), where it reads and enciphers alone: its first pass through the ring costs it
# 2.5 or 7.5 ms (as the system finds large pages for it or not), in either run. Bound twice the
# most, rounded up. A caller that asks for a byte less, and so spins through every pause,
# measured 0.86 to 0.93 on 15 processors or on 2, 0.38 to 0.43 with all 15 spun and 0.43 to
# 0.45 on 2 with both spun (the spinners take their share of its processor).
bound_waiting=0.12
row_waiting() {
  local counts alone status=0
  alone=$(input=$work/paced shimmed)
  counts=$(paced_shimmed)
  if [[ -z $counts || -z $alone ]]; then
    echo "waiting   the paced run or the same from a file failed or took over $limit s  FAILED"
    return 1
  fi
  awk -v p="$(count caller_cpu "$counts")" -v f="$(count caller_cpu "$alone")" \
    -v w="$(count wall "$counts")" -v b=$bound_waiting 'BEGIN { exit !((p - f) / w <= b) }' ||
    status=1
  awk -v p="$(count caller_cpu "$counts")" -v f="$(count caller_cpu "$alone")" \
    -v w="$(count wall "$counts")" -v b=$bound_waiting -v v="$(said $status ok "IT SPINS")" '
    BEGIN { printf "waiting   the caller on a processor %.1f ms of the paced run'"'"'s %.0f ms," \
      " %.1f ms from a file: %.3f of the run more (bound %g)  %s\n", p * 1000, w * 1000,
      f * 1000, (p - f) / w, b, v }'
  return $status
}

# jobs_a NAME COUNT WHAT UNIT BOUND COUNTS: a row's line and status for the paced run's jobs
# (its payload in slices) a COUNT (WHAT, one of them a UNIT), which must be at least BOUND; no
# COUNT at all passes.
jobs_a() {
  local status=0 n
  n=$(count "$2" "$6")
  awk -v j=$paced_jobs -v n="$n" -v b="$5" 'BEGIN { exit !(n == 0 || j / n >= b) }' || status=1
  awk -v j=$paced_jobs -v n="$n" -v b="$5" -v name="$1" -v what="$3" -v unit="$4" \
    -v v="$(said $status ok "TOO FEW")" 'BEGIN {
      printf "%-9s the paced run: %d jobs and %d %s, %s (bound %g)  %s\n", name, j, n, what,
        n == 0 ? "none" : sprintf("%.2f jobs a %s", j / n, unit), b, v }'
  return $status
}

# offers: the paced run's jobs a wake-up call of the caller. The caller offers a burst's four
# jobs to the workers together, waking one where none is awake (the workers wake each other as
# jobs wait), and wakes the writer as it hands a piece: 4.23 to 6.48 jobs a call in 200 runs
# under the five loads above; bound half the least, rounded down. A caller that offers each job
# alone wakes a worker for most of them, until the one it woke first has run: 1.59 to 1.94 jobs
# a call on 15 processors beside other builds, 1.35 to 1.94 on 2 processors; with spinners
# beside, 1.67 to 3.68: load holds the caller up between its offers long enough for the worker
# it woke to run, and the fault costs less; the row may then pass it.
bound_offers=2.1
row_offers() {
  local counts
  counts=$(paced_shimmed)
  if [[ -z $counts ]]; then
    echo "offers    the paced run failed or took more than $limit s  FAILED"
    return 1
  fi
  jobs_a offers caller_wakes "wake-up calls of the caller" call $bound_offers "$counts"
}

# worker-jobs: the paced run's jobs a sleep of a worker (each sleep ends in a wake-up). Woken
# one by one as jobs wait, two or three workers do a burst's four jobs and go back to sleep:
# 1.99 to 3.51 jobs a sleep in 200 runs under the five loads above; bound half the least,
# rounded down. A worker that wakes every other one at each job it takes (all twelve wake for a
# burst, and most sleep again) measured 0.52 to 0.55 on 15 processors, quiet or loaded; on 2
# processors, where the other worker is the one it would wake anyway, 3.12 to 3.44: it costs
# nothing there.
bound_worker_jobs=0.9
row_worker_jobs() {
  local counts
  counts=$(paced_shimmed)
  if [[ -z $counts ]]; then
    echo "worker-jobs the paced run failed or took more than $limit s  FAILED"
    return 1
  fi
  jobs_a worker-jobs worker_sleeps "sleeps of workers" sleep $bound_worker_jobs "$counts"
}

# timed NAME BOUND CMD_A CMD_B: one line; status 1 when the median wall ratio reaches BOUND.
timed() {
  local summary t0 m0 o0 others status
  t0=$EPOCHREALTIME m0=$(machine_busy) o0=$(own_busy)
  summary=$(pairs_measure "$pairs" "$3" "$4" | pairs_summary) || {
    printf '%-9s a run failed or took more than %s s  FAILED\n' "$1" "$limit"
    return 1
  }
  others=$(others_since "$t0" "$m0" "$o0")
  status=0
  below "${summary%% *}" "$2" || status=1
  awk -v n="$1" -v b="$2" -v s="$summary" -v o="$others" -v p="$processors" \
    -v v="$(said $status ok "TOO SLOW")" 'BEGIN { split(s, f, " ")
      printf "%-9s wall %.3f (pairs %.3f..%.3f)  cpu %s  others %s of %d  bound %.3f  %s\n",
        n, f[1], f[2], f[3], f[4], o, p, b, v }'
  return $status
}

# The timed rows' figures: medians of 7 pairs on a 15-processor x86-64 machine (AMD EPYC, KVM)
# shared with other builds, quiet or with 7 spinning processes on processors 0 to 6 (1 to 15
# processors busy with other work in all), and with 22 (one more on every processor: all busy).
#
# payload: 128 MiB of payload on every processor / openssl enc -bf-ecb -nopad.
# 0.040 to 0.053 with up to 6 processors busy with other work, 0.07 to 0.11 with 8 to 12, 0.17
# to 0.26 with 13 to 15, 0.30 to 0.38 with 22 spinners; on 2 processors 0.17 quiet, 0.30 with
# both spun. The workers meet at the end of every buffer, so one that load
# holds up stalls the rest, while openssl's one thread hardly notices. Bound 0.75, twice the
# most seen. A lost wake-up (with the re-look) measures 1.1 to 1.3 quiet, 0.68 to 1.09 with 7
# spinners; a cipher on one core 0.28 to 0.33, which only the threads row tells from load.
bound_payload=0.75
against_payload() { echo "exec timeout $limit $ssl <$work/payload >/dev/null"; }
row_payload() {
  timed payload $bound_payload "exec timeout $limit $enc <$work/payload >/dev/null" \
    "$(against_payload)"
}

# null: 256 MiB of other data to /dev/null / cat's.
# 1.08 to 1.21 quiet, 1.10 to 1.27 with 7 spinners, 1.11 to 1.44 with 22: other data passes
# through one core, cat's copy and one more. Bound 3.0, twice the most seen, rounded up.
bound_null=3.0
against_null() { echo "exec timeout $limit cat <$work/other >/dev/null"; }
row_null() {
  timed null $bound_null "exec timeout $limit $enc <$work/other >/dev/null" "$(against_null)"
}

# pipe: 256 MiB of other data from cat through a pipe into the filter and one out of it to cat
# / `cat | cat | cat`. 0.82 to 1.08 quiet, 0.85 to 1.01 with 7 spinners, 0.78 to 1.07 with 22:
# the filter widens both pipes, where the middle cat moves 64 KiB a wake-up. Bound 2.2, twice
# the most seen. Either pipe left at 64 KiB measures 1.27 to 1.39, which only the pipes row
# sees.
bound_pipe=2.2
against_pipe() { echo "cat <$work/other | timeout $limit cat | cat >/dev/null"; }
row_pipe() {
  timed pipe $bound_pipe "cat <$work/other | timeout $limit $enc | cat >/dev/null" \
    "$(against_pipe)"
}

# The same for small payloads: many 4 KiB containers are work for the threads as a long payload
# is. A stage that runs beside the caller only for long payloads starts none here.
row_threads_small() { input=$work/small row_threads; }

# The rows, each named as its function is (row_NAME, "-" for "_"), in the order that every_row
# runs them: the one list of them. The guard's run lists the rows it judged, and the self-check
# holds that list to this one, and this one to the rows it has fixtures for, so that a row
# dropped from the run or from the list fails it.
rows=(threads threads-small wakeups caller reader writer workers io pipes waiting offers worker-jobs
  payload null pipe)
is_row() {
  local row
  for row in "${rows[@]}"; do [[ $row == "$1" ]] && return 0; done
  return 1
}
# run_row NAME: the row on $enc; its status.
run_row() {
  is_row "$1" || cannot "no row $1 in the list of rows"
  "row_${1//-/_}"
}

# judge NAME: the row on $enc, noted among the rows judged whatever its verdict; its status.
judge() {
  local status=0
  run_row "$1" || status=1
  judged+=("$1")
  return $status
}

# every_row: each row on $enc; status 1 when any failed.
judged=()
every_row() {
  local failed=0
  judge threads || failed=1
  judge threads-small || failed=1
  judge wakeups || failed=1
  judge caller || failed=1
  judge reader || failed=1
  judge writer || failed=1
  judge workers || failed=1
  judge io || failed=1
  judge pipes || failed=1
  echo "guard: a paced input, 64 KiB every 2 ms"
  judge waiting || failed=1
  judge offers || failed=1
  judge worker-jobs || failed=1
  echo "guard: timed rows, ratio = median of $pairs pairs' A / B wall time"
  judge payload || failed=1
  judge null || failed=1
  judge pipe || failed=1
  return $failed
}

# caught SETTING WHAT ROW [NAME=VALUE...]: the row run with the fixture set as SETTING in the
# tool's place, and the variables given; status 0 when the row failed there, as it must. The row
# is noted among those that the self-check has a fixture for.
fixtured=()
caught() {
  local setting=$1 what=$2 row=$3
  shift 3
  is_row "$row" || cannot "the self-check has a fixture for $row, which is no row in the list"
  fixtured+=("$row")
  if (
    export KTSR_GUARD_FIXTURE=$setting
    enc=$fixture
    for assignment in "$@"; do printf -v "${assignment%%=*}" '%s' "${assignment#*=}"; done
    run_row "$row"
  ) | sed 's/^/          /'; then
    echo "self-check: $row${*:+ ($*)} passed a fixture that $what  NOT CAUGHT"
    return 1
  fi
  echo "self-check: $row${*:+ ($*)} failed on a fixture that $what, as it must"
}

# slow_for RATIO CMD_B: seconds for a slow fixture, RATIO times the longest of three runs of
# CMD_B now.
slow_for() {
  local i most=0 took
  for i in 1 2 3; do
    took=$(pairs_time "$2")
    most=$(awk -v a="$most" -v b="${took%% *}" 'BEGIN { print (b > a ? b : a) }')
  done
  awk -v r="$1" -v m="$most" 'BEGIN { printf "%.3f\n", r * m }'
}

self_check_rows() {
  local failed=0 want
  want=$(threads_wanted)
  caught threads=$((want + 1)) "starts one thread too many" threads || failed=1
  if ((want > 0)); then
    caught threads=$((want - 1)) "starts one thread too few" threads || failed=1
  fi
  caught threads=$((want + 1)) "starts one thread too many" threads-small || failed=1
  if ((want > 0)); then
    caught threads="$want" "starts as many threads, none named for its role" threads || failed=1
  fi
  # A limit of a few seconds is enough to see a run that never ends.
  caught hang "never ends" wakeups limit=3 || failed=1
  # Each count about twice its row's bound, and each fixture's slowness three times its row's
  # bound. Figures of their own, not the bounds': a bound loosened lets them pass.
  caught wakes=24 "makes 24 wake-up calls a MiB on its first thread" caller || failed=1
  caught sleeps=4 "sleeps 4 times a MiB on its first thread" caller || failed=1
  caught role=reader,wakes=4 "makes 4 wake-up calls a MiB on a thread named its reader" \
    reader || failed=1
  caught role=reader,sleeps=4 "sleeps 4 times a MiB on a thread named its reader" reader ||
    failed=1
  caught role=writer,wakes=4 "makes 4 wake-up calls a MiB on a thread named its writer" \
    writer || failed=1
  caught role=writer,sleeps=8 "sleeps 8 times a MiB on a thread named its writer" writer ||
    failed=1
  caught role=worker,wakes=24 "makes 24 wake-up calls a MiB on a thread named a worker" \
    workers || failed=1
  caught role=worker,sleeps=3 "sleeps 3 times a MiB on its one thread named a worker" workers ||
    failed=1
  caught reads=8 "reads an eighth of a MiB at a time" io || failed=1
  caught writes=2 "writes half a MiB at a time" io || failed=1
  caught spin "looks again at once while it waits for input" waiting || failed=1
  caught wakes=$((mib / slice)) "makes a wake-up call for each job's worth of input" offers ||
    failed=1
  caught role=worker,sleeps=$((2 * mib / slice)) \
    "sleeps twice for each job's worth of input on a thread named a worker" worker-jobs ||
    failed=1
  caught widen_in="$piece" "widens the pipe in alone" pipes || failed=1
  caught widen_out="$piece" "widens the pipe out alone" pipes || failed=1
  # Three pairs are enough to see a run that is slow whatever the load.
  caught slow="$(slow_for 2.25 "$(against_payload)")" "is slow" payload pairs=3 || failed=1
  caught slow="$(slow_for 9 "$(against_null)")" "is slow" null pairs=3 || failed=1
  caught slow="$(slow_for 6.6 "$(against_pipe)")" "is slow" pipe pairs=3 || failed=1
  return $failed
}

# self_check_list: the rows that the guard's run judged, once each, are the list's, and so are
# the rows that the self-check has fixtures for; status 1 otherwise.
self_check_list() {
  local row failed=0
  for row in "${rows[@]}"; do
    local n=0 fixtures=0 seen
    for seen in "${judged[@]}"; do [[ $seen == "$row" ]] && n=$((n + 1)); done
    for seen in "${fixtured[@]}"; do [[ $seen == "$row" ]] && fixtures=$((fixtures + 1)); done
    if ((n != 1)); then
      echo "self-check: the guard's run judged row $row $n time(s), not once  MISSING"
      failed=1
    fi
    if ((fixtures == 0)); then
      echo "self-check: no fixture for row $row  NOT CHECKED"
      failed=1
    fi
  done
  return $failed
}

failed=0
every_row || failed=1
echo "guard: other work kept $(others_since "$guard_t0" "$guard_m0" "$guard_o0") of" \
  "$processors processor(s) busy on average meanwhile"
if ((failed)); then
  echo "guard: a row failed" >&2
  exit 1
fi
echo "guard: every row within its bound; the rows judged: ${judged[*]}"
if ((self_check)); then
  echo "self-check: each row with a fixture made wrong in the tool's place"
  self_check_rows || { echo "self-check: a row did not fail where it must" >&2 && exit 1; }
  echo "self-check: every row fails on each of its fixtures"
  self_check_list || {
    echo "self-check: the rows judged or those with fixtures are not the list's (${rows[*]})" >&2
    exit 1
  }
  echo "self-check: the guard's run judged every row in the list, once, and each has a fixture"
fi
