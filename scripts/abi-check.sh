#!/usr/bin/env bash
# ABI check of libsysdorn.so.1, x86-64 and MIPS: the library is built with
# debug information (RelWithDebInfo, library only), its ABI is described with
# abidw (public types only: those of include/) and compared with the baseline
# in abi/ by abidiff. Any difference fails (a removed or changed function or
# variable, a changed record or constant type), except names added: those
# are compatible.
#
#   scripts/abi-check.sh            check both architectures
#   scripts/abi-check.sh --update   rewrite the baselines (after an intended,
#                                   compatible addition; commit abi/ with it)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${JOBS:-$(nproc)}
[ "$jobs" -gt 8 ] && jobs=8
update=0
[ "${1:-}" = --update ] && update=1

failed=0
for arch in x86_64 mips; do
  out=$root/out/abi-$arch
  # Source paths relative to the tree, so the description is the same in every checkout.
  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DDORN_TOOLS=OFF
        "-DCMAKE_C_FLAGS=-ffile-prefix-map=$root/=" "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=$root/=")
  [ $arch = mips ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mips-linux-gnu.cmake")
  echo "== ABI ($arch)"
  cmake -S . -B "$out" "${args[@]}" >/dev/null
  cmake --build "$out" -j"$jobs" --target sysdorn >/dev/null
  abidw --exported-interfaces-only --headers-dir include --drop-private-types --no-corpus-path --no-comp-dir-path --no-show-locs \
    --out-file "$out/libsysdorn.so.1.abi" "$out/libsysdorn.so.1"
  baseline=abi/libsysdorn.so.1.$arch.abi
  if [ $update = 1 ]; then
    cp "$out/libsysdorn.so.1.abi" "$baseline"
    echo "  $baseline updated"
    continue
  fi
  rc=0
  abidiff --no-added-syms "$baseline" "$out/libsysdorn.so.1.abi" >"$out/abidiff.txt" || rc=$?
  if [ $rc -eq 0 ]; then
    echo "  compatible with $baseline"
  else
    echo "  abidiff exit $rc against $baseline:" >&2
    cat "$out/abidiff.txt" >&2
    failed=1
  fi
done
exit $failed
