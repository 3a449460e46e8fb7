#!/usr/bin/env bash
# A MIPS program on the simulated gateway: the native dornsim runs the MIPS
# build's dornctl under qemu-mips with the MIPS build's shim, and the trace
# decodes its big-endian records, applies a scenario to it (errno names in the
# program's own numbering) and keeps a gateway across its runs.
#   sim/dornsim/mips_check.sh DORNSIM MIPS_BUILD_DIR
set -u
dornsim=$1
ctl=$2/tools/dornctl/dornctl
. "$(dirname "$0")/check_lib.sh" dornsim_mips
[ -x "$ctl" ] || { echo "no MIPS dornctl at $ctl"; exit 1; }

"$dornsim" --trace "$work/init.json" --trace-format json -- "$ctl" init > "$work/out" 2>&1
rc=$?
[ "$rc" = 0 ] || fail "dornctl init exited with $rc: $(cat "$work/out")"
has "$work/init.json" '"under":"qemu-mips"}'
has "$work/init.json" '"name":"OFL_CMD_INIT","record":{"nFlagsA":"0xc0000000","nFlagsB":"0xc0000000","nLanSessions":4096,'
has "$work/init.json" '"nMinHits":10,"nMtu":1500,"bMibMode":0}'
has "$work/init.json" '"modules":["osm_eth_drv",'
has "$work/init.json" '"engine":{"state":"running","by":"OFL_CMD_INIT"}'
tail -n1 "$work/init.json" | grep -qx '{"kind":"exit","status":0,"kept":null}' || fail "init: no exit object with status 0"

# A scenario's errno name reaches the MIPS program as its own number.
printf 'set fault.open./proc/cpuinfo=EACCES\n' > "$work/cpuinfo.scn"
"$dornsim" --scenario "$work/cpuinfo.scn" -- "$ctl" platform > "$work/out" 2> "$work/err"
rc=$?
[ "$rc" = 1 ] || fail "platform with /proc/cpuinfo refused exited with $rc, not 1"
has "$work/err" '  open    /proc/cpuinfo  FAILED (EACCES: '
has "$work/err" 'status -204'

# A kept gateway: the state one run records, the next reads.
gw=$work/gw
"$dornsim" --keep "$gw" --quiet -- "$ctl" state set VDSL1 2 > /dev/null 2>&1 || fail "state set under qemu-mips failed"
"$dornsim" --keep "$gw" --quiet --summary -- "$ctl" state get VDSL1 > "$work/out" 2> "$work/err"
[ "$(cat "$work/out")" = 2 ] || fail "state get read '$(cat "$work/out")', not 2"
has "$work/err" 'broadband_led   timer'

# A sweep of the MIPS program: every effect failed once under qemu-mips, each
# failure answered as the bring-up owes it (the last module of a set, the
# interface list), a request refused with an errno asked for.
"$dornsim" --sweep --errno ENOTTY --json "$work/sweep.json" -- "$ctl" init > "$work/sweep" 2> "$work/err"
rc=$?
[ "$rc" = 0 ] || fail "the sweep of dornctl init under qemu-mips exited with $rc: $(cat "$work/err")"
has "$work/sweep" 'dornctl init (under qemu-mips): '
has "$work/sweep.json" '"under":"qemu-mips"'
row "$work/sweep" 'module load l2nat' -ENOENT 'exit 1; registry same, config same'
row "$work/sweep" 'module load ofl_api' -ENOENT 'exit 0; registry same, config same'
row "$work/sweep" 'interface list' 'result -1' 'exit 1; registry same, config same'
row "$work/sweep" 'ioctl OFL_CMD_INIT' 'refused \(ENOTTY\)' 'exit 0; registry same, config same'
row "$work/sweep" 'open \(read\) /proc/modules' ENOENT 'exit 0; registry same, config same'
lacks "$work/sweep" 'fault not reached'
lacks "$work/sweep" '!!'
# The MIPS daemon's crash is found by its signal, through qemu.
daemon=$2/sim/sweep_daemon
[ -x "$daemon" ] || fail "no MIPS sweep_daemon at $daemon"
printf 'file /tmp/interfaces.txt INTERNET=1\n' > "$work/registry.scn"
"$dornsim" --sweep --scenario "$work/registry.scn" -- "$daemon" > "$work/daemon" 2> "$work/err"
rc=$?
[ "$rc" = 1 ] || fail "the sweep of the MIPS daemon exited with $rc, not 1: $(cat "$work/err")"
row "$work/daemon" 'open \(read\) /tmp/interfaces.txt' ENOENT 'CRASHED (SIGSEGV); registry same, config same'
row "$work/daemon" 'rename /opt/osmira/config/syscfg.cfg' ENOSPC 'exit 0; registry same, config untouched'

# Without the MIPS shim it says so, and runs nothing.
DORNSIM_SHIM=$(dirname "$dornsim")/libdornsim_shim.so "$dornsim" -- "$ctl" platform > "$work/out" 2> "$work/err"
rc=$?
[ "$rc" = 1 ] || fail "a native DORNSIM_SHIM for a MIPS program exited with $rc, not 1"
has "$work/err" 'is not built for mips'

finish "dornsim (MIPS program): all checks passed"
