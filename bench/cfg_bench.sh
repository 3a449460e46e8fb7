#!/usr/bin/env bash
# System calls (strace -f, counted between the program's markers) and heap
# allocations (the program's own malloc counter) of SysSet, SysGet,
# stats_counter and get_hw_platform, first and cached call.
# Needs root: each run gets a private mount namespace with a tmpfs /opt and a
# tmpfs /dev (size=1m each), the latter holding /dev/kvoevent (a character device that refuses the
# request, so the counter read makes the same calls it makes on the gateway)
# and a gateway /proc/cpuinfo, so no real path is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
calls=${CALLS:-1}
bench_build cfg_bench
bench_workdir
{
  echo "system type		: VARNOK SoC"
  for i in $(seq 1 30); do echo "field $i	: value"; done
} >"$work/cpuinfo"

run() {
  local op=$1 n=$2
  unshare -m sh -ec '
    mount -t tmpfs -o size=1m none /opt; mkdir -p /opt/osmira/config
    mount --bind "$1/cpuinfo" /proc/cpuinfo
    mount -t tmpfs -o size=1m none /dev; mknod /dev/null c 1 3; mknod /dev/kvoevent c 1 3; chmod 666 /dev/null /dev/kvoevent
    strace -f -qq -o "$1/trace" "$2" "$3" "$4" >"$1/out"
  ' sh "$work" "$bin" "$op" "$n"
  printf '%-16s %s\n    syscalls: %s\n' "$op" "$(cat "$work/out")" "$(syscall_counts "$work/trace")"
}

run sysset "$calls"
run sysget "$calls"
run stats "$calls"
run platform-first 1
run platform-cached "$calls"
