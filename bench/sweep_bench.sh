#!/usr/bin/env bash
# The sweep of `dornctl init` (every effect failed once) on all the cores
# against the same runs one after another (--jobs 1): the runs' time as the
# sweep reports it and the whole command's, the median of 5 each. Budget:
# all cores in under a quarter of the time of one after another.
#   bench/sweep_bench.sh   (BUILD_DIR: a native build, default out/native)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-out/native}
cmake -S . -B "$dir" >/dev/null
cmake --build "$dir" -j8 --target dornsim dornctl >/dev/null
sim=$dir/sim/dornsim ctl=$dir/tools/dornctl/dornctl

# median JOBS: "RUNS_SECONDS WALL_SECONDS" of the median run by the runs' time.
median() {
  local i t0 t1 runs
  for i in 1 2 3 4 5; do
    t0=$(date +%s.%N)
    runs=$("$sim" --sweep --jobs "$1" -- "$ctl" init | sed -n '1s/.*, \([0-9.]*\) s$/\1/p')
    t1=$(date +%s.%N)
    echo "$runs $(echo "$t1 - $t0" | bc -l)"
  done | sort -n | sed -n 3p
}
effects=$("$sim" --sweep -- "$ctl" init | sed -n '1s/.*: \([0-9]*\) effects.*/\1/p')
cores=$(nproc)
read -r par par_wall < <(median "$cores")
read -r seq seq_wall < <(median 1)
ratio=$(echo "$par / $seq" | bc -l)
printf 'sweep of dornctl init: %s effects\n' "$effects"
printf '  %-22s runs %6.3f s   whole command %6.3f s\n' "--jobs $cores (all cores)" "$par" "$par_wall" "--jobs 1" "$seq" "$seq_wall"
printf '  ratio (runs): %.3f  (budget: under 0.25)\n' "$ratio"
if (( $(echo "$ratio < 0.25" | bc -l) )); then echo "within budget"; else echo "OVER BUDGET"; exit 1; fi
