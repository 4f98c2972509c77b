#!/usr/bin/env bash
# Usage: bash .ci/variants.sh [BUILD] (default: build, the folder that holds the presets' builds)
#        bash .ci/variants.sh --self-check
# Gathers the reports that the unit tests' variant test leaves in each build folder (the
# runner, the architecture and byte order of the build, which variants its processor chose,
# every variant of its dispatch tables and whether its processor runs it, every edge of the
# rules and whether its processor stands there) and fails unless the runs together decide every
# rule: a report from each run of RUNS below; each variant chosen by some emulated run; some
# emulated run on each edge of each rule (a processor where a slip next to the right feature,
# family or maker would choose a variant that must not be chosen there, or the least
# processor, for the floor), where an emulator can present one at all. The emulated processors
# are fixed by the presets; the machine in hand is not, so a native run counts only for a
# variant that no emulated processor runs (AVX-512BW's search): where the machine runs it, it
# must choose it. A variant that no processor here runs, or an edge that no emulator presents,
# is named and left aside. And the builds for other processors ran: an emulated aarch64 run and
# an emulated run of the big byte order, which the variants cannot tell apart, as both pick the
# portable ones.
#
# The self-check runs the same check on reports made here: sound sets, as CI's runs leave them
# on a machine with AVX-512BW and on one without it (whose native runs stand on two rules'
# edges, which must not count), which must pass, and sets each made wrong in one way, each of
# which must fail with the verdict that names its fault: a variant that no table has, one that
# no emulated run chose, an edge that no emulated run stood on (with and without a native run
# there), a variant that only the native run runs and did not choose, a little-endian run in
# place of the big-endian one, another processor's run in place of aarch64's, and each run of
# RUNS missing in turn.
set -euo pipefail
cd "$(dirname "$0")/.."

# The runs that decide the rules, each a build folder (a preset's) whose unit tests leave a
# report: the native one, for what no emulator presents; each emulated x86-64 processor; the
# aarch64 and s390x builds. CI's other native builds (small-piece, asan, tsan) report what dev
# does and are not read.
RUNS=(dev x86-baseline x86-avx x86-avx2 x86-zen3 x86-zen5 x86-zen5-no-bmi2 aarch64 s390x)

# check BUILD: status 0 when the reports in BUILD/RUN/variants.txt, one for each of RUNS,
# together decide every rule.
check() {
  local run reports=()
  for run in "${RUNS[@]}"; do
    if [ -f "$1/$run/variants.txt" ]; then
      reports+=("$1/$run/variants.txt")
    fi
  done
  # awk reads no file at all when given none, but its standard input: give it an empty one.
  awk -v expected="${RUNS[*]}" '
    FNR == 1 {
      emulated = 0; runner = ""; machine = ""
      run = FILENAME; sub(/\/variants\.txt$/, "", run); sub(/^.*\//, "", run)
    }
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
      judged[run] = 1
      printf "%-17s %-40s %-15s %s\n", run, $2 " " $3, machine, runner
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
    }
    /^edge: / {
      name = $6
      for (f = 7; f <= NF; ++f)
        name = name " " $f
      edge = $2 " " $3 SUBSEP name
      if (!(edge in edge_emulable))
        edges[++edge_count] = edge
      edge_emulable[edge] = $5 == "emulable=1"
      if ($4 == "here=1" && emulated)
        edge_stood[edge] = 1
    }
    END {
      failed = 0
      # Every run there, judged: a run dropped from CI, or one whose tests left no report.
      runs_expected = split(expected, names, " ")
      for (r = 1; r <= runs_expected; ++r)
        if (!(names[r] in judged)) {
          print "variants: no report from " names[r] "; its run is gone, or left no report"
          failed = 1
        }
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
        } else if (runs[key] ~ /n/) {
          if (chosen[key] !~ /n/) {
            print "variants: " key " runs natively alone, where no run chose it"
            failed = 1
          }
        } else {
          print "variants: " key " runs on no processor here; left aside"
        }
      }
      for (e = 1; e <= edge_count; ++e) {
        split(edges[e], part, SUBSEP)
        if (!edge_emulable[edges[e]])
          print "variants: no emulator presents " part[2] ", the edge of the rule for " \
            part[1] "; left aside"
        else if (!(edges[e] in edge_stood)) {
          print "variants: no emulated run on " part[2] ", the edge of the rule for " part[1]
          failed = 1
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
      print "variants: every run there, every variant chosen, every edge run, aarch64 and " \
        "big-endian runs there"
    }
  ' "${reports[@]}" </dev/null
}

# The self-check's reports: report DIR RUN RUNNER MACHINE CHOSEN LINE... writes
# DIR/RUN/variants.txt.
report() {
  local dir=$1/$2 line
  mkdir -p "$dir"
  {
    echo "runner: $3"
    echo "machine: $4"
    echo "chosen: $5"
    shift 5
    for line in "$@"; do echo "$line"; done
  } >"$dir/variants.txt"
}

# The x86-64 build's tables and the edges of their rules, as the variant test reports them.
X86_VARIANTS=("cipher lanes5" "cipher lanes5_bextr_second" "cipher lanes10_asm" "search sse2"
  "search avx2" "search avx512")
X86_EDGES=(
  "cipher lanes5_bextr_second|1|BMI1 and family 0x19 on a processor not AMD's"
  "cipher lanes5_bextr_second|0|AMD family 0x19 with BMI1 and AVX-512F (Zen 4)"
  "cipher lanes10_asm|1|AMD family 0x19 with BMI1 and BMI2"
  "cipher lanes10_asm|1|AMD family 0x1A with BMI1, without BMI2"
  "search sse2|1|x86-64 with SSE3 at most"
  "search avx2|1|AVX without AVX2"
  "search avx512|1|AVX2 without AVX-512BW"
  "search avx512|0|AVX-512F without AVX-512BW"
)

# x86 DIR RUN RUNNER CHOSEN RUNS HERE: an x86-64 run's report. RUNS holds a 0/1 for each of
# X86_VARIANTS, HERE one for each of X86_EDGES.
x86() {
  local runs=$5 here=$6 lines=() i variant emulable name
  for i in "${!X86_VARIANTS[@]}"; do
    lines+=("variant: ${X86_VARIANTS[i]} runs=${runs:i:1}")
  done
  for i in "${!X86_EDGES[@]}"; do
    IFS='|' read -r variant emulable name <<<"${X86_EDGES[i]}"
    lines+=("edge: $variant here=${here:i:1} emulable=$emulable $name")
  done
  report "$1" "$2" "$3" "x86_64 little" "$4" "${lines[@]}"
}

# The emulated processors' runs, as the presets give them.
QEMU=qemu-x86_64
baseline_run() { x86 "$1" "${2:-x86-baseline}" "$QEMU -cpu qemu64" "cipher=lanes5 search=sse2" 100100 00001000; }
avx_run() { x86 "$1" x86-avx "$QEMU -cpu SandyBridge-v1" "cipher=lanes5 search=sse2" 100100 00000100; }
avx2_run() { x86 "$1" x86-avx2 "$QEMU -cpu Haswell-v2,family=25" "cipher=lanes5 search=avx2" 111110 10000010; }
zen3_run() { x86 "$1" x86-zen3 "$QEMU -cpu EPYC-Milan" "cipher=lanes5_bextr_second search=avx2" 111110 00100010; }
# RUN's report as x86-zen5's; x86-zen5-no-bmi2's with its BMI2.
zen5_run() { x86 "$1" "${2:-x86-zen5}" "$QEMU -cpu EPYC-Milan,family=26" "cipher=lanes10_asm search=avx2" 111110 00000010; }
zen5_no_bmi2_run() { x86 "$1" x86-zen5-no-bmi2 "$QEMU -cpu EPYC-Milan,family=26,-bmi2" "cipher=lanes5 search=avx2" 110110 00010010; }
# The native run on a Zen 5 with AVX-512BW (CI's present machine), or on a Zen 3 (no AVX-512),
# which stands on the edges of the ten lanes' family rule and of the AVX-512BW search.
native_zen5_run() { x86 "$1" dev native "cipher=lanes10_asm search=avx512" 111111 00000000; }
native_zen3_run() { x86 "$1" dev native "cipher=lanes5_bextr_second search=avx2" 111110 00100010; }
# A run of another processor's build: RUN ARCHITECTURE ORDER.
other_run() {
  report "$1" "$2" "qemu-$3 -L /usr/$3-linux-gnu" "$3 $4" "cipher=lanes5 search=portable" \
    "variant: cipher lanes5 runs=1" "variant: search portable runs=1"
}

# sound_reports DIR: what CI's runs leave on a machine with AVX-512BW: every run of RUNS there,
# every variant chosen, every edge that an emulator presents run.
sound_reports() {
  native_zen5_run "$1"
  baseline_run "$1"
  avx_run "$1"
  avx2_run "$1"
  zen3_run "$1"
  zen5_run "$1"
  zen5_no_bmi2_run "$1"
  other_run "$1" aarch64 aarch64 little
  other_run "$1" s390x s390x big
}

self_check() {
  local failed=0 name expect action verdicts run
  work=$(mktemp -d "${TMPDIR:-/tmp}/ktsr-variants.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # Each case: a name, the verdict that it must give ("pass", or a part of the line that names
  # its fault), and what is done to the sound set (in the set's folder).
  local cases=(
    "sound|pass|:"
    "a machine without AVX-512, its native run on two edges|pass|native_zen3_run ."
    "a variant that no table has|no table has it|sed -i s/=lanes10_asm/=lanes9/ dev/variants.txt"
    "a variant that no emulated run chose|lanes10_asm was chosen by no emulated run|sed -i s/=lanes10_asm/=lanes5/ x86-zen5/variants.txt"
    "a processor that no longer lacks BMI2|no emulated run on AMD family 0x1A with BMI1, without BMI2|zen5_run . x86-zen5-no-bmi2"
    "an edge that only a native run stood on|no emulated run on AMD family 0x19 with BMI1 and BMI2|native_zen3_run . && x86 . x86-zen3 qemu cipher=lanes5_bextr_second\ search=avx2 110110 00000010"
    "a native-only variant the native run did not choose|runs natively alone, where no run chose it|sed -i s/=avx512/=avx2/ dev/variants.txt"
    "a little-endian run in place of the big-endian one|no emulated big-endian run|baseline_run . s390x"
    "another processor's run in place of aarch64's|no emulated aarch64 run|baseline_run . aarch64"
  )
  for run in "${RUNS[@]}"; do
    cases+=("no $run run|no report from $run;|rm -r $run")
  done
  local entry
  for entry in "${cases[@]}"; do
    IFS='|' read -r name expect action <<<"$entry"
    rm -rf "$work/set"
    sound_reports "$work/set"
    (cd "$work/set" && eval "$action")
    if verdicts=$(check "$work/set" | grep '^variants: '); then
      if [ "$expect" = pass ]; then
        echo "self-check: the set with $name passes, as it must"
      else
        echo "self-check: the set with $name passed  NOT CAUGHT"
        failed=1
      fi
    elif [ "$expect" = pass ]; then
      echo "self-check: the set with $name failed  WRONGLY"
      failed=1
    elif grep -qF -- "$expect" <<<"$verdicts"; then
      echo "self-check: the set with $name failed, as it must"
    else
      echo "self-check: the set with $name failed, but not on its fault  NOT CAUGHT"
      failed=1
    fi
    # What a sound set leaves aside, once: the sets made wrong leave the same aside.
    if [ "$expect" = pass ]; then
      sed 's/^/    /' <<<"$verdicts"
    else
      grep -v 'left aside$' <<<"$verdicts" | sed 's/^/    /' || true
    fi
  done
  return $failed
}

if [ "${1:-}" = --self-check ]; then
  self_check || { echo "self-check: the check does not decide as it must" >&2 && exit 1; }
  echo "self-check: the sound sets pass and every set made wrong fails on its fault"
  exit 0
fi
check "${1:-build}"
