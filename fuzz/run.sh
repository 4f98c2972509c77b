#!/usr/bin/env bash
# Builds the libFuzzer targets (with the fuzz build's small pieces) and runs both directions
# side by side for the given seconds (default 60), starting from the seed corpus that the
# fixture builder makes. The corpus stays in build/fuzz/corpus-DIRECTION for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
out=build/fuzz
pids=()
for direction in encrypt decrypt; do
  corpus=$out/corpus-$direction
  mkdir -p "$corpus"
  "$out/fuzz/make_corpus" "$corpus"
  echo "== fuzzing the $direction direction for $seconds s"
  "$out/fuzz/filter_${direction}_fuzzer" -max_total_time="$seconds" -dict=fuzz/ktsr.dict \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$out/crash-$direction-" "$corpus" \
    2>"$out/fuzz-$direction.log" &
  pids+=($!)
done
status=0
for i in 0 1; do
  direction=$([ $i = 0 ] && echo encrypt || echo decrypt)
  if wait "${pids[$i]}"; then
    echo "== $direction"
    grep -E '^stat::number_of_executed_units|^Done' "$out/fuzz-$direction.log" || true
    tail -n 1 "$out/fuzz-$direction.log"
  else
    echo "== $direction FAILED"
    tail -50 "$out/fuzz-$direction.log"
    status=1
  fi
done
exit $status
