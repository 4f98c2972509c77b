#!/bin/sh
# Runs a command pinned to one processor: the first that this process may run on, which need not
# be processor 0 (a container or a CI runner may be given others).
set -eu
first=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*\([0-9]*\).*/\1/p' /proc/self/status)
exec taskset -c "$first" "$@"
