#!/usr/bin/env bash
# The musl lane: libsysdorn, libvekt, libkelda and the tools built and linked
# against musl (cmake/x86_64-linux-musl.cmake: musl-gcc for C, clang for the
# musl target for C++), installed into a stage; a C99 smoke program
# (tests/musl/smoke.c) built with musl-gcc and pkg-config's flags from the
# stage runs over the real gateway paths in a private mount namespace (root).
# The simulated gateway interposes glibc: it, the unit tests and the
# benchmarks are not part of this build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
out=$root/out/musl
stage=$out/stage

cmake -S . -B "$out/build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/x86_64-linux-musl.cmake" -DDORN_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DDORN_INSTALL_EXTRA=standins >/dev/null
cmake --build "$out/build" -j"$jobs" >/dev/null
rm -rf "$stage"
DESTDIR=$stage cmake --install "$out/build" >/dev/null

# Every object is musl's: its dynamic linker, and libc.so instead of libc.so.6.
lib=$stage/usr/lib
for f in "$lib"/libsysdorn.so.1 "$lib"/libvekt.so.1 "$lib"/libkelda.so.1 "$stage"/usr/bin/dornctl "$stage"/usr/bin/oflcmd; do
  needed=$(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ')
  case " $needed " in
    *" libc.so "*) ;;
    *) echo "$f is not linked against musl: NEEDED $needed" >&2; exit 1 ;;
  esac
  case " $needed " in
    *libstdc++*|*libgcc_s*|*libc.so.6*) echo "$f needs $needed" >&2; exit 1 ;;
  esac
  echo "  $(basename "$f"): NEEDED $needed"
done
for f in "$stage"/usr/bin/dornctl "$stage"/usr/bin/oflcmd; do
  readelf -l "$f" | grep -q 'interpreter: /lib/ld-musl-x86_64.so.1' || { echo "$f: not musl's dynamic linker" >&2; exit 1; }
  LD_LIBRARY_PATH=$lib "$f" --version
done

export PKG_CONFIG_LIBDIR=$lib/pkgconfig PKG_CONFIG_SYSROOT_DIR=$stage PKG_CONFIG_PATH=
# shellcheck disable=SC2046
musl-gcc -std=c99 -pedantic -Wall -Wextra -Werror $(pkg-config --cflags sysdorn) tests/musl/smoke.c \
  -o "$out/smoke" $(pkg-config --libs sysdorn)
rc=0
LD_LIBRARY_PATH=$lib "$out/smoke" || rc=$?
if [ $rc -eq 77 ]; then
  echo "  smoke pass skipped (needs root and a private mount namespace)"
  exit 0
fi
exit $rc
