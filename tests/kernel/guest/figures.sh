# Figures measured in the guest (dorn.figures=1): INFO lines only, never verdicts.
ctl=dornctl
# CPU time of a bring-up: its pauses sleep, so user+sys is the work beyond them.
$ctl uninit >/dev/null 2>&1
time -p $ctl init >/dev/null 2>/run/time.out
time -p $ctl init >/dev/null 2>/run/time2.out
info "figure bringup_time $(tr '\n' ' ' </run/time.out)"
info "figure bringup_again_time $(tr '\n' ' ' </run/time2.out)"
# The cost of one call inside a process (no process start in it), with
# the platform up and the engine started:
#   figure call KIND COUNT WALL_US CPU_US FAILURES
if [ -x /usr/lib/dorn/callcost ]; then
    for k in led-attr:2000 registry:500 sysset:500 ofl-request:2000; do
        info "figure call $(/usr/lib/dorn/callcost "${k%%:*}" "${k#*:}" led32 2>&1)"
    done
    echo clear >/proc/qel_ofl
fi
$ctl uninit >/dev/null 2>&1
if command -v strace >/dev/null; then
    # System calls on one LED attribute file: from its open to its close.
    strace -f -qq -y -o /run/led.strace $ctl led set led32 none --brightness -1 >/dev/null 2>&1
    info "figure led_attr_syscalls $(grep -c '/trigger' /run/led.strace) :: $(grep '/trigger' /run/led.strace | sed 's/^[0-9]* *//; s/(.*//' | tr '\n' ' ')"
    $ctl ofl init >/dev/null 2>&1 || { insmod /lib/modules/$(uname -r)/ofl_api.ko; $ctl ofl init >/dev/null 2>&1; }
    strace -f -qq -y -o /run/ofl.strace $ctl ofl bridge enable >/dev/null 2>&1
    info "figure ofl_request_syscalls $(grep -c 'qel_ofl' /run/ofl.strace) :: $(grep 'qel_ofl' /run/ofl.strace | sed 's/^[0-9]* *//; s/(.*//' | tr '\n' ' ')"
    strace -f -qq -y -o /run/reg.strace $ctl state set LAN 2 >/dev/null 2>&1
    info "figure registry_update_syscalls $(grep -c 'interfaces.txt' /run/reg.strace) :: $(grep 'interfaces.txt' /run/reg.strace | sed 's/^[0-9]* *//; s/(.*//' | tr '\n' ' ')"
    strace -f -qq -c -o /run/reg.count $ctl state set LAN 1 >/dev/null 2>&1
    info "figure registry_update_process_syscalls $(awk '/total$/ {print $4}' /run/reg.count)"
    $ctl config set primarywan=0 >/dev/null 2>&1
    strace -f -qq -y -o /run/cfg.strace $ctl config set primarywan=1 >/dev/null 2>&1
    info "figure sysset_syscalls $(grep -c 'syscfg.cfg' /run/cfg.strace) :: $(grep 'syscfg.cfg' /run/cfg.strace | sed 's/^[0-9]* *//; s/(.*//' | tr '\n' ' ')"
fi
# Registry update cost per dornctl call, process start included.
n=100
s=$(cut -d' ' -f1 /proc/uptime)
i=0
while [ $i -lt $n ]; do $ctl state set LAN $((i % 2)) >/dev/null 2>&1; i=$((i + 1)); done
e=$(cut -d' ' -f1 /proc/uptime)
info "figure registry_update_per_call_ms $(awk -v s="$s" -v e="$e" -v n=$n 'BEGIN { printf "%.2f", (e - s) * 1000 / n }')"
s=$(cut -d' ' -f1 /proc/uptime)
i=0
while [ $i -lt $n ]; do $ctl platform >/dev/null 2>&1; i=$((i + 1)); done
e=$(cut -d' ' -f1 /proc/uptime)
info "figure dornctl_platform_per_call_ms $(awk -v s="$s" -v e="$e" -v n=$n 'BEGIN { printf "%.2f", (e - s) * 1000 / n }')"
