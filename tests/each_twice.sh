#!/bin/sh
# Runs every test of a GoogleTest program twice over in one process, each on its own, and then
# the whole program once in a shuffled order: a test that leans on state an earlier test or its
# own earlier run left behind fails here.
#   tests/each_twice.sh [EMULATOR ...] PROGRAM
set -eu
names=$("$@" --gtest_list_tests | awk '
  /^[^ ]/ { suite = $1; next }
  /^  / { print suite $1 }')
[ -n "$names" ] || { echo "each_twice: no tests listed" >&2; exit 1; }
failed=0
for name in $names; do
  if ! "$@" --gtest_filter="$name" --gtest_repeat=2 --gtest_brief=1 >/dev/null 2>&1; then
    echo "each_twice: $name fails when run twice" >&2
    failed=1
  fi
done
"$@" --gtest_shuffle --gtest_brief=1 || failed=1
exit $failed
