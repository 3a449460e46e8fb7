#!/usr/bin/env bash
# System calls (strace -f, counted between the program's markers), heap
# allocations and timings of one LED attribute write and of whole timer and
# netdev requests. Needs root: the program runs in a private mount namespace
# with a tmpfs /sys/class holding the 32 LED directories, so no real LED is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
calls=${CALLS:-1}
bench_build led_bench
bench_workdir

inside() {
  unshare -m sh -ec '
    mount -t tmpfs -o size=1m none /sys/class
    for led in broadband_led broadband_led1 voip0_led voip1_led lte_led internet_led wifi2g_led \
               wifi5g_led dect_led; do
      mkdir -p /sys/class/leds/$led
      for a in trigger brightness delay_on delay_off mode interval device_name; do : >/sys/class/leds/$led/$a; done
    done
    "$@"
  ' sh "$@"
}

count() {
  local op=$1 n=$2
  inside strace -f -qq -o "$work/trace" "$bin" count "$op" "$n" >"$work/out"
  printf '%-8s %s\n    syscalls: %s\n' "$op" "$(cat "$work/out")" "$(syscall_counts "$work/trace")"
}

count attr "$calls"
count timer "$calls"
count netdev "$calls"
inside "$bin" --benchmark_min_time=0.2
