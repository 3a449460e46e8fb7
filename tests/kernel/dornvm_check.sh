#!/bin/bash
# dornvm as a user runs it: a program of their own on the gateway guest; its
# exit status comes back and the final state shows what it did. One boot.
# On the x86-64 guest the program is a shell script from this machine; on
# the MIPS guest (--arch mips) a C daemon cross-built against the library
# installed into a staging tree, as a firmware engineer builds one. A
# second boot runs a program linked against a stage's libsysdorn that tells
# itself apart from the build tree's (on MIPS one more boots the daemon built
# against the musl build's stage, with musl's loader); a program whose libraries cannot be
# found is refused before any boot.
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
    { DESTDIR=$work/stage cmake --install "$BUILD" --prefix /usr && DESTDIR=$work/stage cmake --install "$BUILD" --prefix /usr --component standins; } >/dev/null || { echo "dornvm check: install failed"; exit 1; }
    lib=$(dirname "$(find "$work/stage" -name libsysdorn.so | head -n1)")
    inc=$(dirname "$(find "$work/stage" -name sysdorn.h | head -n1)")
    mips-linux-gnu-gcc -O2 -Wall -Werror -I "$inc" -o "$work/daemon" "$ROOT/tests/kernel/dornvm_daemon.c" \
        -L "$lib" -lsysdorn -Wl,-rpath-link,"$lib"
    check "the daemon builds against the installed library" $?
    want_out="daemon done on mips"
    cc=mips-linux-gnu-gcc
else
    cat >"$work/daemon" <<'SH'
#!/bin/sh
# A client's daemon: records a state and a setting, then ends with 3.
dornctl state set VDSL1 2 || exit 1
dornctl config set primarywan=1 || exit 1
dornctl platform
ip link set dev eth0_2 name lan2 || exit 1
echo "daemon done on $(uname -m)"
exit 3
SH
    chmod +x "$work/daemon"
    want_out="daemon done on x86_64"
    cc=gcc
    inc=$ROOT/include
fi
# The daemon finds its libraries in the stage, as its loader would be told.
# The console's lines end in CR LF.
out=$(LD_LIBRARY_PATH=${lib:-} "$ROOT/scripts/dornvm" --arch "$arch" --build "$BUILD" --limit 300 --html "$work/page.html" \
    -- "$work/daemon" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")
rc=$?
# The page of the run: the panel from the guest's LED class, rendered.
check "the page of the run is written and said where" "$(grep -qx "dornvm: the page of this run is $work/page.html" <<<"$out"; echo $?)"
. "$ROOT/sim/dornsim/browser.sh"
if [[ -z $browser ]]; then
    echo "SKIP dornvm ($arch): the page is not rendered: chromium is not installed (scripts/install-deps.sh)"
else
    dom=$(browser_run --dump-dom "file://$work/page.html")
    check "the page's panel draws the 32 LEDs" "$([[ $(grep -o 'class="led" data-led=' <<<"$dom" | wc -l) == 32 ]]; echo $?)"
    check "the page's panel shows the state's LED blinking at 250 ms" "$(grep -q '<div class="led" data-led="broadband_led" data-state="blink"[^>]*><span class="lamp" data-period="500"></span><span class="name">broadband_led</span><span class="state">blinking 250 ms on / 250 ms off</span>' <<<"$dom"; echo $?)"
    check "the page shows the console with the program's output" "$([[ $dom == *'<pre id="console">'*"$want_out"*'</pre>'* ]]; echo $?)"
    check "the page's summary holds the registry" "$(grep -q '<dt>/tmp/interfaces.txt</dt><dd><pre>VDSL1=2</pre></dd>' <<<"$dom"; echo $?)"
fi
check "the program's exit status comes back (3)" "$([[ $rc == 3 ]]; echo $?)"
check "the program's own output is shown ($want_out)" "$(grep -q "^$want_out" <<<"$out"; echo $?)"
check "the final state holds the recorded state" "$(grep -q '^VDSL1=2' <<<"$out"; echo $?)"
check "the final state holds the setting" "$(grep -q '^primarywan=1' <<<"$out"; echo $?)"
check "the state's LED blinks on the real LED class" "$(grep -q 'broadband_led.*timer' <<<"$out"; echo $?)"
if [[ $arch == mips ]]; then
    check "the daemon sees the gateway's platform (1)" "$(grep -qx 'daemon platform 1' <<<"$out"; echo $?)"
else
    check "the guest's dornctl names the gateway's platform (1 VARNOK)" "$(grep -qx '1 VARNOK' <<<"$out"; echo $?)"
fi
# The ports by ifindex: lo first, then eth0_1..eth0_4, eth1 in the order
# /init made them (each one's veth peer beside it); on x86-64 the daemon
# renamed eth0_2, which keeps its place.
nets=$(sed -n '/^--- network devices (ifindex name)$/{n;p;}' <<<"$out")
ports="eth0_1 eth0_2 eth0_3 eth0_4 eth1"
[[ $arch == x86_64 ]] && ports="eth0_1 lan2 eth0_3 eth0_4 eth1"
check "the network devices are listed by ifindex, in port order ($nets)" "$(awk -v want="$ports" -F', ' '
    { n = split(want, w, " "); k = 1; last = 0
      for (i = 1; i <= NF; i++) { split($i, f, " "); if (f[1] + 0 <= last) exit 1; last = f[1] + 0
                                  if (k <= n && f[2] == w[k]) k++ }
      exit !(NF >= 11 && $1 == "1 lo" && k == n + 1) }' <<<"$nets"; echo $?)"
[[ $arch == x86_64 ]] &&
    check "the renamed port is listed by its new name only" \
        "$(grep -Eq '(^|, )[0-9]+ eth0_2(,|$)' <<<"$nets"; [[ $? == 1 ]]; echo $?)"

# On MIPS the same daemon against the musl build's stage, built with musl's
# wrapper: dornvm copies in musl's loader and the stage's libraries and runs
# it through that loader, in the guest of the glibc build.
if [[ $arch == mips ]]; then
    mbuild=$ROOT/out/mips-musl-lane
    if [[ ! -x $mbuild/tools/dornctl/dornctl ]]; then
        cmake -S "$ROOT" -B "$mbuild" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mips-linux-musl.cmake" -DBUILD_TESTING=OFF >/dev/null &&
            cmake --build "$mbuild" -j8 >/dev/null || { echo "dornvm check: musl build failed"; exit 1; }
    fi
    musl=$("$ROOT/tests/kernel/mips/musl.sh") || { echo "dornvm check: no musl for MIPS"; exit 1; }
    { DESTDIR=$work/mstage cmake --install "$mbuild" --prefix /usr && DESTDIR=$work/mstage cmake --install "$mbuild" --prefix /usr --component standins; } >/dev/null || { echo "dornvm check: musl install failed"; exit 1; }
    mlib=$(dirname "$(find "$work/mstage" -name libsysdorn.so | head -n1)")
    "$musl/bin/musl-gcc" -O2 -Wall -Werror -I "$inc" -o "$work/mdaemon" "$ROOT/tests/kernel/dornvm_daemon.c" \
        -L "$mlib" -lsysdorn -Wl,-rpath-link,"$mlib"
    check "musl: the daemon builds against the musl build's installed library" $?
    mout=$(LD_LIBRARY_PATH=$mlib "$ROOT/scripts/dornvm" --arch mips --build "$BUILD" --limit 300 -- "$work/mdaemon" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")
    mrc=$?
    check "musl: the daemon runs through musl's loader" \
        "$(grep -q 'running: /lib/ld-musl-mips.so.1 --library-path /user/lib /user/bin/mdaemon' <<<"$mout"; echo $?)"
    check "musl: the daemon's exit status comes back (3)" "$([[ $mrc == 3 ]]; echo $?)"
    check "musl: the daemon ran to its end on the gateway (platform 1)" \
        "$(grep -qx 'daemon platform 1' <<<"$mout" && grep -q '^daemon done on mips' <<<"$mout"; echo $?)"
    check "musl: the final state holds the recorded state and the setting" \
        "$(grep -q '^VDSL1=2' <<<"$mout" && grep -q '^primarywan=1' <<<"$mout"; echo $?)"
fi

# A stage whose libsysdorn answers 77; the program linked against it must
# get that one in the guest, while the guest's dornctl keeps the build's.
st=$work/stage77/usr/lib
mkdir -p "$st" "$work/gone"
$cc -O2 -shared -fPIC -Wl,-soname,libsysdorn.so.1 -o "$st/libsysdorn.so.1" "$ROOT/tests/kernel/dornvm_stage_lib.c" &&
    ln -s libsysdorn.so.1 "$st/libsysdorn.so" &&
    $cc -O2 -Wall -Werror -I "$inc" -o "$work/linked" "$ROOT/tests/kernel/dornvm_linked.c" -L "$st" -lsysdorn
check "a program builds against the stage's libsysdorn" $?
lout=$(LD_LIBRARY_PATH=$st "$ROOT/scripts/dornvm" --arch "$arch" --build "$BUILD" --limit 300 -- "$work/linked" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")
lrc=$?
check "the linked program runs to its end (status 4)" "$([[ $lrc == 4 ]]; echo $?)"
check "the program gets the stage's libsysdorn, not the build tree's (linked platform 77)" \
    "$(grep -qx 'linked platform 77' <<<"$lout"; echo $?)"
check "the guest's dornctl keeps the build's library (1 VARNOK)" "$(grep -qx '1 VARNOK' <<<"$lout"; echo $?)"

# Libraries nobody can find: refused before boot, with their names.
for n in 1 2; do
    $cc -shared -fPIC -Wl,-soname,libdornvm_gone$n.so.1 -o "$work/gone/libdornvm_gone$n.so" "$ROOT/tests/kernel/dornvm_stage_lib.c"
done
$cc -O2 -I "$inc" -o "$work/gone/prog" "$ROOT/tests/kernel/dornvm_linked.c" -Wl,--no-as-needed \
    -L "$work/gone" -ldornvm_gone1 -ldornvm_gone2
rm -f "$work"/gone/*.so
gout=$(LD_LIBRARY_PATH= "$ROOT/scripts/dornvm" --arch "$arch" --build "$BUILD" --limit 60 -- "$work/gone/prog" 2>&1)
grc=$?
check "missing libraries: exit status 2" "$([[ $grc == 2 ]]; echo $?)"
check "missing libraries: both named ($(head -n1 <<<"$gout"))" \
    "$(grep -q 'not found: .*libdornvm_gone1\.so\.1.*libdornvm_gone2\.so\.1' <<<"$gout"; echo $?)"
check "missing libraries: no boot" "$(grep -q 'dornvm: Linux' <<<"$gout"; [[ $? == 1 ]]; echo $?)"
if [[ $fail != 0 ]]; then printf '%s\n' "$out" | tail -40; printf '%s\n' "${mout:-}" | tail -20; printf '%s\n' "$lout" | tail -20; fi
echo "$pass passed, $fail failed"
[[ $fail == 0 ]]
