#!/usr/bin/env bash
# Builds and passes every test: the native build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets and the
# soak, and the 32-bit big-endian MIPS cross build with the whole suite under
# qemu-mips.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
suite() {
  local name=$1; shift
  echo "== $name"
  cmake -S . -B "out/$name" -DDORN_WERROR=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
  cmake --build "out/$name" -j"$jobs"
  ctest --test-dir "out/$name" -j"$jobs" --output-on-failure
}

suite native
suite sanitize -DDORN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

# The readers of outside text under libFuzzer (30 s each, all at once) and the
# 100,000-call soak; FUZZ_SECONDS=N scripts/fuzz.sh runs longer.
echo "== fuzz and soak"
FUZZ_SECONDS=${FUZZ_SECONDS:-30} scripts/fuzz.sh

suite mips -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake

echo "== real kernel"; scripts/kernel-lane.sh out/native
