#!/usr/bin/env bash
# dornsim --sweep end to end: a daemon with two faults in its error handling
# (its crash by signal, its silently lost save), and `dornctl init` with the
# outcome the bring-up owes for each failure.
#   sim/dornsim/sweep_check.sh DORNSIM SWEEP_DAEMON DORNCTL
set -u
dornsim=$1 daemon=$2 ctl=$3
. "$(dirname "$0")/check_lib.sh" dornsim_sweep

# ---------------------------------------------------------------- the daemon
printf 'file /tmp/interfaces.txt INTERNET=1\n' > "$work/registry.scn"
"$dornsim" --sweep --scenario "$work/registry.scn" --errno EROFS --json "$work/daemon.json" -- "$daemon" \
    > "$work/daemon" 2> "$work/daemon.err"
rc=$?
[ "$rc" = 1 ] || fail "a sweep with a crash exited with $rc, not 1"
has "$work/daemon" 'dornsim: clean run: exit 0'
# No registry to read: dorn_getIfData answers NULL, which the daemon uses.
row "$work/daemon" 'open \(read\) /tmp/interfaces.txt' ENOENT 'CRASHED (SIGSEGV); registry same, config same'
grep -q '^!! open (read) /tmp/interfaces.txt ' "$work/daemon" || fail "the crash is not marked as a finding"
# The save refused at each step: the daemon exits 0, the configuration stays as it was.
row "$work/daemon" 'rename /opt/osmira/config/syscfg.cfg' ENOSPC 'exit 0; registry same, config untouched'
row "$work/daemon" 'write /opt/osmira/config/syscfg.cfg.tmp' ENOSPC 'exit 0; registry same, config untouched'
row "$work/daemon" 'write /opt/osmira/config/syscfg.cfg.tmp' EROFS 'exit 0; registry same, config untouched'
row "$work/daemon" 'open \(write\) /opt/osmira/config/syscfg.cfg.tmp' EACCES 'exit 0; registry same, config untouched'
row "$work/daemon" 'open \(read\) /tmp/interfaces.txt' EROFS 'CRASHED (SIGSEGV); registry same, config same'
has "$work/daemon" 'dornsim: 2 finding(s): a crash or a hang (marked !!)'
has "$work/daemon.json" '"effect":"open (read) /tmp/interfaces.txt","fault":"ENOENT","settings":{"fault.open-read./tmp/interfaces.txt":"ENOENT"},"outcome":{"status":null,"signal":"SIGSEGV","hung":false,"reached":true,'
has "$work/daemon.json" '"findings":2}'

# A hang: killed at the time limit, its process group with it.
# The program waits for a child that loops: the group goes, the child with it.
printf '#!/bin/sh\nread -r x < /proc/cpuinfo && exit 0\nsh -c '"'"'echo $$ > "%s/loop.pid"; while :; do :; done'"'"' &\nwait\n' \
    "$work" > "$work/hang.sh"
chmod +x "$work/hang.sh"
start=$(date +%s)
"$dornsim" --sweep --time-limit 1 -- "$work/hang.sh" > "$work/hang" 2>&1
rc=$?
[ "$rc" = 1 ] || fail "a sweep with a hang exited with $rc, not 1"
row "$work/hang" 'open \(read\) /proc/cpuinfo' ENOENT 'HUNG (killed after 1 s); registry same, config same'
[ $(($(date +%s) - start)) -lt 10 ] || fail "the hung run was not stopped at its limit"
# alive PID: a process that still runs (a zombie waiting for its new parent does not).
alive() { [ -r "/proc/$1/stat" ] && ! awk '{exit $3 == "Z" ? 0 : 1}' "/proc/$1/stat"; }
sleep 0.2
[ -s "$work/loop.pid" ] || fail "the hung run's child never started"
! alive "$(cat "$work/loop.pid")" || fail "the hung run's child was left running"

# ---------------------------------------------------------------- dornctl init
"$dornsim" --sweep --json "$work/init.json" -- "$ctl" init > "$work/init" 2> "$work/init.err"
rc=$?
[ "$rc" = 0 ] || fail "the sweep of dornctl init exited with $rc: $(cat "$work/init.err")"
same='registry same, config same'
# The last step of a module set decides the bring-up: wdp_mode0 ends the WAN
# set, l2nat the common one; a failure in the middle of a set is logged only.
for m in osm_eth_drv osm_pae_hal osm_tmu_hal osm_mpe_hal osm_dpath_datapath wdp_datapath \
         ofl_api ofl_api_proc ofl_swstack ofl_swaccel osm_wlink wlink_rxfw ofl_api_tmplbuf; do
    row "$work/init" "module load $m" -ENOENT "exit 0; $same"
done
row "$work/init" 'module load wdp_mode0' -ENOENT "exit 1; $same"
row "$work/init" 'module load l2nat' -ENOENT "exit 1; $same"
# No interface list: its failure is the bring-up's result.
row "$work/init" 'interface list' 'result -1' "exit 1; $same"
# The engine's start does not reach the result; the rename commands' status is not looked at.
for r in OFL_CMD_GET_MAX_ENTRIES OFL_CMD_INIT OFL_CMD_ENABLE OFL_CMD_ADD_VLAN_RANGE; do
    row "$work/init" "ioctl $r" 'refused \(EINVAL\)' "exit 0; $same"
done
row "$work/init" 'open \(write\) /dev/qel_ofl' ENXIO "exit 0; $same"
for c in 'eth0_4_temp eth0_4' 'eth0_4 eth0_1' 'eth0_1 eth0_2' 'eth0_2 eth0_3' 'eth0_3 eth0_4_temp'; do
    row "$work/init" "command \"ip link set name $c\"" 'status 1' "exit 0; $same"
done
lacks "$work/init" '!!'
lacks "$work/init" 'fault not reached'
has "$work/init" 'dornsim: no crash, no hang'
has "$work/init.json" '"findings":0}'

# ---------------------------------------------------------------- options
"$dornsim" --sweep --errno EWHAT -- true > /dev/null 2> "$work/err"
[ $? = 2 ] || fail "--errno EWHAT is no usage error"
has "$work/err" "--errno: 'EWHAT' is no errno"
"$dornsim" --sweep --jobs 0 -- true > /dev/null 2>&1
[ $? = 2 ] || fail "--jobs 0 is no usage error"
"$dornsim" --sweep --keep "$work/gw" -- true > /dev/null 2>&1
[ $? = 2 ] || fail "--keep with --sweep is no usage error"

finish "dornsim --sweep: all checks passed"
