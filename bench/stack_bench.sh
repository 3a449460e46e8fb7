#!/usr/bin/env bash
# Stack use of every exported call on its deepest paths (bench/stack_bench.cpp),
# natively (x86-64) and on MIPS under qemu-mips:
#   - the library alone, on real files in private namespaces (root only; each
#     child gets tmpfs of at most 4 MiB over the gateway directories and no
#     CAP_SYS_MODULE), with immediate binding (LD_BIND_NOW=1: the library's
#     and the C library's frames) and with lazy binding (the dynamic linker's
#     resolver on top, at the first call of each function);
#   - on the simulated gateway, immediate binding (the shim's frames on top).
# One table per target: from the thread function's entry, and with the
# thread's start-up (its TLS and descriptor, the C library's start frames).
# Exit status 1 when an export of the library alone (without root: on the
# simulated gateway) uses more than 8 KiB from the entry, on either target.
#   NATIVE_DIR (default out/stack-native), MIPS_DIR (out/stack-mips) are the
#   build directories; MIPS=0 skips the cross build; PATHS=1 also lists
#   every path of every run.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
work=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT

# build DIR [CMAKE-ARGS...]: the library and the bench on the shim; the
# library-alone program beside it, with the build's own compiler.
build() {
  local dir=$1; shift
  cmake -S . -B "$dir" --no-warn-unused-cli -DDORN_BENCH=ON "$@" >/dev/null
  cmake --build "$dir" -j6 --target sysdorn stack_bench >/dev/null
  local cxx
  cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$dir"/CMakeFiles/[0-9]*/CMakeCXXCompiler.cmake | head -1)
  local rundir
  rundir=$(sed -n 's/^DORN_RUN_DIR:STRING=//p' "$dir/CMakeCache.txt")
  "$cxx" -std=c++20 -O2 -Wall -Wextra -DSTACK_BENCH_REAL_ONLY "-DDORN_RUN_DIR=\"$rundir\"" -Iinclude -Isrc/base "$top/bench/stack_bench.cpp" \
    -o "$dir/bench/stack_bench_real" -pthread -L"$dir" -lsysdorn \
    -Wl,-rpath,"$(realpath "$dir")" -Wl,-rpath-link,"$(realpath "$dir")/vekt" -Wl,-rpath-link,"$(realpath "$dir")"
}

# run NAME EMULATOR... -- PROGRAM ARGS: one run's deepest paths in $work/NAME.tsv;
# its own table in $work/NAME.txt. Its exit status.
run() {
  local name=$1; shift
  local rc=0
  "$@" --tsv ${PATHS:+--paths} >"$work/$name.tsv" 2>"$work/$name.txt" || rc=$?
  return $rc
}

# table TARGET: the runs of one target side by side.
table() {
  local t=$1 real=$2
  echo "== $t: bytes of stack, deepest path of each export"
  if [ "$real" = 1 ]; then
    sed -n '1p' "$work/$t-alone-now.txt"
    awk -F'\t' -v budget=8192 '
      FILENAME ~ /alone-lazy/ { lazy[$1] = $2; next }
      FILENAME ~ /sim-now/ { sim[$1] = $2; simall[$1] = $3; next }
      FNR == 1 { printf "%-30s %24s %12s %24s  %s\n", "", "library alone, immediate", "lazy", "on the simulated gateway", ""
                 printf "%-30s %11s %12s %12s %11s %12s  %s\n", "export", "from entry", "with start", "from entry",
                        "from entry", "with start", "deepest path (library alone)" }
      { printf "%-30s %11d %12d %12s %11s %12s  %s%s\n", $1, $2, $3, lazy[$1], sim[$1], simall[$1], $4,
               ($2 > budget ? "   OVER 8 KiB" : "") }
    ' "$work/$t-alone-lazy.tsv" "$work/$t-sim-now.tsv" "$work/$t-alone-now.tsv"
    grep -h '^thread start-up\|^  \|^exported\|^budget' "$work/$t-alone-now.txt" | sed 's/^/library alone: /'
  else
    cat "$work/$t-sim-now.txt"
  fi
  grep -h '^thread start-up\|^  \|^budget' "$work/$t-sim-now.txt" | sed 's/^/simulated gateway: /'
  if [ -n "${PATHS:-}" ]; then
    for f in "$work/$t"-*.txt; do echo "-- $(basename "$f" .txt)"; cat "$f"; done
  fi
  echo
}

status=0
targets=native
[ "${MIPS:-1}" = 1 ] && targets="native mips"
real=0
[ "$(id -u)" = 0 ] && real=1
for t in $targets; do
  if [ "$t" = native ]; then
    dir=${NATIVE_DIR:-out/stack-native}
    build "$dir"
    emu=()
  else
    dir=${MIPS_DIR:-out/stack-mips}
    build "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mips-linux-gnu.cmake
    emu=(qemu-mips -L /usr/mips-linux-gnu)
  fi
  verdict=0
  LD_BIND_NOW=1 run "$t-sim-now" "${emu[@]}" "$dir/bench/stack_bench" || verdict=$?
  if [ "$real" = 1 ]; then
    verdict=0
    LD_BIND_NOW=1 run "$t-alone-now" "${emu[@]}" "$dir/bench/stack_bench_real" --real || verdict=$?
    run "$t-alone-lazy" "${emu[@]}" "$dir/bench/stack_bench_real" --real || true
  else
    echo "== not root: the library alone is not measured; the figures include the shim's frames"
  fi
  table "$t" "$real"
  [ "$verdict" = 0 ] || status=1
done
exit $status
