#!/usr/bin/env bash
# The hostile-files reproductions, measured (see bench/hostile_rows.cpp).
# Needs root: the runs get a private mount namespace with tmpfs mounts of
# size=4m over /tmp and /opt (and, for the log row, size=1m over /dev), so no real file is touched.
#   CALLS (default 20000) and TRIALS (default 20): row 1's counts.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-out/bench}
cmake -S . -B "$dir" -DDORN_BENCH=ON >/dev/null
cmake --build "$dir" -j8 --target sysdorn >/dev/null
# Beside the library: the namespace's /tmp hides the host's.
bin=$(realpath "$dir")/hostile_rows
c++ -std=c++20 -O2 -Iinclude -Itests bench/hostile_rows.cpp -o "$bin" -L"$dir" -lsysdorn -Wl,-rpath,"$(realpath "$dir")"

unshare -m sh -ec '
  mount --make-rprivate /
  mount -t tmpfs -o size=4m,mode=1777 none /tmp
  mount -t tmpfs -o size=4m,mode=0755 none /opt
  mkdir -p /opt/osmira/config
  "$1" writers "$2" "$3"
  "$1" registry 8 2000
  "$1" neighbours
' sh "$bin" "${CALLS:-20000}" "${TRIALS:-20}"
