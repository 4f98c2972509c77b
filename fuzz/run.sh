#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each direction for the given seconds (default 60),
# starting from the seed corpus that the fixture builder makes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
out=build/fuzz
for direction in encrypt decrypt; do
  corpus=$out/corpus-$direction
  mkdir -p "$corpus"
  "$out/fuzz/make_corpus" "$corpus"
  echo "== fuzzing the $direction direction for $seconds s"
  "$out/fuzz/filter_${direction}_fuzzer" -max_total_time="$seconds" -dict=fuzz/ktsr.dict \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$out/crash-$direction-" "$corpus" \
    2>"$out/fuzz-$direction.log" || { tail -50 "$out/fuzz-$direction.log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$out/fuzz-$direction.log" || true
  tail -n 1 "$out/fuzz-$direction.log"
done
