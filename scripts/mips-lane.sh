#!/bin/bash
# The library on the gateway's own architecture, a real big-endian MIPS32
# kernel with busybox as the userland: see tests/kernel/README.md. Builds
# (or brings up to date) the library's MIPS builds first: without BUILD_DIR
# both C libraries', out/mips-lane (glibc, cmake/mips-linux-gnu.cmake) and
# out/mips-musl-lane (musl, cmake/mips-linux-musl.cmake), each in a guest of
# its own with every check; with BUILD_DIR that build alone.
#   scripts/mips-lane.sh [BUILD_DIR] [--figures] [--limit SECONDS]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
builds=()
opts=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
    --limit|--arch) opts+=("${args[i]}" "${args[i + 1]:-}"); i=$((i + 1)) ;;
    -*) opts+=("${args[i]}") ;;
    *) builds+=("${args[i]}") ;;
    esac
done
if [[ ${#builds[@]} -eq 0 ]]; then
    builds=("$ROOT/out/mips-lane:mips-linux-gnu" "$ROOT/out/mips-musl-lane:mips-linux-musl")
else
    builds=("${builds[@]/%/:mips-linux-gnu}")
fi
failed=0
for b in "${builds[@]}"; do
    build=${b%:*} toolchain=${b##*:}
    if [[ ! -f $build/CMakeCache.txt ]]; then
        cmake -S "$ROOT" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$toolchain.cmake" -DBUILD_TESTING=OFF -DDORN_WERROR=ON >/dev/null ||
            { echo "mips lane: cmake configure of $build failed"; exit 1; }
    fi
    cmake --build "$build" -j8 >/dev/null || { echo "mips lane: build of $build failed"; exit 1; }
    libc=glibc
    mips-linux-gnu-readelf -l "$build/tools/dornctl/dornctl" | grep -q 'ld-musl-mips' && libc=musl
    echo "== mips lane, $libc build ($build)"
    "$ROOT/tests/kernel/lane.sh" --arch mips "$build" ${opts[@]+"${opts[@]}"} || failed=1
done
exit $failed
