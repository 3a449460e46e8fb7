#!/bin/bash
# The real-kernel lane: one Debian kernel guest runs every check of
# tests/kernel/guest/checks.sh; each verdict becomes one test result here.
#   lane.sh [BUILD_DIR] [--figures] [--limit SECONDS]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$ROOT/out/native
figures=0 limit=${DORN_LANE_LIMIT:-480}
while [[ $# -gt 0 ]]; do
    case $1 in
    --figures) figures=1 ;;
    --limit) limit=$2; shift ;;
    *) BUILD=$(cd "$1" && pwd) ;;
    esac
    shift
done
. "$ROOT/tests/kernel/common.sh"
"$ROOT/tests/kernel/deps.sh" || true

if ! command -v qemu-system-x86_64 >/dev/null || ! qemu-system-x86_64 -version >/dev/null 2>&1; then
    echo "kernel lane: SKIPPED: qemu-system-x86_64 cannot run here (install qemu-system-x86)"
    exit 0
fi
if [[ ! -x $BUILD/tools/dornctl/dornctl ]]; then
    cmake -S "$ROOT" -B "$BUILD" >/dev/null && cmake --build "$BUILD" -j8 >/dev/null || { echo "kernel lane: build failed"; exit 1; }
fi
mkdir -p "$KDIR"
t0=$(date +%s.%N)
kernel_prepare || { echo "kernel lane: cannot fetch or build the kernel side"; exit 1; }
initrd=$KDIR/lane.cpio.gz
initramfs_build "$initrd" || { echo "kernel lane: initramfs build failed"; exit 1; }
choose_accel "$initrd"
console=$KDIR/lane-console.log results=$KDIR/lane-results.log
echo "kernel lane: Linux $RELEASE, accelerator $ACCEL, initramfs $(stat -c %s "$initrd") bytes"
extra=""
[[ $figures == 1 ]] && extra="dorn.figures=1"
t1=$(date +%s.%N)
boot_guest "$initrd" "file:$console" "$results" "$limit" lane "$extra"
qrc=$?
t2=$(date +%s.%N)

passed=0 failed=0
while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
    PASS\ *) passed=$((passed + 1)); echo "ok   ${line#PASS }" ;;
    FAIL\ *) failed=$((failed + 1)); echo "FAIL ${line#FAIL }" ;;
    INFO\ *|BOOT\ *|READY\ *) echo "#    $line" ;;
    esac
done <"$results"
if ! grep -q '^END' "$results"; then
    failed=$((failed + 1))
    if [[ $qrc == 124 || $qrc == 137 ]]; then
        echo "FAIL guest: killed after ${limit}s without finishing"
    else
        echo "FAIL guest: stopped before the checks finished (qemu status $qrc)"
    fi
    echo "# last console lines:"
    tail -n 30 "$console" | sed 's/^/#    /'
fi
awk -v a="$t0" -v b="$t1" -v c="$t2" -v i="${BOOT_TO_INIT:-?}" \
    'BEGIN { printf "#    prepare %.1f s, guest %.1f s (qemu start to /init %s s)\n", b - a, c - b, i }'
if [[ ! -f $ROOT/tests/led_scenarios.txt ]]; then
    echo "#    LED scenario table tests/led_scenarios.txt not in this tree: its rows did not run"
fi
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
