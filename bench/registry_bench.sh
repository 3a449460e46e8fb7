#!/usr/bin/env bash
# System calls (strace -f, counted between the program's markers, with the
# bytes read and written) and timings of one registry update against
# registries of 22 and 10,000 lines. The registry lives in a temporary
# directory ($TMPDIR or /tmp); the real /tmp/interfaces.txt is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_build registry_bench
bench_workdir

count() {
  local lines=$1
  rm -f "$work"/interfaces.txt*
  strace -f -qq -o "$work/trace" "$bin" count "$work" "$lines" 1 >"$work/out"
  local counts
  counts=$(marked_calls "$work/trace" |
           awk '{ name = $0; sub(/\(.*/, "", name); n[name]++; total++
                  if (name == "read" || name == "write") { r = $0; sub(/.*= /, "", r); bytes[name] += r } }
                END { for (s in n) printf "%s %d, ", s, n[s];
                      printf "total %d; bytes read %d, written %d", total, bytes["read"], bytes["write"] }')
  printf '%s\n    syscalls: %s\n' "$(cat "$work/out")" "$counts"
}

count 22
count 10000
"$bin" --benchmark_min_time=0.5
