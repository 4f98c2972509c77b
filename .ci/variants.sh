#!/usr/bin/env bash
# Usage: bash .ci/variants.sh [REPORT...] (default: build/*/variants.txt)
#        bash .ci/variants.sh --self-check
# Gathers the reports that the unit tests' variant test leaves in each build folder (the
# architecture and byte order of the build, which variants its processor chose, every variant of
# its dispatch tables, whether its processor runs each and whether it is at the edge of a
# variant's rule) and fails unless the emulated runs together decide every rule: each variant
# chosen by some emulated run, and some emulated run on the edge of each variant's rule (a
# processor where a slip next to the right feature or family would choose it, or the least
# processor, for the floor). The emulated processors are fixed by the presets; the machine in
# hand is not, so a native run counts only for a variant that no emulated processor runs
# (AVX-512BW's search): where the machine runs it, it must choose it. A variant that no
# processor here runs is named, and left aside. And the builds for other processors ran: an
# emulated aarch64 run and an emulated run of the big byte order, which the variants cannot
# tell apart, as both pick the portable ones.
#
# The self-check runs the same check on reports made here: a sound set, as CI's runs leave them,
# which must pass, and sets each made wrong in one way, each of which must fail: a variant that
# no table has, a variant that no emulated run chose, an edge that no emulated run stood on, a
# variant that only the native run runs and did not choose, no aarch64 run, no big-endian run.
set -euo pipefail
cd "$(dirname "$0")/.."

# check REPORT...: status 0 when the reports together decide every rule.
check() {
  local report
  for report in "$@"; do
    [ -f "$report" ] || { echo "variants: no report $report; no run left one"; return 1; }
  done
  awk '
    FNR == 1 { emulated = 0; run = FILENAME; sub(/\/variants\.txt$/, "", run); sub(/^.*\//, "", run) }
    /^runner: / {
      runner = substr($0, 9)
      emulated = runner != "native"
    }
    /^machine: / {
      machine = $2 " " $3
      if (emulated) {
        emulated_architecture[$2] = 1
        emulated_order[$3] = 1
      }
    }
    /^chosen: / {
      printf "%-14s %-40s %-15s %s\n", run, $2 " " $3, machine, runner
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
      # What CI builds for besides x86-64: an Arm processor, and the big byte order (s390x).
      if (!("aarch64" in emulated_architecture)) {
        print "variants: no emulated aarch64 run"
        failed = 1
      }
      if (!("big" in emulated_order)) {
        print "variants: no emulated big-endian run"
        failed = 1
      }
      if (failed)
        exit 1
      print "variants: every variant chosen, every edge run, aarch64 and big-endian runs there"
    }
  ' "$@"
}

# The self-check's reports: report DIR RUN RUNNER MACHINE CHOSEN VARIANT_LINE... writes
# DIR/RUN/variants.txt.
report() {
  local dir=$1/$2 line
  mkdir -p "$dir"
  {
    echo "runner: $3"
    echo "machine: $4"
    echo "chosen: $5"
    shift 5
    for line in "$@"; do echo "variant: $line"; done
  } >"$dir/variants.txt"
}

# x86 RUN RUNNER CHOSEN RUNS EDGES: an x86-64 run's report. RUNS holds six 0/1 (lanes5,
# lanes8_bextr, lanes5_bextr_second, sse2, avx2, avx512), EDGES four (lanes8_bextr,
# lanes5_bextr_second, sse2, avx2).
x86() {
  local dir=$1 run=$2 runner=$3 chosen=$4 r=$5 e=$6
  report "$dir" "$run" "$runner" "x86_64 little" "$chosen" \
    "cipher lanes5 runs=${r:0:1} edge=-" \
    "cipher lanes8_bextr runs=${r:1:1} edge=${e:0:1} AMD family 0x19 with BMI1" \
    "cipher lanes5_bextr_second runs=${r:2:1} edge=${e:1:1} BMI1 on a processor not AMD's" \
    "search sse2 runs=${r:3:1} edge=${e:2:1} x86-64 with SSE3 at most" \
    "search avx2 runs=${r:4:1} edge=${e:3:1} AVX without AVX2" \
    "search avx512 runs=${r:5:1} edge=-"
}

# sound_reports DIR: what CI's runs leave, on a machine with AVX-512BW: every variant chosen,
# every edge run.
sound_reports() {
  local qemu=qemu-x86_64
  x86 "$1" dev native "cipher=lanes8_bextr search=avx512" 111111 0000
  x86 "$1" x86-baseline "$qemu -cpu qemu64" "cipher=lanes5 search=sse2" 100100 0010
  x86 "$1" x86-avx "$qemu -cpu SandyBridge-v1" "cipher=lanes5 search=sse2" 100100 0001
  x86 "$1" x86-avx2 "$qemu -cpu Haswell-v2" "cipher=lanes5 search=avx2" 111110 0100
  x86 "$1" x86-zen3 "$qemu -cpu EPYC-Milan" "cipher=lanes5_bextr_second search=avx2" 111110 1000
  x86 "$1" x86-zen5 "$qemu -cpu EPYC-Milan,family=26" "cipher=lanes8_bextr search=avx2" \
    111110 0000
  local arch
  for arch in "aarch64 little" "s390x big"; do
    report "$1" "${arch% *}" "qemu-${arch% *} -L /usr/${arch% *}-linux-gnu" "$arch" \
      "cipher=lanes5 search=portable" "cipher lanes5 runs=1 edge=-" \
      "search portable runs=1 edge=-"
  done
}

self_check() {
  local failed=0 name
  work=$(mktemp -d "${TMPDIR:-/tmp}/ktsr-variants.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # Each case: a name, then what is done to the sound set.
  local cases=(
    "sound:"
    "a variant that no table has:sed -i s/cipher=lanes8_bextr/cipher=lanes9/ dev/variants.txt"
    "a variant that no emulated run chose:sed -i s/=lanes8_bextr/=lanes5/ x86-zen5/variants.txt"
    "an edge that no emulated run stood on:rm -r x86-avx"
    "a native-only variant the native run did not choose:sed -i s/=avx512/=avx2/ dev/variants.txt"
    "no aarch64 run:rm -r aarch64"
    "no big-endian run:rm -r s390x"
  )
  local entry
  for entry in "${cases[@]}"; do
    name=${entry%%:*}
    rm -rf "$work/set"
    sound_reports "$work/set"
    (cd "$work/set" && ${entry#*:})
    # The verdicts alone; the table of runs is the sound set's, or close to it.
    if check "$work"/set/*/variants.txt | awk '/^variants: / { print "    " $0 }'; then
      [ "$name" = sound ] && echo "self-check: the sound set passes" && continue
      echo "self-check: the set with $name passed  NOT CAUGHT"
      failed=1
    elif [ "$name" = sound ]; then
      echo "self-check: the sound set failed"
      failed=1
    else
      echo "self-check: the set with $name failed, as it must"
    fi
  done
  return $failed
}

if [ "${1:-}" = --self-check ]; then
  self_check || { echo "self-check: the check does not decide as it must" >&2 && exit 1; }
  echo "self-check: the sound set passes and every set made wrong fails"
  exit 0
fi
if [ $# -eq 0 ]; then
  set -- build/*/variants.txt
fi
check "$@"
