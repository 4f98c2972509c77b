#!/bin/sh
# Runs a Windows program under wine, as `wine PROGRAM ARGS...` does, and runs it again, up to
# three times in all, when wine ends with status 1 having written nothing on standard output or
# standard error. With many of its processes at once, about one run in 10^5 ends so before the
# program has started: wine's own failure. The tools never end with 1 in silence (usage goes to
# stderr, a failed self-test to stdout), so such a run was lost, not failed.
#
# To replay a run and to see that it said nothing, standard input is saved to a file first; each
# run reads that file and writes into files (one for both streams when they are one, as with
# 2>&1), which are copied out unchanged once the last run is done. Streams that would not stay
# what they are go to a single run of wine instead: standard input that is no pipe (closed, a
# directory, a socket that is reset, or a file, whose offset the caller shares and a copy would
# move), and standard output or error that is no pipe that someone reads (/dev/full, /dev/null,
# a file with a size limit, a pipe whose reader has gone).
set -u

# Both output streams are pipes with a reader: poll reports an error on one whose reader is
# gone. (Without perl, they are taken for unknown, and wine runs once.)
outputs_read() {
  [ -p /dev/fd/1 ] && [ -p /dev/fd/2 ] && perl -MIO::Poll=POLLOUT,POLLERR -e '
    for my $fd (3, 4) {
      open(my $stream, ">&=", $fd) or exit 1;
      my $poll = IO::Poll->new;
      $poll->mask($stream => POLLOUT);
      $poll->poll(0);
      exit 1 if $poll->events($stream) & POLLERR;
    }' 3>&1 4>&2 2>/dev/null
}

if [ ! -p /dev/fd/0 ] || ! outputs_read; then
  exec wine "$@"
fi

dir=$(mktemp -d) || exit 125
trap 'rm -rf "$dir"' EXIT
cat >"$dir/in" || exit 125
one_stream=false
[ "$(readlink /proc/$$/fd/1)" = "$(readlink /proc/$$/fd/2)" ] && one_stream=true
for _ in 1 2 3; do
  if $one_stream; then
    wine "$@" <"$dir/in" >"$dir/out" 2>&1
  else
    wine "$@" <"$dir/in" >"$dir/out" 2>"$dir/err"
  fi
  status=$?
  [ "$status" -eq 1 ] && [ ! -s "$dir/out" ] && [ ! -s "$dir/err" ] || break
done
cat "$dir/out"
$one_stream || cat "$dir/err" >&2
exit "$status"
