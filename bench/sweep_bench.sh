#!/usr/bin/env bash
# The sweep of `dornctl init` (every effect failed once) on all the cores
# against the same runs one after another (--jobs 1): the runs' time as the
# sweep reports it and the whole command's, the median of 5 each; first with
# the gateways on the disk's $TMPDIR, then (as root) on a tmpfs size=64m in a
# private mount namespace. Budget: on that memory file system, all cores in under a quarter
# of the time of one after another (on a disk the file system's journal is
# shared by all the runs and is shown for comparison).
#   bench/sweep_bench.sh   (BUILD_DIR: a native build, default out/native)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-out/native}
if [ -z "${SWEEP_BENCH_INNER:-}" ]; then
  cmake -S . -B "$dir" >/dev/null
  cmake --build "$dir" -j8 --target dornsim dornctl >/dev/null
fi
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

# measure WHERE: the figures with the gateways in $TMPDIR; the ratio last.
measure() {
  local cores par par_wall seq seq_wall
  cores=$(nproc)
  read -r par par_wall < <(median "$cores")
  read -r seq seq_wall < <(median 1)
  ratio=$(echo "$par / $seq" | bc -l)
  printf 'gateways on %s\n' "$1"
  printf '  %-22s runs %6.3f s   whole command %6.3f s\n' "--jobs $cores (all cores)" "$par" "$par_wall" \
    "--jobs 1" "$seq" "$seq_wall"
  printf '  ratio (runs): %.3f\n' "$ratio"
}

if [ -n "${SWEEP_BENCH_INNER:-}" ]; then
  measure "a tmpfs (size=64m)"
  (( $(echo "$ratio < 0.25" | bc -l) )) && echo "within budget (under 0.25)" || { echo "OVER BUDGET (0.25)"; exit 1; }
  exit 0
fi
echo "sweep of dornctl init: $("$sim" --sweep -- "$ctl" init | sed -n '1s/.*: \([0-9]*\) effects.*/\1/p') effects"
measure "the disk (${TMPDIR:-/tmp}, $(df -T "${TMPDIR:-/tmp}" | awk 'NR==2{print $2}'))"
[ "$(id -u)" = 0 ] || { echo "the figures in memory (tmpfs size=64m) need root (a private mount namespace)"; exit 0; }
mnt=$(mktemp -d)
trap 'rmdir "$mnt"' EXIT
unshare -m sh -ec 'mount --make-rprivate /; mount -t tmpfs -o size=64m,mode=1777 none "$1"
  TMPDIR=$1 SWEEP_BENCH_INNER=1 BUILD_DIR=$2 bash "$3"' sh "$mnt" "$dir" "$0"
