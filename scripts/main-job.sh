#!/usr/bin/env bash
# The main job: a full bring-up of a simulated gateway, with its trace.
# Builds the native tree if needed, then runs the bring-up inside dornsim on
# the default scenario (no module loaded, offload driver present, the five
# Ethernet ports listed in a swapped order), log level 7 on the console and
# the real half-second pauses.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B out/native >/dev/null
cmake --build out/native -j"$(nproc)" >/dev/null
exec out/native/sim/dornsim --real-sleep -- out/native/tools/dornctl/dornctl -v init
