#!/usr/bin/env bash
# The main job: a full bring-up of a simulated gateway, with its trace.
# Builds the native tree if needed, then runs the bring-up inside dornsim on
# the default scenario (no module loaded, offload driver present, the five
# Ethernet ports listed in a swapped order), log level 7 on the console and
# the real half-second pauses; the page of the run is written to
# out/main-job.html.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B out/native >/dev/null
cmake --build out/native -j"$(nproc)" >/dev/null
# The page of the run (front panel, timeline, summary) goes beside the build.
page=$PWD/out/main-job.html
status=0
out/native/sim/dornsim --real-sleep --html "$page" -- out/native/tools/dornctl/dornctl -v init || status=$?
echo "main-job: the page of this run is $page (open it in a browser)" >&2
exit "$status"
