#!/usr/bin/env bash
# Fuzzes every reader of outside text and runs the soak.
#
# Each libFuzzer target (fuzz/, clang 14, -fsanitize=fuzzer,address,undefined)
# runs for FUZZ_SECONDS (default 30), all targets at the same time, each on a
# copy of its corpus fuzz/corpus/<target>/. Any finding (a crash, a sanitizer
# report, a leak, a broken property, a timeout) fails the run; the input that
# caused it is kept under out/fuzz/findings/<target>/. Then the soak makes
# 100,000 mixed calls on the simulated gateway, natively.
#
#   scripts/fuzz.sh                           30 s per target, then the soak
#   FUZZ_SECONDS=3600 scripts/fuzz.sh         an hour per target
#   FUZZ_TARGETS="registry syscfg" ...        some targets only
#   FUZZ_MERGE=1 ...                          add the inputs that reached new
#                                             code to fuzz/corpus/<target>/
#   FUZZ_SOAK=0 ...                           fuzzing only
#   DORN_SOAK_CALLS=N ...                     another number of soak calls
#
# A finding is replayed with: out/fuzz/build/fuzz_<target> <file>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh

seconds=${FUZZ_SECONDS:-30}
targets=${FUZZ_TARGETS:-"syscfg registry modules platform"}
out=$root/out/fuzz
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

echo "== fuzz build"
cmake -S fuzz -B "$out/build" -DDORN_WERROR=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$out/build" -j"$jobs" >/dev/null

# Sandboxes and registry files: memory-backed when there is one, since every
# update syncs its file and directory.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then base=/dev/shm; else base=${TMPDIR:-/tmp}; fi
work=$(mktemp -d "$base/dorn_fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== fuzzing ${seconds} s per target: $targets"
declare -A pid
for t in $targets; do
  [ -d "fuzz/corpus/$t" ] || { echo "no corpus for target $t" >&2; exit 2; }
  rm -rf "$out/corpus/$t" "$out/findings/$t"
  mkdir -p "$out/corpus/$t" "$out/findings/$t" "$work/$t"
  cp -r "fuzz/corpus/$t/." "$out/corpus/$t/"
  (cd "$work/$t" && TMPDIR="$work/$t" exec "$out/build/fuzz_$t" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/findings/$t/" "$out/corpus/$t") >"$out/$t.log" 2>&1 &
  pid[$t]=$!
done

failed=0
printf '%-10s %14s %10s %8s %8s  %s\n' target executions exec/s cov corpus result
for t in $targets; do
  rc=0
  wait "${pid[$t]}" || rc=$?
  # A run stopped by a finding may have printed none of these.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$t.log" | tail -1)
  cov=$( (grep -Eo 'cov: [0-9]+' "$out/$t.log" || true) | tail -1 | cut -d' ' -f2)
  files=$(find "$out/corpus/$t" -type f | wc -l)
  if [ "$rc" -eq 0 ] && [ -z "$(ls -A "$out/findings/$t")" ]; then
    result=ok
  else
    result="FINDING (exit $rc): see $out/$t.log and $out/findings/$t/"
    failed=1
  fi
  printf '%-10s %14s %10s %8s %8s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-?}" "$files" "$result"
done
if [ "$failed" -ne 0 ]; then
  for t in $targets; do
    [ -z "$(ls -A "$out/findings/$t")" ] && continue
    echo "---- $t" >&2
    grep -E 'property violated|ERROR:|SUMMARY' -A3 "$out/$t.log" | head -40 >&2 || true
  done
  exit 1
fi

if [ "${FUZZ_MERGE:-0}" = 1 ]; then
  for t in $targets; do
    echo "== merging new code reached into fuzz/corpus/$t"
    # Edges only: the repository keeps a small corpus, fuzzing finds the rest again in seconds.
    (cd "$work/$t" && TMPDIR="$work/$t" "$out/build/fuzz_$t" -merge=1 -use_counters=0 \
        "$root/fuzz/corpus/$t" "$out/corpus/$t") \
      >"$out/$t.merge.log" 2>&1
    grep -E 'MERGE-OUTER: [0-9]+ new files' "$out/$t.merge.log" || true
  done
fi

if [ "${FUZZ_SOAK:-1}" != 0 ]; then
  calls=${DORN_SOAK_CALLS:-100000}
  echo "== soak: $calls mixed calls"
  cmake -S . -B out/native >/dev/null
  cmake --build out/native -j"$jobs" --target test_soak >/dev/null
  DORN_SOAK_CALLS=$calls out/native/tests/test_soak
fi
