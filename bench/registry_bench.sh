#!/usr/bin/env bash
# System calls (strace -f, counted between the program's markers, with the
# bytes read and written) and timings of one registry update against
# registries of 22 and 10,000 lines. The registry lives in a temporary
# directory ($TMPDIR or /tmp); the real /tmp/interfaces.txt is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-out/bench}
cmake -S . -B "$dir" -DDORN_BENCH=ON -DDORN_TESTS=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target registry_bench >/dev/null
bin=$(realpath "$dir/bench/registry_bench")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

count() {
  local lines=$1
  rm -f "$work"/interfaces.txt*
  strace -f -qq -o "$work/trace" "$bin" count "$work" "$lines" 1 >"$work/out"
  local counts
  counts=$(awk '/getppid\(/ { inside = !inside; next }
                inside { l = $0; sub(/^[0-9]+ +/, "", l); name = l; sub(/\(.*/, "", name); n[name]++; total++
                         if (name == "read" || name == "write") { r = l; sub(/.*= /, "", r); bytes[name] += r } }
                END { for (s in n) printf "%s %d, ", s, n[s];
                      printf "total %d; bytes read %d, written %d", total, bytes["read"], bytes["write"] }' "$work/trace")
  printf '%s\n    syscalls: %s\n' "$(cat "$work/out")" "$counts"
}

count 22
count 10000
"$bin" --benchmark_min_time=0.5
