#!/usr/bin/env bash
# A net under speed decisions that no test sees: a few seconds of the comparisons that
# bench/compare.sh makes, on build/dev/ktsr-encrypt, each ending the script with status 1 when
# its median ratio is at least twice what it was measured at. Not a timed test: the bounds are
# loose enough for a loaded, shared machine, and catch only a figure that is clearly wrong, such
# as a cipher that no longer runs on several cores.
#   bash bench/guard.sh            (from the project's root, after the dev build)
#
# Each row runs A and B in turn as `sh -c`, 7 pairs after one warm-up run of each, and takes the
# median of the pairs' wall-time ratios A / B (bench/pairs.sh); inputs are made here, kept in the
# page cache, and removed at exit. About 15 seconds in all, most of it openssl.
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

failed=0
# check NAME BOUND CMD_A CMD_B: one line; failed=1 when the median wall ratio reaches BOUND.
check() {
  local summary
  summary=$(pairs_measure "$pairs" "$3" "$4" | pairs_summary)
  if ! awk -v n="$1" -v b="$2" -v s="$summary" 'BEGIN {
    split(s, f, " ")
    verdict = f[1] < b ? "ok" : "TOO SLOW"
    printf "%-9s wall %.3f (pairs %.3f..%.3f)  cpu %s  bound %.3f  %s\n",
      n, f[1], f[2], f[3], f[4], b, verdict
    exit f[1] < b ? 0 : 1 }'; then
    failed=1
  fi
}

echo "guard: $enc, $pairs pairs, $processors processor(s);" \
  "ratio = median of the pairs' A / B wall time"

# payload: 128 MiB of payload on every processor / openssl enc -bf-ecb -nopad.
# Expected on P processors: 0.32 / P + 0.02; 0.32 is the cipher on one core against openssl's,
# 0.02 the part that does not spread (reading, start-up: some 20 ms beside openssl's 1 s).
# Fitted to medians of 7 pairs on a 15-core x86-64 machine (AMD EPYC) with other builds running
# (load average 5 to 9), the tools held to P processors by taskset -c 0-(P-1): 0.173 at P=2,
# 0.127 at 3, 0.105 at 4, 0.078 at 6, 0.063 at 8, 0.042 to 0.078 at 15.
# The bound is twice that, but never under 0.25: the filter's workers meet at the end of every
# buffer, so each one that a busy core holds up stalls the rest, and at 15 processors the figure
# rose to 0.14 with 13 of them busy and to 0.20 with more work than cores, while openssl's one
# thread hardly notices. A cipher on one core measures 0.31 to 0.39 at any load, over the bound
# from 3 processors on; at 2 (0.34 against 0.36) it is not seen. One on two cores (0.16 to 0.18
# at 15) is not seen either: a bound under it would trip on a machine that is merely full.
if ((processors < 2)); then
  echo "payload   skipped: one processor, so no cipher workers to guard"
elif ! $ssl </dev/null >/dev/null 2>&1; then
  echo "payload   skipped: openssl has no bf-ecb (its legacy provider)"
elif ! "$enc" -v <"$work/payload" 2>&1 >/dev/null | grep -q '1 stream chunk(s) encrypted'; then
  echo "guard: $enc does not take the payload container made here" >&2
  exit 2
else
  bound=$(awk -v p="$processors" 'BEGIN { b = 2 * (0.32 / p + 0.02); print (b > 0.25 ? b : 0.25) }')
  check payload "$bound" "exec $enc <$work/payload >/dev/null" "exec $ssl <$work/payload >/dev/null"
fi

# null: 256 MiB of other data to /dev/null / cat's.
# Measured 1.1 on the quiet 15-core machine and 1.7 to 2.0 (pairs 1.0 to 2.7) while other builds
# ran, the filter's reading and writing threads waiting on busy cores; pinned to one processor
# 1.2. Expected figure taken as the loaded one, 2.0; the bound, twice that, 4.0.
check null 4.0 "exec $enc <$work/other >/dev/null" "exec cat <$work/other >/dev/null"

# pipe: 256 MiB of other data into a pipe to cat / `cat | cat`.
# Measured 0.9 to 1.1 (pairs 0.6 to 1.4) on the same machine, quiet or loaded: the filter widens
# the pipe to 1 MiB where cat | cat writes through 64 KiB. Bound twice the upper figure, 2.2.
# Pipes left at 64 KiB measure 1.2 to 1.3, which this bound does not see: one close enough to
# see it would be tripped by load.
check pipe 2.2 "exec $enc <$work/other | cat >/dev/null" "exec cat <$work/other | cat >/dev/null"

if ((failed)); then
  echo "guard: a ratio is at least twice its expected figure" >&2
  exit 1
fi
echo "guard: all ratios within their bounds"
