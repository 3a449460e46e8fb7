#!/bin/bash
# dornvm as a user runs it: a program of their own on the gateway guest; its
# exit status comes back and the final state shows what it did. One boot.
# On the x86-64 guest the program is a shell script from this machine; on
# the MIPS guest (--arch mips) a C daemon cross-built against the library
# installed into a staging tree, as a firmware engineer builds one.
#   dornvm_check.sh [BUILD_DIR] [--arch x86_64|mips]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD="" arch=x86_64
while [[ $# -gt 0 ]]; do
    case $1 in
    --arch) [[ ${2:-} == x86_64 || ${2:-} == mips ]] || { echo "dornvm check: --arch x86_64|mips" >&2; exit 2; }
            arch=$2; shift ;;
    -*) echo "dornvm check: unknown option $1" >&2; exit 2 ;;
    *) [[ -z $BUILD ]] || { echo "dornvm check: one build directory only" >&2; exit 2; }; BUILD=$1 ;;
    esac
    shift
done
if [[ $arch == mips ]]; then qemu=qemu-system-mips BUILD=${BUILD:-$ROOT/out/mips-lane}
else qemu=qemu-system-x86_64 BUILD=${BUILD:-$ROOT/out/native}; fi
if ! command -v $qemu >/dev/null || ! $qemu -version >/dev/null 2>&1; then
    echo "dornvm check: SKIPPED: $qemu cannot run here"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pass=0 fail=0
check() {  # NAME CONDITION-RESULT
    if [[ $2 == 0 ]]; then echo "ok   dornvm ($arch): $1"; pass=$((pass + 1))
    else echo "FAIL dornvm ($arch): $1"; fail=$((fail + 1)); fi
}
if [[ $arch == mips ]]; then
    if [[ ! -x $BUILD/tools/dornctl/dornctl ]]; then
        cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mips-linux-gnu.cmake" -DBUILD_TESTING=OFF >/dev/null &&
            cmake --build "$BUILD" -j8 >/dev/null || { echo "dornvm check: build failed"; exit 1; }
    fi
    DESTDIR=$work/stage cmake --install "$BUILD" --prefix /usr >/dev/null || { echo "dornvm check: install failed"; exit 1; }
    lib=$(dirname "$(find "$work/stage" -name libsysdorn.so | head -n1)")
    inc=$(dirname "$(find "$work/stage" -name sysdorn.h | head -n1)")
    mips-linux-gnu-gcc -O2 -Wall -Werror -I "$inc" -o "$work/daemon" "$ROOT/tests/kernel/dornvm_daemon.c" \
        -L "$lib" -lsysdorn -Wl,-rpath-link,"$lib"
    check "the daemon builds against the installed library" $?
    want_out="daemon done on mips"
else
    cat >"$work/daemon" <<'SH'
#!/bin/sh
# A client's daemon: records a state and a setting, then ends with 3.
dornctl state set VDSL1 2 || exit 1
dornctl config set primarywan=1 || exit 1
echo "daemon done on $(uname -m)"
exit 3
SH
    chmod +x "$work/daemon"
    want_out="daemon done on x86_64"
fi
out=$("$ROOT/scripts/dornvm" --arch "$arch" --build "$BUILD" --limit 300 -- "$work/daemon" 2>&1)
rc=$?
check "the program's exit status comes back (3)" "$([[ $rc == 3 ]]; echo $?)"
check "the program's own output is shown ($want_out)" "$(grep -q "^$want_out" <<<"$out"; echo $?)"
check "the final state holds the recorded state" "$(grep -q '^VDSL1=2' <<<"$out"; echo $?)"
check "the final state holds the setting" "$(grep -q '^primarywan=1' <<<"$out"; echo $?)"
check "the state's LED blinks on the real LED class" "$(grep -q 'broadband_led.*timer' <<<"$out"; echo $?)"
if [[ $fail != 0 ]]; then printf '%s\n' "$out" | tail -40; fi
echo "$pass passed, $fail failed"
[[ $fail == 0 ]]
