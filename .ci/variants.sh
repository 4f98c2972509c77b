#!/usr/bin/env bash
# Usage: bash .ci/variants.sh [REPORT...] (default: build/*/variants.txt)
# Gathers the reports that the unit tests' variant test leaves in each build folder (which
# variants its processor chose, every variant of its dispatch tables, whether its processor runs
# each and whether it is at the edge of a variant's rule) and fails unless the emulated runs
# together decide every rule: each variant chosen by some emulated run, and some emulated run on
# the edge of each variant's rule (a processor where a slip next to the right feature or family
# would choose it, or the least processor, for the floor). The emulated processors
# are fixed by the presets; the machine in hand is not, so a native run counts only for a variant
# that no emulated processor runs (AVX-512BW's search): where the machine runs it, it must choose
# it. A variant that no processor here runs is named, and left aside.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
  set -- build/*/variants.txt
fi
for report in "$@"; do
  [ -f "$report" ] || { echo "variants: no report $report; no run left one"; exit 1; }
done

awk '
  FNR == 1 { emulated = 0; run = FILENAME; sub(/\/variants\.txt$/, "", run); sub(/^.*\//, "", run) }
  /^runner: / {
    runner = substr($0, 9)
    emulated = runner != "native"
  }
  /^chosen: / {
    printf "%-14s %-40s %s\n", run, $2 " " $3, runner
    for (f = 2; f <= NF; ++f) {
      split($f, pair, "=")
      chosen[pair[1] " " pair[2]] = chosen[pair[1] " " pair[2]] (emulated ? "e" : "n")
    }
  }
  /^variant: / {
    key = $2 " " $3
    if (!(key in table))
      order[++variants] = key
    table[key] = 1
    if ($4 == "runs=1")
      runs[key] = runs[key] (emulated ? "e" : "n")
    if ($5 != "edge=-") {
      edge[key] = $6
      for (f = 7; f <= NF; ++f)
        edge[key] = edge[key] " " $f
      if ($5 == "edge=1" && emulated)
        edge_seen[key] = 1
    }
  }
  END {
    failed = 0
    for (key in chosen)
      if (!(key in table)) {
        print "variants: " key " was chosen, but no table has it"
        failed = 1
      }
    for (v = 1; v <= variants; ++v) {
      key = order[v]
      if (runs[key] ~ /e/) {
        if (chosen[key] !~ /e/) {
          print "variants: " key " was chosen by no emulated run"
          failed = 1
        }
        if (key in edge && !(key in edge_seen)) {
          print "variants: no emulated run on " edge[key] ", the edge of the rule for " key
          failed = 1
        }
      } else if (runs[key] ~ /n/) {
        if (chosen[key] !~ /n/) {
          print "variants: " key " runs natively alone, where no run chose it"
          failed = 1
        }
      } else {
        print "variants: " key " runs on no processor here; left aside"
      }
    }
    if (failed)
      exit 1
    print "variants: every variant chosen, every edge run"
  }
' "$@"
