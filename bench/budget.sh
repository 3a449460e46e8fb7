#!/usr/bin/env bash
# The shared-file writer's budgets, measured (see bench/budget_bench.cpp):
#   - an interface-state update (22 keys, /tmp/interfaces.txt, its lock in
#     /run/sysdorn existing): every system call listed, at most 24, no heap;
#   - SysSet and SysUpdate changing the file: at most 24 system calls, no
#     heap; SysSet of the record the file holds: no write;
#   - the update's time with 10,000 unrelated files in /tmp, within 1.3x of
#     its time with none (ROUNDS rounds of CALLS updates, best of each).
# Needs root: each run gets a private mount namespace with mounts over
# /tmp (tmpfs size=16m, 1777), /run (tmpfs size=1m, 0755) and /opt (tmpfs
# size=1m), so no real file is touched. Exits non-zero when a budget is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
bench_build budget_bench
# Beside the build: the namespace's /tmp hides the host's.
work=$(mktemp -d -p "$(realpath "$dir")")
trap 'rm -rf "$work"' EXIT
calls=${CALLS:-2000}
rounds=${ROUNDS:-5}

in_ns() { bench_ns 16m 1m 'exec "$@"' "$@"; }  # COMMAND...: in a private mount namespace of its own

missed=0
count() {  # OP MAX-CALLS: the calls listed, checked against the budget
  local op=$1 max=$2
  in_ns strace -f -qq -o "$work/trace" "$bin" count "$op" >"$work/out"
  local n heap
  n=$(marked_calls "$work/trace" | wc -l)
  heap=$(sed -n 's/.*heap: \([0-9]*\) allocation.*/\1/p' "$work/out")
  printf '%s\n    %d system calls (budget %d), %s heap allocation(s)\n' "$(cat "$work/out")" "$n" "$max" "$heap"
  marked_calls "$work/trace" | sed 's/^/      /'
  if [ "$n" -gt "$max" ] || [ "$heap" != 0 ]; then
    echo "    OVER BUDGET"
    missed=1
  fi
}

echo "== system calls and heap"
count registry 24
count sysset 24
count sysupdate 24
count sysset-same 24
if marked_calls "$work/trace" | grep -qE '^(write|pwrite|rename)'; then
  echo "    sysset-same wrote"; missed=1
fi

echo "== time with unrelated files in /tmp ($rounds rounds of $calls updates, best)"
best() {  # FILES: the best µs per update of the rounds
  local files=$1 r t b=
  for r in $(seq 1 "$rounds"); do
    t=$(in_ns "$bin" time "$files" "$calls" | sed -n 's/.*: \([0-9.]*\) us per update/\1/p')
    b=$(awk -v a="${b:-$t}" -v t="$t" 'BEGIN { print (t < a ? t : a) }')
  done
  echo "$b"
}
none=$(best 0)
many=$(best 10000)
ratio=$(awk -v a="$none" -v b="$many" 'BEGIN { printf "%.2f", b / a }')
echo "    none: $none us, 10,000 files: $many us, ratio $ratio (budget 1.30)"
awk -v r="$ratio" 'BEGIN { exit !(r <= 1.30) }' || { echo "    OVER BUDGET"; missed=1; }
exit $missed
