#!/usr/bin/env bash
# The hostile-files reproductions, measured (see bench/hostile_rows.cpp).
# Needs root: the runs get a private mount namespace with tmpfs mounts of
# size=4m over /tmp and /opt, size=1m over /run (the library's locks) (and, for the log rows, size=1m over /dev;
# row 9 mounts tmpfs of size=64k and 1m over /tmp and the configuration
# directory in turn), so no real file is touched. The neighbour is uid 65534.
# fs.protected_regular is set to 0, 1 and 2 by the rows that need it and put
# back afterwards, under the lock the system tests take for it too (see
# ProtectedRegular in tests/system_support.h); a run killed meanwhile leaves
# the level it was at.
#   CALLS (default 20000) and TRIALS (default 20): the first set's row 1.
#   UPDATES (default 2000): updates per writer in issue 16's rows 1 and 3.
# Row 6 runs under dornsim --real-sleep; row 12 renames five veth ports in a
# network namespace of its own with the real ip tool.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
dir=${BUILD_DIR:-out/bench}
cmake -S . -B "$dir" -DDORN_BENCH=ON >/dev/null
cmake --build "$dir" -j6 --target sysdorn dornctl dornsim dornsim_shim >/dev/null
# Beside the library: the namespace's /tmp hides the host's.
root=$(realpath "$dir")
bin=$root/hostile_rows
c++ -std=c++20 -O2 -Iinclude -Itests bench/hostile_rows.cpp -o "$bin" -L"$dir" -lsysdorn -pthread -Wl,-rpath,"$root"
dornctl=$root/tools/dornctl/dornctl

ns=
work=
cleanup() {
  [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null || true
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

echo "== the first set"
bench_ns 4m 4m '
  "$1" writers "$2" "$3"
  "$1" registry 8 2000
  "$1" neighbours
' "$bin" "${CALLS:-20000}" "${TRIALS:-20}"

echo "== issue 16"
updates=${UPDATES:-2000}
run_ns() {  # ARGS...: hostile_rows ARGS in a namespace of its own
  bench_ns 4m 4m '
    printf "ROOTPW=hunter2\n" >/opt/secret
    chmod 0600 /opt/secret
    exec "$@"
  ' "$bin" "$@"
}
run_ns temp-names "$updates"
run_ns lock-first
for run in 1 2 3 4 5; do
  echo "  run $run of 5"
  run_ns lock-swap "$updates"
done
run_ns file-first
for us in 0 100 100000; do
  "$root/sim/dornsim" --real-sleep --quiet -- "$bin" pauses "$us" 2>/dev/null
done
echo "  (the simulator's default gateway: 13 module loads with a pause of 0.5 s each)"
run_ns config-set "$dornctl" 50
run_ns forks 300
run_ns full
run_ns log-text
run_ns log-lines 20000

# Row 12: the bring-up, SIGCHLD ignored, renames the ports listed in a swapped order.
echo "row 12: dorn_sys_init with SIGCHLD ignored; the ports eth0_1..eth0_4 and eth1 listed as eth0_4 eth0_1 eth0_2 eth0_3 eth1"
if ip netns add "dornh$$" 2>/dev/null; then
  ns=dornh$$
  work=$(mktemp -d /tmp/dorn_rows.XXXXXX)
  i=0
  for p in eth0_1 eth0_2 eth0_3 eth0_4 eth1; do
    i=$((i + 1))
    ip -n "$ns" link add "$p" type veth peer name "peer$i"
  done
  before=$(ip -n "$ns" -o link show | sed -n 's/^\([0-9]*\): \(eth[^@:]*\).*/\1=\2/p' | tr '\n' ' ')
  for m in ofl_api ofl_api_proc ofl_swstack ofl_swaccel osm_wlink wlink_rxfw wdp_datapath wdp_mode0 osm_eth_drv \
           osm_pae_hal osm_tmu_hal osm_mpe_hal osm_dpath_datapath ofl_api_tmplbuf l2nat; do
    echo "$m 16384 0 - Live 0x00000000"
  done >"$work/modules"
  mkdir "$work/lib_modules"
  printf 'eth0_4 ETH true\neth0_1 ETH true\neth0_2 ETH true\neth0_3 ETH true\neth1 ETH true\n' >"$work/ports"
  "$bin" sigchld-init "/run/netns/$ns" "$work" >"$work/console" 2>&1 || echo "  dorn_sys_init failed ($?)"
  after=$(ip -n "$ns" -o link show | sed -n 's/^\([0-9]*\): \(eth[^@:]*\).*/\1=\2/p' | tr '\n' ' ')
  echo "  ifindex=name before: $before"
  echo "  ifindex=name after:  $after"
  echo "  renames run: $(grep -c 'Executing \[ip link set name' "$work/console" || true)"
  echo "  ERROR lines about commands: $(grep -a '\[ERROR\]' "$work/console" | grep -c 'Command \[' || true)"
  echo "  INFO lines \"ran; its exit status cannot be known (SIGCHLD is ignored)\": $(grep -ac 'its exit status cannot be known' "$work/console" || true)"
  echo "  other ERROR lines (the extra modules have no files here):"
  grep -a '\[ERROR\]' "$work/console" | grep -v 'Command \[' | sed 's/.*system_dorn/    system_dorn/' || true
else
  echo "  ip netns is unavailable here"
fi

run_ns led-missing
