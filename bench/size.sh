#!/usr/bin/env bash
# Footprint of libsysdorn: stripped size and NEEDED list, native and MIPS.
# The MIPS library's budget is 56 KiB (57,344 bytes); exits non-zero past it.
# With LTO=1, link-time optimisation too (in directories of their own).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
for target in native mips; do
  dir=out/size-$target
  args=(-DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=MinSizeRel)
  if [ "${LTO:-0}" = 1 ]; then
    dir=$dir-lto
    args+=(-DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON)
  fi
  strip=strip
  if [ $target = mips ]; then
    args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake)
    strip=mips-linux-gnu-strip
  fi
  cmake -S . -B $dir "${args[@]}" >/dev/null
  cmake --build $dir -j"$jobs" --target sysdorn >/dev/null
  $strip -o $dir/libsysdorn.stripped.so $dir/libsysdorn.so
  size=$(stat -c %s $dir/libsysdorn.stripped.so)
  needed=$(readelf -d $dir/libsysdorn.so | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ')
  printf '%-6s stripped %6d bytes (%.1f KiB)  NEEDED: %s\n' $target "$size" "$(awk -v s="$size" 'BEGIN{print s/1024}')" "$needed"
  if [ $target = mips ] && [ "$size" -gt 57344 ]; then
    echo "mips: over the 57,344-byte budget" >&2
    exit 1
  fi
done
