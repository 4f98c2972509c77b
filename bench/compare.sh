#!/usr/bin/env bash
# Times whole processes side by side: the filter against openssl enc and cat on inputs this
# script makes itself, runs interleaved, medians and ratios printed. Also the cipher
# micro-benchmarks and peak resident memory.
#   bench/compare.sh [MiB per input, default 256] [runs per command, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
mib=${1:-256}
runs=${2:-5}
bytes=$((mib * 1048576))

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
bin=build/bench
enc=$bin/ktsr-encrypt
dec=$bin/ktsr-decrypt
gen=$bin/bench/make_input

work=$(mktemp -d "${TMPDIR:-/tmp}/ktsr-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
for kind in payload random k containers; do
  "$gen" $kind $bytes >"$work/$kind"
done
"$enc" <"$work/payload" >"$work/payload.enc"
key=$(printf 'sixteen-byte-key' | od -An -tx1 | tr -d ' \n')
openssl_enc="openssl enc -bf-ecb -nopad -K $key -provider legacy -provider default"

# Seconds of one run of a command line with its input file.
run_once() {
  local start end
  start=$(date +%s%N)
  bash -c "$1" <"$2" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000)) # microseconds
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# compare NAME INPUT CMD_A CMD_B: interleaved runs, medians, B/A ratio (A is the filter).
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
  awk -v n="$name" -v a="$ma" -v b="$mb" -v mib="$mib" -v an="$5" -v bn="$6" 'BEGIN {
    printf "%-28s %-14s %8.3f s %8.1f MB/s | %-14s %8.3f s %8.1f MB/s | ratio %.3f\n",
      n, an, a / 1e6, mib * 1.048576 / (a / 1e6), bn, b / 1e6, mib * 1.048576 / (b / 1e6), a / b }'
}

echo "== whole processes, $mib MiB inputs, medians of $runs interleaved runs (ratio = filter / other)"
compare "(a) all payload, encrypt" "$work/payload" "$enc" "$openssl_enc" ktsr-encrypt openssl-enc
compare "(a) all payload, decrypt" "$work/payload.enc" "$dec" "$openssl_enc -d" ktsr-decrypt openssl-enc-d
compare "(b) random, no containers" "$work/random" "$enc" "cat" ktsr-encrypt cat
compare "(c) all K vs (b) random" "$work/k" "$enc" "$enc <$work/random" "ktsr-enc K" "ktsr-enc rand"
compare "(d) 4 KiB containers vs (b)" "$work/containers" "$enc" "$enc <$work/random" "ktsr-enc 4K" "ktsr-enc rand"
t=$( (for ((i = 0; i < runs; i++)); do run_once "$enc" "$work/containers"; done) | median)
awk -v t="$t" -v n=$((bytes / 4096)) 'BEGIN { printf "(d) %d containers of 4 KiB: %.0f containers/s\n", n, n / (t / 1e6) }'

echo "== peak resident memory of ktsr-encrypt"
for size in 16 1024; do
  kib=$("$gen" payload $((size * 1048576 - 8)) | /usr/bin/time -f %M "$enc" 2>&1 >/dev/null)
  echo "$size MiB input: $kib KiB"
done

echo "== cipher micro-benchmarks"
"$bin/bench/blowfish_bench" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.5 2>/dev/null | grep -E '_median' | sort
