#!/bin/bash
# The library on the gateway's own architecture, a real big-endian MIPS32
# kernel with busybox as the userland: see tests/kernel/README.md. Builds
# (or brings up to date) the library's MIPS build first.
#   scripts/mips-lane.sh [BUILD_DIR] [--figures] [--limit SECONDS]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=$ROOT/out/mips-lane
# The build directory among the arguments; lane.sh checks them all.
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
    --limit|--arch) i=$((i + 1)) ;;
    -*) ;;
    *) build=${args[i]} ;;
    esac
done
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$ROOT" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mips-linux-gnu.cmake" -DBUILD_TESTING=OFF >/dev/null ||
        { echo "mips lane: cmake configure failed"; exit 1; }
fi
cmake --build "$build" -j8 >/dev/null || { echo "mips lane: build failed"; exit 1; }
exec "$ROOT/tests/kernel/lane.sh" --arch mips "$@"
