#!/usr/bin/env bash
# Figures of the MIPS lane (not a timed test), beside the x86-64 guest's:
# qemu start to /init, the lane's wall time (warm cache, on every core and
# on two), the guest's own time, the bring-up's wall and CPU time, and the
# cost of one call inside a process on the emulated 24Kf against the same
# call on the x86-64 guest: an LED attribute write, a registry update,
# SysSet and an offload request; and the system calls of each, from strace
# in the guests. The x86-64 guest runs under KVM only where a KVM guest
# boots (tests/kernel/common.sh's probe); the header says which.
# --cold also builds the MIPS cache from nothing, in a
# temporary cache root (removed after), on every core and on two.
#   bench/mips_kernel_bench.sh [--cold] [MIPS_BUILD_DIR [X86_BUILD_DIR]]
set -uo pipefail
cd "$(dirname "$0")/.."
cold=0
[[ ${1:-} == --cold ]] && { cold=1; shift; }
mips_build=${1:-out/mips-lane}
x86_build=${2:-out/native}
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run() {  # run NAME COMMAND...: the command's output into $logs/NAME, its wall time into $logs/NAME.wall
    local name=$1 t0 t1
    shift
    t0=$(date +%s.%N)
    "$@" >"$logs/$name" 2>&1
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f\n", b - a }' >"$logs/$name.wall"
    echo "  $name: $(cat "$logs/$name.wall") s, $(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$logs/$name" || echo 'no result')" >&2
}
cores=$(nproc)
echo "running the lanes (one at a time) ..." >&2
scripts/mips-lane.sh "$mips_build" >/dev/null 2>&1  # warms the cache and the build
run mips scripts/mips-lane.sh "$mips_build" --figures
run mips2 taskset -c 0,1 scripts/mips-lane.sh "$mips_build"
run x86 tests/kernel/lane.sh "$x86_build" --figures
if [[ $cold == 1 ]]; then
    for c in all two; do
        croot=$(mktemp -d /var/cache/sysdorn/bench.XXXXXX)
        if [[ $c == all ]]; then run "mips-cold-$c" env DORN_MIPS_CACHE="$croot" scripts/mips-lane.sh "$mips_build"
        else run "mips-cold-$c" env DORN_MIPS_CACHE="$croot" taskset -c 0,1 scripts/mips-lane.sh "$mips_build"; fi
        cp "$croot"/mips-*/build-times "$logs/mips-cold-$c.times" 2>/dev/null
        rm -rf "$croot"
    done
fi

# fig LOG NAME FIELD: a field of the guest's "INFO figure NAME ..." line.
fig() { sed -n "s/^#    INFO figure $2 //p" "$logs/$1" | head -n1 | awk -v f="$3" '{ print $f }'; }
call() { sed -n "s/^#    INFO figure call $2 //p" "$logs/$1" | head -n1 | awk -v f="$3" '{ print $f }'; }
timing() {  # timing LOG prepare|guest|init
    sed -n 's/^#    prepare \([0-9.]*\) s, guest \([0-9.]*\) s (qemu start to \/init \([0-9.?]*\) s)$/\1 \2 \3/p' "$logs/$1" |
        awk -v w="$2" '{ print w == "prepare" ? $1 : w == "guest" ? $2 : $3 }'
}
cpu() {  # cpu LOG: user+sys of the bring-up
    sed -n 's/^#    INFO figure bringup_time //p' "$logs/$1" | awk '{ printf "%.2f", $4 + $6 }'
}
row() {  # row LABEL X86 MIPS
    awk -v l="$1" -v x="$2" -v m="$3" 'BEGIN {
        r = (x + 0 > 0 && m + 0 > 0) ? sprintf("%.1fx", m / x) : "-"
        printf "| %-44s | %12s | %12s | %8s |\n", l, x == "" ? "-" : x, m == "" ? "-" : m, r }'
}
echo
acc=$(sed -n 's/.*accelerator \([a-z]*\).*/\1/p' "$logs/x86" | head -n1)
echo "| figure | x86-64 guest (${acc:-?}) | MIPS 24Kf (tcg) | MIPS / x86 |"
echo "|---|---|---|---|"
row "qemu start to /init (s)" "$(timing x86 init)" "$(timing mips init)"
row "lane wall, warm, $cores cores (s)" "$(cat "$logs/x86.wall")" "$(cat "$logs/mips.wall")"
row "  of it the guest (s)" "$(timing x86 guest)" "$(timing mips guest)"
row "lane wall, warm, 2 cores (s)" "" "$(cat "$logs/mips2.wall")"
row "bring-up wall, dornctl init (s)" "$(fig x86 bringup_time 2)" "$(fig mips bringup_time 2)"
row "bring-up CPU, user+sys (s)" "$(cpu x86)" "$(cpu mips)"
row "second bring-up wall (s)" "$(fig x86 bringup_again_time 2)" "$(fig mips bringup_again_time 2)"
row "LED attribute write (us/call)" "$(call x86 led-attr 2)" "$(call mips led-attr 2)"
row "  CPU (us/call)" "$(call x86 led-attr 3)" "$(call mips led-attr 3)"
row "registry update, DORN_InterfaceSetState (us)" "$(call x86 registry 2)" "$(call mips registry 2)"
row "  CPU (us/call)" "$(call x86 registry 3)" "$(call mips registry 3)"
row "SysSet (us/call)" "$(call x86 sysset 2)" "$(call mips sysset 2)"
row "  CPU (us/call)" "$(call x86 sysset 3)" "$(call mips sysset 3)"
row "offload request, OFLEnHook (us/call)" "$(call x86 ofl-request 2)" "$(call mips ofl-request 2)"
row "  CPU (us/call)" "$(call x86 ofl-request 3)" "$(call mips ofl-request 3)"
row "registry update, dornctl process (ms)" "$(fig x86 registry_update_per_call_ms 1)" "$(fig mips registry_update_per_call_ms 1)"
row "dornctl platform, whole process (ms)" "$(fig x86 dornctl_platform_per_call_ms 1)" "$(fig mips dornctl_platform_per_call_ms 1)"
row "system calls: LED attribute write" "$(fig x86 led_attr_syscalls 1)" "$(fig mips led_attr_syscalls 1)"
row "system calls: registry update (its files)" "$(fig x86 registry_update_syscalls 1)" "$(fig mips registry_update_syscalls 1)"
row "system calls: SysSet (its files)" "$(fig x86 sysset_syscalls 1)" "$(fig mips sysset_syscalls 1)"
row "system calls: offload request" "$(fig x86 ofl_request_syscalls 1)" "$(fig mips ofl_request_syscalls 1)"
row "system calls: dornctl state set, whole" "$(fig x86 registry_update_process_syscalls 1)" "$(fig mips registry_update_process_syscalls 1)"
if [[ $cold == 1 ]]; then
    row "lane wall, cold cache, $cores cores (s)" "" "$(cat "$logs/mips-cold-all.wall")"
    row "lane wall, cold cache, 2 cores (s)" "" "$(cat "$logs/mips-cold-two.wall")"
    for c in all two; do
        [[ -f $logs/mips-cold-$c.times ]] && echo "cold build steps ($c cores): $(paste -sd, "$logs/mips-cold-$c.times" | sed 's/,/, /g')"
    done
fi
echo
echo "system calls of each (from strace in the guests):"
for f in led_attr_syscalls registry_update_syscalls sysset_syscalls ofl_request_syscalls; do
    echo "  $f: x86-64 $(sed -n "s/^#    INFO figure $f //p" "$logs/x86" | head -n1)"
    echo "  $f: mips   $(sed -n "s/^#    INFO figure $f //p" "$logs/mips" | head -n1)"
done
key=$(tests/kernel/mips/build.sh --key | head -n1)
echo "MIPS cache: /var/cache/sysdorn/mips-$key, $(du -sh "/var/cache/sysdorn/mips-$key" 2>/dev/null | cut -f1)"
