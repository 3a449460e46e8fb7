#!/usr/bin/env bash
# Consumer tests: libsysdorn installed into a DESTDIR stage as a firmware
# build does it (Release, tests off, prefix /usr); then a C99 daemon
# (tests/consumer/daemon.c) is built from the stage twice, with pkg-config's
# flags only and with find_package(sysdorn), linked by GNU ld, and run:
# natively or under qemu-mips, and on the simulated gateway under the native
# stage's own dornsim, which for a MIPS daemon finds the MIPS stage's shim.
#
#   scripts/consumer-test.sh [CASE]...      default: all five, in this order
#
#   native         shared libraries, the default library directory
#   mips           shared, for MIPS, with an absolute CMAKE_INSTALL_LIBDIR=/usr/lib/mips32
#   native-static  static libraries (BUILD_SHARED_LIBS=OFF): pkg-config --static
#   mips-static    static, for MIPS (DORN_STATIC=ON)
#   platform       shared, against a platform's own libvekt and libkelda
#                  (DORN_PLATFORM_LIBS=ON; the native case's stand-ins play them)
#
# A cross build's plain install is the firmware's: runtime, development and
# tools only; the stand-ins and the simulator are installed when asked.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(native mips native-static mips-static platform)
version=$(sed -n 's/^#define SYSDORN_VERSION_STRING "\(.*\)"/\1/p' include/sysdorn.h)
mips_sysroot=/usr/mips-linux-gnu

# check_run LABEL PLATFORM COMMAND...: the daemon's one line, with the platform it must see.
check_run() {
  local label=$1 platform=$2 line
  shift 2
  line=$("$@")
  case $line in
    "daemon: libsysdorn $version, platform $platform") echo "  $label: ok ($line)" ;;
    *) echo "  $label: unexpected output: '$line' (platform $platform expected)" >&2; return 1 ;;
  esac
}

for case in "${cases[@]}"; do
  out=$root/out/consumer-$case
  stage=$out/stage
  common=(-DCMAKE_BUILD_TYPE=Release)
  library=(-DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr)
  cc=cc
  run=()
  static=false
  case $case in
    native) ;;
    mips) library+=(-DCMAKE_INSTALL_LIBDIR=/usr/lib/mips32) ;;
    native-static) library+=(-DBUILD_SHARED_LIBS=OFF); static=true ;;
    mips-static) library+=(-DDORN_STATIC=ON); static=true ;;
    platform)
      # The platform's libraries and headers, as an SDK holds them.
      platform=$out/platform
      rm -rf "$platform"
      [ -d "$root/out/consumer-native/build" ] || { echo "  platform: run the native case first" >&2; exit 1; }
      DESTDIR=$platform cmake --install "$root/out/consumer-native/build" --prefix / --component standins >/dev/null
      mkdir -p "$platform/include"
      cp vekt/vekt.h kelda/kelda.h "$platform/include/"
      pdir=$(dirname "$(find "$platform" -name libvekt.so.1)")
      ln -s libvekt.so.1 "$pdir/libvekt.so"
      ln -s libkelda.so.1 "$pdir/libkelda.so"
      library+=(-DDORN_PLATFORM_LIBS=ON -DCMAKE_PREFIX_PATH="$platform")
      ;;
    *) echo "consumer-test: unknown case '$case' (native, mips, native-static, mips-static, platform)" >&2; exit 2 ;;
  esac
  if [[ $case == mips* ]]; then
    common+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mips-linux-gnu.cmake")
    cc=mips-linux-gnu-gcc
    run=(qemu-mips -L "$mips_sysroot")
  fi
  echo "== consumer ($case)"
  cmake -S . -B "$out/build" "${common[@]}" "${library[@]}" >/dev/null
  cmake --build "$out/build" -j"$jobs" >/dev/null
  rm -rf "$stage"
  DESTDIR=$stage cmake --install "$out/build" >/dev/null
  # What a plain install ships: no simulator in a firmware stage, and no stand-in
  # for a shared library of a cross build or one built against the platform's.
  sim=$(cd "$stage" && find . -name dornsim -o -name libdornsim_shim.so -o -name dornsim.1 | paste -sd' ')
  standins=$(cd "$stage" && find . -name 'libvekt.so*' -o -name 'libkelda.so*' | paste -sd' ')
  if [[ $case == mips* ]] && [ -n "$sim" ]; then
    echo "  a plain cross install shipped the simulator: $sim" >&2
    exit 1
  fi
  if [[ $case == mips || $case == platform ]] && [ -n "$standins" ]; then
    echo "  a plain install shipped the stand-ins: $standins" >&2
    exit 1
  fi
  if [[ $case == platform ]]; then
    [ ! -e "$out/build/vekt" ] || { echo "  DORN_PLATFORM_LIBS built our libvekt" >&2; exit 1; }
    readelf -d "$(find "$stage" -name libsysdorn.so.1)" | grep -q 'NEEDED.*libvekt.so.1' ||
      { echo "  libsysdorn does not need the platform's libvekt" >&2; exit 1; }
  fi
  # Asked for: what a MIPS daemon needs to run under qemu and dornsim.
  for component in standins simulator; do
    DESTDIR=$stage cmake --install "$out/build" --component $component >/dev/null
  done
  pcdir=$(dirname "$(find "$stage" -name sysdorn.pc)")
  pkgdir=$(dirname "$(find "$stage" -name sysdornConfig.cmake)")
  export PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_PATH=
  libdir=$(realpath "$(pkg-config --variable=libdir sysdorn)")
  # The platform's libraries lie in its SDK: the link is told where, as a sysroot would.
  sdk_ld=()
  if [[ $case == platform ]]; then
    libdir=$libdir:$pdir
    sdk_ld=(-Wl,-rpath-link,"$pdir")
  fi
  # Every file the CMake package names lies in the stage, not on the build machine.
  if grep -hE '(IMPORTED_LOCATION[A-Z_]*|INTERFACE_INCLUDE_DIRECTORIES) "' "$pkgdir"/sysdornTargets*.cmake |
      grep -v '"${_IMPORT_PREFIX}/'; then
    echo "  the CMake package names files outside its own tree" >&2
    exit 1
  fi
  pc_libs=(--libs)
  $static && pc_libs=(--static --libs)
  if [ ${#run[@]} -gt 0 ]; then
    run+=(-E LD_LIBRARY_PATH="$libdir")
  else
    run=(env LD_LIBRARY_PATH="$libdir")
  fi
  shim=$(find "$stage" -name libdornsim_shim.so)
  [ -n "$shim" ] || { echo "  no simulator shim installed with the simulator component" >&2; exit 1; }

  # pkg-config's flags and nothing else.
  # shellcheck disable=SC2046
  $cc -std=c99 -pedantic -Wall -Wextra -Werror -fuse-ld=bfd $(pkg-config --cflags sysdorn) \
    tests/consumer/daemon.c -o "$out/daemon-pkgconfig" $(pkg-config "${pc_libs[@]}" sysdorn) ${sdk_ld[@]+"${sdk_ld[@]}"}
  # The CMake package.
  cmake -S tests/consumer -B "$out/cmake-consumer" "${common[@]}" -Dsysdorn_DIR="$pkgdir" \
    -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=bfd ${sdk_ld[*]-}" >/dev/null
  cmake --build "$out/cmake-consumer" >/dev/null
  for daemon in "$out/daemon-pkgconfig" "$out/cmake-consumer/daemon"; do
    label=$([ "$daemon" = "$out/daemon-pkgconfig" ] && echo pkg-config || echo find_package)
    if $static && readelf -d "$daemon" | grep -q 'NEEDED.*lib\(sysdorn\|vekt\|kelda\)'; then
      echo "  $label: a static daemon needs a shared libsysdorn, libvekt or libkelda" >&2
      exit 1
    fi
    # Off the gateway nothing names the platform.
    check_run "$label" 0 "${run[@]}" "$daemon"
    # On the simulated gateway, from inside the stage as a firmware tree holds it: a
    # Varnok board. The native stage's runner; a MIPS daemon finds the MIPS stage's shim.
    dornsim=$root/out/consumer-native/stage/usr/bin/dornsim
    if [ -x "$dornsim" ]; then
      mkdir -p "$stage/usr/sbin"
      cp "$daemon" "$stage/usr/sbin/daemon-$label"
      check_run "$label under dornsim" 1 env LD_LIBRARY_PATH="$libdir" "$dornsim" --quiet -- \
        "$stage/usr/sbin/daemon-$label" 2>"$out/dornsim.err" || { cat "$out/dornsim.err" >&2; exit 1; }
    else
      echo "  $label under dornsim: skipped (no native stage: run the native case first)"
    fi
  done
  # gwd (sysdorn_log(3)'s example): standard output is the daemon's alone, and
  # a failure's cause is the errno the library left, on the simulated gateway.
  # shellcheck disable=SC2046
  $cc -std=c99 -pedantic -Wall -Wextra -Werror -fuse-ld=bfd $(pkg-config --cflags sysdorn) \
    tests/consumer/gwd.c -o "$out/gwd" $(pkg-config "${pc_libs[@]}" sysdorn) ${sdk_ld[@]+"${sdk_ld[@]}"}
  if [ -x "$dornsim" ] && ! $static; then
    printf 'set fault.rename./tmp/interfaces.txt=EXDEV\n' > "$out/gwd.scn"
    env LD_LIBRARY_PATH="$libdir" "$dornsim" --scenario "$out/gwd.scn" -- "$out/gwd" -v 2 >"$out/gwd.out" 2>"$out/gwd.err" &&
      { echo "  gwd: a failed state did not fail" >&2; exit 1; }
    if grep -v '^gwd:' "$out/gwd.out" || ! grep -qx 'gwd: VDSL1=2 not recorded: Invalid cross-device link (errno 18)' "$out/gwd.out" ||
        ! grep -q 'syslog  <3> system_dorn{dorn_setIfData, ' "$out/gwd.err"; then
      echo "  gwd: its output and the library's messages are not apart:" >&2
      cat "$out/gwd.out" "$out/gwd.err" >&2
      exit 1
    fi
    echo "  gwd under dornsim: ok (its own lines alone on standard output, the cause from errno)"
  fi
  unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_PATH
done
