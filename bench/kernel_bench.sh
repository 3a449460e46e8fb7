#!/usr/bin/env bash
# Figures of the real-kernel lane (not a timed test): qemu start to the
# guest's /init, whole-lane wall time on every core and on two
# (taskset -c 0,1), the initramfs size, the accelerator, and what the guest
# measures itself (tests/kernel/guest/figures.sh): CPU time of a bring-up
# beyond its pauses, system calls of one LED attribute write, of one
# offload request and of a registry update, and the cost of a registry update.
#   bench/kernel_bench.sh [BUILD_DIR]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-out/native}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

lane() {  # lane LABEL LANE_OPTIONS [taskset args...]
    local label=$1 opts=$2 t0 t1
    shift 2
    t0=$(date +%s.%N)
    "$@" tests/kernel/lane.sh "$build" $opts >"$log" 2>&1
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" -v l="$label" 'BEGIN { printf "lane wall time (%s): %.1f s\n", l, b - a }'
    sed -n 's/^kernel lane: /  /p; s/^#    prepare/  prepare/p; /passed, .* failed$/s/^/  /p' "$log"
}
lane "$(nproc) cores" ""
lane "2 cores, taskset -c 0,1" "" taskset -c 0,1
lane "$(nproc) cores, with the guest's figures" --figures
sed -n 's/^#    INFO figure /  guest: /p' "$log"
for f in out/kernel/kvm-probe-*; do
    [[ -f $f ]] && echo "KVM probe ($(basename "$f")): $(cat "$f") is the accelerator used"
done
