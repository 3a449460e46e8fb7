#!/usr/bin/env bash
# Consumer tests: libsysdorn installed into a DESTDIR stage as a firmware
# build does it (Release, tests off, prefix /usr), natively and for MIPS; then
# a C99 daemon (tests/consumer/daemon.c) is built from the stage twice, with
# pkg-config's flags only and with find_package(sysdorn), linked by GNU ld,
# and run (MIPS under qemu-mips).
#
#   scripts/consumer-test.sh [native|mips]...     default: both
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
arches=${*:-native mips}

check_run() {  # LABEL COMMAND...: runs the daemon, checks its line
  local label=$1; shift
  local line
  line=$("$@")
  case $line in
    "daemon: libsysdorn $version, platform "*) echo "  $label: ok ($line)" ;;
    *) echo "  $label: unexpected output: $line" >&2; return 1 ;;
  esac
}

version=$(sed -n 's/^#define SYSDORN_VERSION_STRING "\(.*\)"/\1/p' include/sysdorn.h)
for arch in $arches; do
  out=$root/out/consumer-$arch
  stage=$out/stage
  args=(-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr)
  cc=cc
  emulator=()
  if [ "$arch" = mips ]; then
    args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mips-linux-gnu.cmake")
    cc=mips-linux-gnu-gcc
    emulator=(qemu-mips -L /usr/mips-linux-gnu)
  fi
  echo "== consumer ($arch)"
  cmake -S . -B "$out/build" "${args[@]}" >/dev/null
  cmake --build "$out/build" -j"$jobs" >/dev/null
  rm -rf "$stage"
  DESTDIR=$stage cmake --install "$out/build" >/dev/null
  pcdir=$(dirname "$(find "$stage" -name sysdorn.pc)")
  export PKG_CONFIG_LIBDIR=$pcdir PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_PATH=
  libdir=$(realpath "$(pkg-config --variable=libdir sysdorn)")
  runenv=(env LD_LIBRARY_PATH="$libdir")
  [ "$arch" = mips ] && runenv=("${emulator[@]}" -E LD_LIBRARY_PATH="$libdir")

  # pkg-config's flags and nothing else.
  # shellcheck disable=SC2046
  $cc -std=c99 -pedantic -Wall -Wextra -Werror -fuse-ld=bfd $(pkg-config --cflags sysdorn) \
    tests/consumer/daemon.c -o "$out/daemon-pkgconfig" $(pkg-config --libs sysdorn)
  check_run "pkg-config" "${runenv[@]}" "$out/daemon-pkgconfig"

  # The CMake package.
  cmake -S tests/consumer -B "$out/cmake-consumer" "${args[@]:0:1}" "${args[@]:3}" \
    -DCMAKE_PREFIX_PATH="$stage/usr" -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=bfd >/dev/null
  cmake --build "$out/cmake-consumer" >/dev/null
  check_run "find_package" "${runenv[@]}" "$out/cmake-consumer/daemon"
  unset PKG_CONFIG_LIBDIR PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_PATH
done
