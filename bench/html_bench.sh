#!/usr/bin/env bash
# The page of the default bring-up (dornsim --html, dornctl -v init as
# scripts/main-job.sh runs it): its size, against the 200 KB budget, and its rendering by headless chromium, against 2 s: the
# whole run of `chromium --headless --dump-dom` (the browser's start
# included) and the page's own time from navigation to drawn (its
# performance.now() at the end of its script), the median of RUNS (5).
# Exits non-zero when a budget is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
. sim/dornsim/browser.sh
[ -n "$browser" ] || { echo "html_bench: chromium is not installed (scripts/install-deps.sh)" >&2; exit 1; }
bench_build dornsim dornctl
bench_workdir
runs=${RUNS:-5}
"$dir/sim/dornsim" --quiet --html "$work/init.html" -- "$dir/tools/dornctl/dornctl" -v init
size=$(stat -c %s "$work/init.html")
walls=() drawn=()
for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    browser_run --dump-dom "file://$work/init.html" >"$work/dom"
    walls+=($(( ($(date +%s%N) - t0) / 1000000 )))
    drawn+=("$(sed -n 's/.*<body data-drawn="1" data-drawn-ms="\([0-9]*\)".*/\1/p' "$work/dom")")
    [ -n "${drawn[-1]}" ] || { echo "html_bench: the page was not drawn" >&2; exit 1; }
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }
wall=$(median "${walls[@]}") own=$(median "${drawn[@]}")
printf 'page of the default bring-up: %d bytes (budget 204800)\n' "$size"
printf 'headless chromium, load to DOM dump: %d ms median of %d (budget 2000; runs: %s)\n' "$wall" "$runs" "${walls[*]}"
printf "the page's own time, navigation to drawn: %d ms median (runs: %s)\n" "$own" "${drawn[*]}"
[ "$size" -lt 204800 ] && [ "$wall" -lt 2000 ]
