#!/usr/bin/env bash
# Builds and passes every test, warnings as errors throughout:
#   - the whole native suite: the default (size) build, gcc Release, clang Release;
#   - the same suite under AddressSanitizer and UndefinedBehaviorSanitizer;
#   - the fuzz targets and the soak;
#   - the library alone (tests off) as integrators build it: Debug,
#     RelWithDebInfo, a Buildroot-like and an OpenWrt-like MIPS line;
#   - the 32-bit big-endian MIPS cross build with the whole suite under
#     qemu-mips: the default build, and Release with _FORTIFY_SOURCE=2 and
#     64-bit time_t and file offsets;
#   - the musl lane, the consumer tests from a DESTDIR stage and the ABI check;
#   - the guest lanes, side by side with the builds (each one boots guests of
#     its own and shares nothing with the others): the real x86-64 kernel and
#     dornvm, the big-endian MIPS32 kernel with busybox (the glibc and the
#     musl build, a guest each) and dornvm on it, and the power cuts on UBIFS.
# Each lane's time is printed; the guest lanes' output comes at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
export JOBS=$jobs
t0=$SECONDS
lane_start=$SECONDS
# The lanes in the foreground, each numbered as it starts ("== [3/16] ..."),
# counted from the suite, library and lane lines below ("lane done" ends them).
lanes=$(( $(grep -cE '^(CC=clang CXX=clang\+\+ )?(suite|library|lane) ' "$0") - 1 )) lane_no=0
lane() {  # NAME: prints the lane's name and how long the previous one took
  [ -n "${lane_name:-}" ] && echo "   ($lane_name: $((SECONDS - lane_start)) s)"
  lane_name=$1
  lane_start=$SECONDS
  if [ "$1" = done ]; then echo "== done"; return; fi
  lane_no=$((lane_no + 1))
  echo "== [$lane_no/$lanes] $1"
}
configure() {  # NAME CMAKE-ARGS...
  local name=$1; shift
  cmake -S . -B "out/$name" -DDORN_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
  cmake --build "out/$name" -j"$jobs"
}
suite() {  # NAME CMAKE-ARGS...: build and the whole suite
  lane "$1"
  configure "$@"
  ctest --test-dir "out/$1" -j"$jobs" --output-on-failure
}
library() {  # NAME CMAKE-ARGS...: build with tests off
  lane "$1"
  configure "$1" -DBUILD_TESTING=OFF "${@:2}"
}

# A guest lane in the background: its output in out/lanes/NAME.log, its
# status and time in out/lanes/NAME.status, shown by collect at the end.
mkdir -p out/lanes
background=()
in_background() {  # NAME COMMAND...
  local name=$1; shift
  background+=("$name")
  rm -f "out/lanes/$name.status"
  ( start=$SECONDS; rc=0; "$@" >"out/lanes/$name.log" 2>&1 </dev/null || rc=$?
    echo "$rc $((SECONDS - start))" >"out/lanes/$name.status" ) &
  echo "== $name: started in the background (out/lanes/$name.log)"
}
collect() {  # waits for every background lane; fails when any failed
  wait
  local name rc secs failed=0 passed=0
  for name in "${background[@]}"; do
    read -r rc secs <"out/lanes/$name.status" || { rc=1; secs=?; }
    echo "== $name (background, $secs s): exit status $rc"
    if [ "$rc" -eq 0 ]; then
      tail -n 40 "out/lanes/$name.log"; passed=$((passed + 1))
    else
      cat "out/lanes/$name.log"; failed=$((failed + 1))
    fi
  done
  echo "lanes: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

mips=-DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
fortify64="-D_FORTIFY_SOURCE=2 -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64"

# The MIPS guest lane (both C libraries' builds) and the power-cut lane build
# what they need themselves.
in_background "mips kernel" bash -c 'scripts/mips-lane.sh && tests/kernel/dornvm_check.sh --arch mips'
# Guests of the power-cut lane: half the cores (at most 6), the builds have the rest.
pc_jobs=$(( $(nproc) / 2 )); [ "$pc_jobs" -gt 6 ] && pc_jobs=6; [ "$pc_jobs" -lt 1 ] && pc_jobs=1
in_background "power cuts" scripts/powercut-lane.sh --jobs "$pc_jobs"

suite native
# The x86-64 guest runs the native build just made.
in_background "real kernel" bash -c 'scripts/kernel-lane.sh out/native && tests/kernel/dornvm_check.sh out/native'
suite gcc-release -DCMAKE_BUILD_TYPE=Release
CC=clang CXX=clang++ suite clang-release -DCMAKE_BUILD_TYPE=Release
suite sanitize -DDORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

# The readers of outside text under libFuzzer (30 s each, all at once) and the
# 100,000-call soak; FUZZ_SECONDS=N scripts/fuzz.sh runs longer.
lane "fuzz and soak"
FUZZ_SECONDS=${FUZZ_SECONDS:-30} scripts/fuzz.sh

library debug -DCMAKE_BUILD_TYPE=Debug
library relwithdebinfo -DCMAKE_BUILD_TYPE=RelWithDebInfo
# As Buildroot's cmake-package infrastructure configures a package.
library buildroot $mips -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_SHARED_LIBS=ON \
  -DCMAKE_COLOR_MAKEFILE=OFF -DBUILD_DOC=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTS=OFF \
  "-DCMAKE_C_FLAGS=-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Os -g0 -D_FORTIFY_SOURCE=1" \
  "-DCMAKE_CXX_FLAGS=-D_LARGEFILE_SOURCE -D_LARGEFILE64_SOURCE -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Os -g0 -D_FORTIFY_SOURCE=1"
# As OpenWrt's cmake.mk does: its own optimisation in CFLAGS, Release's reduced
# to -DNDEBUG, hardening flags, no rpath.
openwrt_cflags="-Os -pipe -mno-branch-likely -mips32r2 -mtune=24kc -fno-caller-saves -fno-plt -Wformat -Werror=format-security -fstack-protector -D_FORTIFY_SOURCE=1 -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64"
library openwrt $mips -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_RPATH=TRUE \
  -DCMAKE_C_FLAGS_RELEASE=-DNDEBUG -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  "-DCMAKE_C_FLAGS=$openwrt_cflags" "-DCMAKE_CXX_FLAGS=$openwrt_cflags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,now -Wl,-z,relro" "-DCMAKE_SHARED_LINKER_FLAGS=-Wl,-z,now -Wl,-z,relro"

suite mips $mips
lane "dornsim, MIPS program"
bash sim/dornsim/mips_check.sh out/native/sim/dornsim out/mips
suite mips-fortify-time64 $mips -DCMAKE_BUILD_TYPE=Release "-DCMAKE_C_FLAGS=$fortify64" "-DCMAKE_CXX_FLAGS=$fortify64"

lane musl
scripts/musl-lane.sh
lane consumer
scripts/consumer-test.sh
lane abi
scripts/abi-check.sh
lane "guest lanes"
collect
lane done
echo "scripts/test.sh: $((SECONDS - t0)) s in all"
