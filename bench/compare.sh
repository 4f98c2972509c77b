#!/usr/bin/env bash
# Times whole processes side by side: the filter against openssl enc and cat, on all cores and
# pinned to one, on inputs this script makes itself; runs interleaved, medians and ratios
# printed. Also peak resident memory and the cipher micro-benchmarks.
#   bench/compare.sh [MiB per input, default 128] [runs per command, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-128}
runs=${2:-5}
bytes=$((mib * 1048576))

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench
enc=$bin/ktsr-encrypt
dec=$bin/ktsr-decrypt
gen=$bin/bench/make_input
one="taskset -c 0"

work=$(mktemp -d "${TMPDIR:-/tmp}/ktsr-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
for kind in payload random k containers keys; do
  "$gen" $kind $bytes >"$work/$kind"
done
# Other data alone at the sizes of the pass-through rows: 512 MiB, and 256 MiB for the file row.
"$gen" random $((512 * 1048576)) >"$work/random512"
head -c $((256 * 1048576)) "$work/random512" >"$work/random256"
"$enc" <"$work/payload" >"$work/payload.enc"
key=$(printf 'sixteen-byte-key' | od -An -tx1 | tr -d ' \n')
openssl_enc="openssl enc -bf-ecb -nopad -K $key -provider legacy -provider default"

# Microseconds of one run of a command line with its input file.
run_once() {
  local start end
  start=$(date +%s%N)
  bash -c "$1" <"$2" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000))
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# compare NAME INPUT CMD_A CMD_B NAME_A NAME_B: interleaved runs, medians, A/B ratio.
compare() {
  local name=$1 input=$2 a=$3 b=$4 ta=() tb=()
  run_once "$a" "$input" >/dev/null # warm the page cache
  for ((i = 0; i < runs; i++)); do
    ta+=("$(run_once "$a" "$input")")
    tb+=("$(run_once "$b" "$input")")
  done
  local ma mb
  ma=$(printf '%s\n' "${ta[@]}" | median)
  mb=$(printf '%s\n' "${tb[@]}" | median)
  local mb_in
  mb_in=$(($(stat -c %s "$input") / 1000000))
  awk -v n="$name" -v a="$ma" -v b="$mb" -v mb_in="$mb_in" -v an="$5" -v bn="$6" 'BEGIN {
    printf "%-34s %-16s %8.3f s %8.1f MB/s | %-16s %8.3f s %8.1f MB/s | ratio %.3f\n",
      n, an, a / 1e6, mb_in / (a / 1e6), bn, b / 1e6, mb_in / (b / 1e6), a / b }'
}

echo "== whole processes, $mib MiB inputs unless named, medians of $runs interleaved runs (ratio = left / right)"
echo "   processors this process may use: $(nproc)"
compare "(a) all payload, encrypt" "$work/payload" "$enc" "$openssl_enc" ktsr-encrypt openssl-enc
compare "(a) all payload, decrypt" "$work/payload.enc" "$dec" "$openssl_enc -d" ktsr-decrypt openssl-enc-d
compare "(a1) the same on one core, encrypt" "$work/payload" "$one $enc" "$one $openssl_enc" ktsr-encrypt openssl-enc
compare "(a1) the same on one core, decrypt" "$work/payload.enc" "$one $dec" "$one $openssl_enc -d" ktsr-decrypt openssl-enc-d
compare "(a2) all cores vs one core" "$work/payload" "$enc" "$one $enc" "all cores" "one core"
compare "(b) random 512 MiB, to /dev/null" "$work/random512" "$enc" "cat" ktsr-encrypt cat
compare "(b1) random 256 MiB, to a file" "$work/random256" "$enc >$work/out" "cat >$work/out" ktsr-encrypt cat
compare "(b2) random 512 MiB, into a pipe" "$work/random512" "$enc | cat" "cat | cat" ktsr-encrypt cat
compare "(c) all K vs (b) random" "$work/k" "$enc" "$enc <$work/random" "ktsr-enc K" "ktsr-enc rand"
compare "(d) 4 KiB, one key vs (a1), 1 core" "$work/containers" "$one $enc" "$one $enc <$work/payload" "4K one key" "long payload"
compare "(d1) 4 KiB, a key each vs one key" "$work/keys" "$enc" "$enc <$work/containers" "4K key each" "4K one key"
for kind in containers keys; do
  t=$( (for ((i = 0; i < runs; i++)); do run_once "$enc" "$work/$kind"; done) | median)
  awk -v t="$t" -v n=$((bytes / 4096)) -v k=$kind 'BEGIN {
    printf "(d) %d containers of 4 KiB (%s): %.0f containers/s, %.2f us each\n", n, k, n / (t / 1e6), t / n }'
done

echo "== peak resident memory of ktsr-encrypt, all cores"
peak() { /usr/bin/time -f %M "$enc" <"$1" 2>&1 >/dev/null; }
head -c $((16 * 1048576)) "$work/random512" >"$work/random16"
echo "other data, 16 MiB: $(peak "$work/random16") KiB"
echo "other data, 512 MiB: $(peak "$work/random512") KiB"
echo "all payload, $mib MiB: $(peak "$work/payload") KiB"

echo "== cipher micro-benchmarks"
"$bin/bench/blowfish_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.5 2>/dev/null | grep -E '_median' | sort
