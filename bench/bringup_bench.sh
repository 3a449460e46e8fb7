#!/usr/bin/env bash
# Bring-up figures:
#  1. CPU time of dorn_sys_init under the simulator, pauses recorded but not
#     slept (includes the simulator's own recording of every effect).
#  2. On the real system, in private namespaces (root): processes started by a
#     bring-up (strace -f, execve by program) and its heap allocations by
#     object. Five veth ports in a network namespace, listed in a swapped
#     order; every platform module reads as loaded; /dev/qel_ofl is a device
#     that refuses the requests, so the "oflcmd init" fallback runs too.
#  3. System calls of one OFL_IOCTL request (strace, between markers).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
runs=${RUNS:-200}
bench_build bringup_bench dornsim

echo "== CPU per bring-up under the simulator"
"$dir/sim/dornsim" --quiet -- "$bin" cpu "$runs" | grep '^bring-up'

if [ "$(id -u)" != 0 ] || ! ip netns list >/dev/null 2>&1; then
  echo "== real-system figures need root and ip netns; skipped"
  exit 0
fi
work=$(mktemp -d)
ns=dornbench$$
trap 'ip netns del "$ns" 2>/dev/null || true; rm -rf "$work"' EXIT
ip netns add "$ns"
i=0
for port in eth0_1 eth0_2 eth0_3 eth0_4 eth1; do
  i=$((i + 1))
  ip -n "$ns" link add "$port" type veth peer name "peer$i"
done
for m in ofl_api ofl_api_proc ofl_swstack ofl_swaccel osm_wlink wlink_rxfw wdp_datapath wdp_mode0 \
         osm_eth_drv osm_pae_hal osm_tmu_hal osm_mpe_hal osm_dpath_datapath ofl_api_tmplbuf l2nat; do
  echo "$m 16384 0 - Live 0x00000000"
done >"$work/modules"
printf 'eth0_4 ETH true\neth0_1 ETH true\neth0_2 ETH true\neth0_3 ETH true\neth1 ETH true\n' >"$work/ports"
mkdir "$work/lib_modules"

# Runs "$@" inside the namespaces with the gateway paths covered.
gateway() {
  ip netns exec "$ns" unshare -m sh -ec '
    w=$1; shift
    if [ -e /proc/modules ]; then mount --bind "$w/modules" /proc/modules
    else mount -t tmpfs -o size=1m none /proc; cp "$w/modules" /proc/modules; fi
    [ -d /lib/modules ] && mount --bind "$w/lib_modules" /lib/modules
    mount -t tmpfs -o size=1m none /dev; mknod /dev/null c 1 3; mknod /dev/qel_ofl c 1 3; chmod 666 /dev/null /dev/qel_ofl
    VEKT_PORTS=$w/ports "$@"
  ' sh "$work" "$@"
}

echo "== processes started by one bring-up (real ip, in a network namespace)"
gateway strace -f -qq -e trace=execve -o "$work/exec" "$bin" heap >"$work/heap" 2>"$work/stderr"
awk -F'"' -v self="$bin" '/execve\(/ && !/ENOENT/ && $2 != self { n[$2]++ }
     END { for (p in n) printf "  %-24s %d\n", p, n[p] }' "$work/exec" | sort
echo "  ports now, by index: $(ip -n "$ns" -o link show | awk -F': ' '$2 !~ /^(lo|peer)/ { sub(/@.*/, "", $2); printf "%s ", $2 }')"

echo "== heap allocations during that bring-up"
cat "$work/heap"

echo "== system calls per OFL_IOCTL request"
gateway strace -qq -o "$work/trace" "$bin" ioctl 10 >/dev/null
marked_calls "$work/trace" |
  awk '{ sub(/\(.*/, ""); n[$0]++; total++ }
       END { for (s in n) printf "  %s %d\n", s, n[s]; printf "  total %d for 10 requests\n", total }'
