#!/usr/bin/env bash
# Times whole processes side by side, on inputs this script makes itself and keeps in the page
# cache: every row runs two commands in turn as `sh -c 'exec CMD <in >out'`, PAIRS times
# (bench/pairs.sh), and prints the median, minimum and maximum of the pair-by-pair ratios
# A / B, of wall time and of processor time (user + system of the whole process tree, every
# thread counted), then the medians of A's and B's own figures. Then peak resident memory and
# the micro-benchmarks (cipher_bench, find_bench, stage_bench).
#   bench/compare.sh [PAIRS, default 21] [ROWS, a regular expression over row names, default all]
#
# "other" is 512 MiB of pseudo-random bytes, no containers; "payload" is one 128 MiB container
# that is all stream chunk payload. N is one processor other than 0 (processor 0 takes the
# interrupts), the last this process may use; PIN_CPU=n chooses another. P is nproc.
#
# Rows, A / B:
#   null            other to /dev/null / cat's: cost of passing bytes through
#   null-1p         the same, both pinned to N: the threads' cost where there is no core to spare
#   ring, ring-search
#                   other read 256 KiB at a time into a 4 MiB ring, as the filter reads it, not
#                   searched or searched (bench/read_ring.cpp) / cat: the ring's size and the
#                   search, each beyond the kernel's copy
#   null-ring       other to /dev/null / the ring searched: the stream's own work
#   files           300 files of 256 KiB of other data one after another (one sh loop) / the same
#                   loop with cat: start-up and tear-down per process
#   files-1p        the same, both pinned to N
#   shm             other to a file in /dev/shm / cat's
#   pipe            other through `| cat >/dev/null` / `cat | cat`: pipe size and write pattern
#   many-null       P filters at once, other each / P cats: P processes on P processors
#   many-pay        P filters at once, payload each / the same with filter i pinned to processor
#                   i: what P filters, each spreading its cipher over all P, lose to one apiece
#   pay-ssl         payload on all processors / openssl enc -bf-ecb
#   pay-cores       payload on all processors / the same pinned to N: wall is 1 / speed-up, cpu
#                   the processor time that the threads add
#   pay-1p-ssl      payload pinned to N / openssl enc pinned to N: the cipher alone
#   dec-ssl         the encrypted payload decrypted / openssl enc -d
#   dec-1p-ssl      the same, both pinned to N
#   k-other         128 MiB all "K" / 128 MiB of other: the search's worst case
#   pay-ssl-load    payload on all processors / openssl enc, while 7 spinning processes hold
#                   processors 0 to 6 (P of 8 or more): what a busy machine leaves the workers
#   4k-1p           128 MiB of 4 KiB containers under one key / payload, both pinned to N
#   4k-keys         128 MiB of 4 KiB containers, a key each / under one key
#   4k-cores        64 MiB of 4 KiB containers under one key on all processors / pinned to N:
#                   small payloads on every core
#   4k-keys-cores   the same, a key each: key schedules on every core
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/pairs.sh
source bench/pairs.sh
pairs=${1:-21}
rows=${2:-.}

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench
enc=$bin/ktsr-encrypt
dec=$bin/ktsr-decrypt
gen=$bin/bench/make_input
ring=$bin/bench/read_ring

mapfile -t processors < <(pairs_processors)
count=${#processors[@]}
pin=${PIN_CPU:-${processors[count - 1]}}
one="taskset -c $pin"

work=$(mktemp -d "${TMPDIR:-/tmp}/ktsr-bench.XXXXXX")
shm=$(mktemp -d /dev/shm/ktsr-bench.XXXXXX)
trap 'rm -rf "$work" "$shm"' EXIT
pairs_init "$work"
mib=1048576
"$gen" random $((512 * mib)) >"$work/other"
"$gen" payload $((128 * mib)) >"$work/payload"
"$enc" <"$work/payload" >"$work/payload.enc"
head -c $((128 * mib)) "$work/other" >"$work/other128"
head -c $((16 * mib)) "$work/other" >"$work/other16"
for kind in k containers keys; do
  "$gen" $kind $((128 * mib)) >"$work/$kind"
done
for kind in containers keys; do
  "$gen" $kind $((64 * mib)) >"$work/${kind}64"
done
mkdir "$work/files"
head -c $((300 * 256 * 1024)) "$work/other" | split -b $((256 * 1024)) -a 3 -d - "$work/files/f"
files_loop() { echo "for f in $work/files/f*; do $1 <\$f >/dev/null || exit 1; done"; }

key=$(printf 'sixteen-byte-key' | od -An -tx1 | tr -d ' \n')
ssl="openssl enc -bf-ecb -nopad -K $key -provider legacy -provider default"
has_ssl=1
if ! $ssl </dev/null >/dev/null 2>&1; then
  has_ssl=0
fi

# row NAME CMD_A CMD_B: one line of medians, unless NAME is not among the rows asked for.
row() {
  [[ $1 =~ $rows ]] || return 0
  pairs_measure "$pairs" "$2" "$3" >"$work/pairs"
  last=$(pairs_summary <"$work/pairs")
  echo "$last" | awk -v n="$1" '{
    printf "%-11s %6.3f %6.3f %6.3f  %6s %6s %6s  %8.3f %8.3f %8.3f %8.3f\n",
      n, $1, $2, $3, $4, $5, $6, $7, $8, $9, $10 }'
}
ssl_row() {
  if ((has_ssl)); then
    row "$@"
  elif [[ $1 =~ $rows ]]; then
    echo "$1: skipped, openssl has no bf-ecb (legacy provider)"
  fi
}

# loaded_row NAME CMD_A CMD_B: a row run while 7 processes spin, each pinned to one of processors
# 0 to 6, started before the pairs and stopped by their ids after them.
loaded_row() {
  [[ $1 =~ $rows ]] || return 0
  if ((count < 8)) || ! ((has_ssl)); then
    echo "$1: skipped, needs 8 processors or more and openssl's bf-ecb"
    return 0
  fi
  local spinners=() i
  for ((i = 0; i < 7; i++)); do
    taskset -c "${processors[i]}" sh -c 'while :; do :; done' &
    spinners+=($!)
  done
  row "$@"
  kill "${spinners[@]}"
  wait "${spinners[@]}" 2>/dev/null || true
}

echo "== whole processes: A / B, $pairs interleaved pairs; ratios median (min max) of the pairs"
echo "   processors: $count (nproc), pinned rows on processor $pin"
printf '%-11s %6s %6s %6s  %6s %6s %6s  %8s %8s %8s %8s\n' row wall min max cpu min max \
  "A wall s" "B wall s" "A cpu s" "B cpu s"
row null "exec $enc <$work/other >/dev/null" "exec cat <$work/other >/dev/null"
row null-1p "exec $one $enc <$work/other >/dev/null" "exec $one cat <$work/other >/dev/null"
row ring "exec $ring none 262144 4194304 <$work/other" "exec cat <$work/other >/dev/null"
row ring-search "exec $ring search 262144 4194304 <$work/other" "exec cat <$work/other >/dev/null"
row null-ring "exec $enc <$work/other >/dev/null" "exec $ring search 262144 4194304 <$work/other"
row files "$(files_loop "$enc")" "$(files_loop cat)"
row files-1p "exec $one sh -c '$(files_loop "$enc")'" "exec $one sh -c '$(files_loop cat)'"
row shm "exec $enc <$work/other >$shm/out" "exec cat <$work/other >$shm/out"
row pipe "exec $enc <$work/other | cat >/dev/null" "exec cat <$work/other | cat >/dev/null"
row many-null "$(pairs_many "$count" "$enc <$work/other >/dev/null")" \
  "$(pairs_many "$count" "cat <$work/other >/dev/null")"
row many-pay "$(pairs_many "$count" "$enc <$work/payload >/dev/null")" \
  "$(pairs_many "$count" "$enc <$work/payload >/dev/null" "${processors[@]}")"
ssl_row pay-ssl "exec $enc <$work/payload >/dev/null" "exec $ssl <$work/payload >/dev/null"
row pay-cores "exec $enc <$work/payload >/dev/null" "exec $one $enc <$work/payload >/dev/null"
ssl_row pay-1p-ssl "exec $one $enc <$work/payload >/dev/null" \
  "exec $one $ssl <$work/payload >/dev/null"
ssl_row dec-ssl "exec $dec <$work/payload.enc >/dev/null" \
  "exec $ssl -d <$work/payload.enc >/dev/null"
ssl_row dec-1p-ssl "exec $one $dec <$work/payload.enc >/dev/null" \
  "exec $one $ssl -d <$work/payload.enc >/dev/null"
loaded_row pay-ssl-load "exec $enc <$work/payload >/dev/null" "exec $ssl <$work/payload >/dev/null"
row k-other "exec $enc <$work/k >/dev/null" "exec $enc <$work/other128 >/dev/null"
row 4k-1p "exec $one $enc <$work/containers >/dev/null" "exec $one $enc <$work/payload >/dev/null"
row 4k-keys "exec $enc <$work/keys >/dev/null" "exec $enc <$work/containers >/dev/null"
if [[ 4k-keys =~ $rows ]]; then
  read -r _ _ _ _ _ _ wall_keys wall_one _ <<<"$last"
  awk -v a="$wall_keys" -v b="$wall_one" -v n=$((128 * mib / 4096)) 'BEGIN {
    printf "   %d containers of 4 KiB: a key each %.0f/s (%.2f us each), " \
      "one key %.0f/s (%.2f us each)\n",
      n, n / a, a * 1e6 / n, n / b, b * 1e6 / n }'
fi
row 4k-cores "exec $enc <$work/containers64 >/dev/null" \
  "exec $one $enc <$work/containers64 >/dev/null"
row 4k-keys-cores "exec $enc <$work/keys64 >/dev/null" "exec $one $enc <$work/keys64 >/dev/null"

if [[ rss =~ $rows ]]; then
  echo "== peak resident memory of ktsr-encrypt, all processors (KiB)"
  peak() { /usr/bin/time -f %M "$enc" <"$1" 2>&1 >/dev/null; }
  echo "rss-16M     other data, 16 MiB: $(peak "$work/other16")"
  echo "rss-512M    other data, 512 MiB: $(peak "$work/other")"
  echo "rss-pay     all payload, 128 MiB: $(peak "$work/payload")"
fi

if [[ micro =~ $rows ]]; then
  echo "== micro-benchmarks: the cipher, the search, the stage"
  for program in cipher_bench find_bench stage_bench; do
    "$bin/bench/$program" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
      --benchmark_report_aggregates_only=true \
      --benchmark_min_time=0.5 2>/dev/null | grep -E '_median' | sort
  done
fi
