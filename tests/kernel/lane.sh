#!/bin/bash
# The real-kernel lane: one guest runs every check of
# tests/kernel/guest/checks.sh; each verdict becomes one test result here.
# The x86-64 guest boots Debian's kernel; --arch mips boots the malta kernel
# with busybox as the userland (scripts/mips-lane.sh).
#   lane.sh [BUILD_DIR] [--arch x86_64|mips] [--figures] [--limit SECONDS]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
usage() { echo "usage: lane.sh [BUILD_DIR] [--arch x86_64|mips] [--figures] [--limit SECONDS]" >&2; exit 2; }
BUILD="" arch=x86_64 figures=0 limit=""
while [[ $# -gt 0 ]]; do
    case $1 in
    --arch) [[ $# -ge 2 ]] || usage; arch=$2; shift ;;
    --figures) figures=1 ;;
    --limit) [[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || usage; limit=$2; shift ;;
    -*) echo "lane.sh: unknown option $1" >&2; usage ;;
    *) [[ -z $BUILD ]] || { echo "lane.sh: one build directory only (got $BUILD and $1)" >&2; usage; }
       BUILD=$1 ;;
    esac
    shift
done
case $arch in
x86_64) name="kernel lane" qemu=qemu-system-x86_64 pkg=qemu-system-x86 deps=tests/kernel/deps.sh
        BUILD=${BUILD:-$ROOT/out/native} cmake_args=() ;;
mips)   name="mips lane" qemu=qemu-system-mips pkg=qemu-system-mips deps=tests/kernel/mips/deps.sh
        BUILD=${BUILD:-$ROOT/out/mips-lane}
        cmake_args=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mips-linux-gnu.cmake" -DBUILD_TESTING=OFF) ;;
*) echo "lane.sh: unknown arch $arch" >&2; usage ;;
esac
# The MIPS guest runs under TCG, many times slower than the x86-64 one under KVM.
limit=${limit:-${DORN_LANE_LIMIT:-$([[ $arch == mips ]] && echo 900 || echo 480)}}
export DORN_ARCH=$arch
. "$ROOT/tests/kernel/common.sh"
"$ROOT/$deps" || { echo "$name: $deps failed: the lane's packages are not all there"; exit 1; }

if ! command -v $qemu >/dev/null || ! $qemu -version >/dev/null 2>&1; then
    echo "$name: SKIPPED: $qemu cannot run here (install $pkg)"
    exit 0
fi
if [[ ! -x $BUILD/tools/dornctl/dornctl ]]; then
    cmake -S "$ROOT" -B "$BUILD" ${cmake_args[@]+"${cmake_args[@]}"} >/dev/null && cmake --build "$BUILD" -j8 >/dev/null ||
        { echo "$name: build failed"; exit 1; }
fi
BUILD=$(cd "$BUILD" && pwd)
mkdir -p "$KDIR"
t0=$(date +%s.%N)
kernel_prepare || { echo "$name: cannot fetch or build the kernel side"; exit 1; }
initrd=$KDIR/lane.cpio.gz
initramfs_build "$initrd" || { echo "$name: initramfs build failed"; exit 1; }
choose_accel "$initrd"
console=$KDIR/lane-console.log results=$KDIR/lane-results.log
echo "$name: Linux $RELEASE ($arch), accelerator $ACCEL, initramfs $(stat -c %s "$initrd") bytes"
extra=""
[[ $figures == 1 ]] && extra="dorn.figures=1"
t1=$(date +%s.%N)
boot_guest "$initrd" "file:$console" "$results" "$limit" lane "$extra"
qrc=$?
t2=$(date +%s.%N)

passed=0 failed=0 again_passed=0 again_failed=0
while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
    PASS\ *) passed=$((passed + 1)); echo "ok   ${line#PASS }" ;;
    FAIL\ *) failed=$((failed + 1)); echo "FAIL ${line#FAIL }" ;;
    INFO\ *|BOOT\ *|READY\ *) echo "#    $line" ;;
    esac
    case $line in
    "PASS init again: "*) again_passed=$((again_passed + 1)) ;;
    "FAIL init again: "*) again_failed=$((again_failed + 1)) ;;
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
# The repeated bring-up's checks, counted apart as well (they are in the totals).
echo "#    of them the repeated bring-up (init again): $again_passed passed, $again_failed failed"
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
