# The lane's checks, run once in the guest by /init, the same on the x86-64
# and the MIPS guest (what differs is in /lane/arch.sh). Each check prints
# one verdict; INFO lines carry what the lane measured for the report.
# The expected values (module sets and their order, the records the driver
# decodes, the rename commands, counter offsets, LED patterns) are the lane's
# own copies of the gateway's facts, kept apart from the library's on
# purpose: the lane checks the library against them, not against itself.
. /lane/lib.sh
rel=$(uname -r)
mods=/lib/modules/$rel
ctl=dornctl
have_strace=0; command -v strace >/dev/null && have_strace=1
L=led33    # the LED the kernel-fact rows use
# Debian's x86-64 kernel checks signatures and only taints; the malta
# kernel has no module signing at all.
sig=$(dmesg | grep -m1 'verification failed' | sed 's/^\[[^]]*\] //')
info "kernel: our unsigned modules load with: ${sig:-no signature check (the kernel has no module signing)}"
# The byte order the drivers decode the records in is the kernel's: the
# MIPS guest's records reach them big-endian, as on the gateway.
expect "kernel: a $DORN_ENDIAN-endian $DORN_ARCH guest" "$DORN_ARCH $DORN_ENDIAN" \
    "$(uname -m) $(printf '\001\000' | od -An -tu2 | awk '{ print $1 == 1 ? "little" : $1 == 256 ? "big" : "?" }')"

# The MIPS guest runs one C library's build: its programs name that loader,
# and the other C library's is not in the guest at all.
if [ -f /lane/libc.sh ]; then
    . /lane/libc.sh
    other=/lib/ld.so.1
    [ "$DORN_LIBC" = glibc ] && other=/lib/ld-musl-mips.so.1
    expect "libc: dornctl is the $DORN_LIBC build, on $DORN_LOADER, and $other is absent" "yes yes no" \
        "$(grep -q "$DORN_LOADER" /usr/bin/dornctl && echo yes || echo no) $([ -f "$DORN_LOADER" ] && echo yes || echo no) $([ -e "$other" ] && echo yes || echo no)"
fi

# /init puts the gateway's first cpuinfo line over the guest's, so the
# library sees the gateway it serves (code 1, the lane's own copy).
run $ctl platform
expect "platform: the guest is the gateway (VARNOK, code 1)" "0 1 VARNOK" "$rc $(cat /run/out)"
expect "platform: the guest's own cpuinfo lines stay under the first" "1" \
    "$(sed 1d /proc/cpuinfo | grep -c -m1 '^processor')"

# ------------------------------------------------------------ triggers not registered yet
run $ctl led set $L timer --delay-on 250 --delay-off 250
expect "kernel: timer before ledtrig-timer is loaded fails" 1 "$rc"
expect "kernel: an unregistered trigger name fails to write with EINVAL" "write EINVAL" \
    "$(/usr/lib/dorn/attrw /sys/class/leds/$L/trigger timer)"
expect "kernel: a missing LED attribute fails to open with EACCES" "open EACCES" \
    "$(/usr/lib/dorn/attrw /sys/class/leds/$L/delay_on 250)"
run $ctl led set $L heartbeat
expect "kernel: heartbeat before ledtrig-heartbeat is loaded fails" 1 "$rc"
led_reset $L

# ------------------------------------------------------------ libvekt on Debian's module tree
run $ctl module exists ledtrig-timer
expect "libvekt: is_module_exists(ledtrig-timer) keeps the flat rule (not found in the deep tree)" 1 "$rc"
run $ctl module load ledtrig-timer
info "vekt_insmod(ledtrig-timer) exit $rc: $(tr '\n' ' ' </run/out)"
expect "libvekt: vekt_insmod(ledtrig-timer) finds it through modules.dep" 0 "$rc"
grep -q '^ledtrig_timer ' /proc/modules || insmod $mods/kernel/drivers/leds/trigger/ledtrig-timer.ko
run $ctl module check ledtrig-timer
expect "libvekt: check_loaded_modules(ledtrig-timer) is 'not loaded' (/proc/modules says ledtrig_timer)" 1 "$rc"
run $ctl module check ledtrig_timer
expect "libvekt: check_loaded_modules(ledtrig_timer) is loaded" 0 "$rc"
run $ctl module unload ledtrig-timer
expect "libvekt: unloading by the dash name finds nothing loaded" 1 "$rc"
run $ctl module unload ledtrig_timer
expect "libvekt: unloading by the kernel's name removes it" 0 "$rc"
grep -q '^ledtrig_timer ' /proc/modules && fail "libvekt: ledtrig_timer gone after unload" "still in /proc/modules" \
    || pass "libvekt: ledtrig_timer gone after unload"
for t in timer heartbeat default-on netdev; do
    insmod $mods/kernel/drivers/leds/trigger/ledtrig-$t.ko 2>/dev/null
done
for t in timer heartbeat default-on netdev; do
    grep -qw "$t" /sys/class/leds/$L/trigger && pass "kernel: trigger $t registered" \
        || fail "kernel: trigger $t registered" "not in $(cat /sys/class/leds/$L/trigger)"
done

# ------------------------------------------------------------ the LED class's rules (the issue's table)
led_reset $L
run $ctl led set $L timer --delay-on 250 --delay-off 250
got="$rc $(trig $L) $(attr $L delay_on) $(attr $L delay_off)"
expect "led: timer 250/250, brightness -1: [timer] 250 250, result 0" "0 timer 250 250" "$got"
n=$(blinks $L 2)
info "led timer 250/250: $n LED events in 2 s"
[ "$n" -ge 4 ] && pass "led: timer 250/250 really blinks (uinput LED events)" || fail "led: timer 250/250 really blinks (uinput LED events)" "$n events in 2 s"

led_reset $L
run $ctl led set $L timer --brightness 0 --delay-on 250 --delay-off 250
got="$rc $(trig $L) $(attr $L delay_on)"
expect "led: timer with brightness 0: trigger removed, delay_on gone, result -1" "1 none -" "$got"

led_reset $L
run $ctl led set $L timer --brightness 255 --delay-on 100 --delay-off 400
got="$rc $(trig $L) $(attr $L delay_on) $(attr $L delay_off) $(attr $L max_brightness)"
info "led timer 255 100/400: brightness reads $(attr $L brightness)"
expect "led: timer with brightness 255 100/400: trigger kept, result 0" "0 timer 100 400 1" "$got"
n=$(blinks $L 2)
[ "$n" -ge 4 ] && pass "led: timer 255 100/400 blinks" || fail "led: timer 255 100/400 blinks" "$n events in 2 s"

led_reset $L
run $ctl led set $L timer --delay-on 100
got="$rc $(trig $L) $(attr $L delay_on) $(attr $L delay_off)"
expect "led: timer with delay_on only keeps the kernel's delay_off 500" "0 timer 100 500" "$got"

for t in heartbeat default-on; do
    led_reset $L
    run $ctl led set $L $t --brightness 0
    expect "led: $t with brightness 0: result 0, trigger gone" "0 none" "$rc $(trig $L)"
done
led_reset $L
run $ctl led set $L heartbeat
expect "led: heartbeat adds invert" "0 heartbeat 0" "$rc $(trig $L) $(attr $L invert)"

led_reset $L
echo netdev >/sys/class/leds/$L/trigger
info "netdev trigger attributes: $(ls /sys/class/leds/$L/ | tr '\n' ' ')"
expect "kernel: the mainline netdev trigger has no mode attribute" "-" "$(attr $L mode)"
led_reset $L
before=$(wc -l </run/messages)
run $ctl led set $L netdev --device eth1 --interval 100
info "led netdev: exit $rc; log: $(tail -n +$((before + 1)) /run/messages | grep system_dorn | sed 's/.*system_dorn/system_dorn/' | tr '\n' ' ')"
got="$rc $(trig $L) $(attr $L device_name) $(attr $L link) $(attr $L rx) $(attr $L tx) $(attr $L interval)"
expect "led: netdev on a kernel without mode: link/rx/tx written instead" \
    "0 netdev eth1 1 1 1 100" "$got"
led_reset $L
run $ctl led set $L netdev --device eth1 --mode tx
got="$rc $(attr $L link) $(attr $L rx) $(attr $L tx)"
expect "led: netdev mode tx only: link 0 rx 0 tx 1" "0 0 0 1" "$got"
led_reset $L

# ------------------------------------------------------------ bring-up
# Each port's ifindex before the renames, "NAME IFINDEX" a line.
for p in eth0_1 eth0_2 eth0_3 eth0_4 eth1; do
    echo "$p $(cat /sys/class/net/$p/ifindex)"
done >/run/ifindex
# port_names: where each port went, by its ifindex: " OLD->NOW..."
port_names() {
    while read -r p i; do
        printf ' %s->%s' "$p" "$(grep -lx "$i" /sys/class/net/*/ifindex | cut -d/ -f5)"
    done </run/ifindex
}
dmesg -c >/dev/null
if [ $have_strace = 1 ]; then
    strace -f -qq -o /run/init.strace -e trace=finit_module,init_module,delete_module \
        $ctl --log-level 7 --log-type 1 init >/run/out 2>&1
    rc=$?
else
    run $ctl --log-level 7 --log-type 1 init
fi
expect "init: dornctl init succeeds" 0 "$rc"
set_all="osm_eth_drv osm_pae_hal osm_tmu_hal osm_mpe_hal osm_dpath_datapath wdp_datapath wdp_mode0 ofl_api ofl_api_proc ofl_swstack ofl_swaccel osm_wlink wlink_rxfw ofl_api_tmplbuf l2nat"
missing=""
for m in $set_all; do grep -q "^$m " /proc/modules || missing="$missing $m"; done
expect "init: all 15 modules of the WAN and common sets are loaded" "" "$missing"
order=$(dmesg | sed -n 's/.*dorn-stub: up //p' | tr '\n' ' ')
expect "init: the kernel saw them in the set order" "$set_all " "$order"
if [ $have_strace = 1 ]; then
    fin=$(grep -c 'finit_module(' /run/init.strace); old=$(grep -c '[^f]init_module(' /run/init.strace)
    bad=$(grep 'finit_module(' /run/init.strace | grep -vc '= 0$')
    expect "init: every module through finit_module (15 calls, all 0; no init_module)" "15 0 0" "$fin $bad $old"
else
    fail "init: every module through finit_module" "no strace in the guest"
fi
want="GET_MAX_ENTRIES size=84 lan=4096 wan=2048 mcast=512 br=1024 -> 0
INIT size=2112 flagsA=0xc0000000 flagsB=0xc0000000 lan=4096 wan=2048 mcast=512 br=1024 minhits=10 mtu=1500 mib=0 -> 0
ENABLE size=12 lan=1 wan=1 flags=0 -> 0
ADD_VLAN_RANGE size=8 start=3 end=4095 -> 0"
expect "init: the driver got the four start requests, decoded and accepted" "$want" "$(cat /proc/qel_ofl)"
grep -q 'OFL init failed' /run/messages && fail "init: no oflcmd fallback" "the library fell back" || pass "init: no oflcmd fallback"
want="ip link set name eth0_4_temp eth0_4|ip link set name eth0_4 eth0_1|ip link set name eth0_1 eth0_2|ip link set name eth0_2 eth0_3|ip link set name eth0_3 eth0_4_temp|"
got=$(sed -n 's/.*Executing \[\(.*\)\] *$/\1/p' /run/messages | tr '\n' '|')
expect "init: the rename pass ran the five ip commands of the example (logged through /dev/log)" "$want" "$got"
first_names=$(port_names)
expect "init: the shell's ip is $DORN_IP's" "$DORN_SHELL_IP" "$(command -v ip)"
expect "init: final port names as listed (by ifindex)" " eth0_1->eth0_4 eth0_2->eth0_1 eth0_3->eth0_2 eth0_4->eth0_3 eth1->eth1" "$first_names"
n=$(grep -c 'system_dorn{' /run/messages)
[ "$n" -gt 20 ] && pass "init: the library's log reached syslogd through /dev/log ($n lines)" \
    || fail "init: the library's log reached syslogd through /dev/log" "$n lines"
grep -q 'insmod of l2nat Successful' /run/messages && pass "init: syslog has the module lines" \
    || fail "init: syslog has the module lines" "no 'insmod of l2nat Successful'"

# A second bring-up with everything loaded, as a restarted daemon does: the
# modules are there already (finit_module answers EEXIST), the engine
# starts again, and the ports keep the names the first pass gave them.
run $ctl init
expect "init again: a second dornctl init returns 0" 0 "$rc"
expect "init again: the port names stay as the first init left them (by ifindex)" "$first_names" "$(port_names)"

# A daemon started without PATH: ip is in /sbin on both guests, where the C
# library's own default (/bin:/usr/bin) does not look. A list in port order
# takes every port back to its default name, with no rename failing.
printf 'eth0_1 ETH true\neth0_2 ETH true\neth0_3 ETH true\neth0_4 ETH true\neth1 ETH true\n' >/run/ports_in_order
before=$(wc -l </run/messages)
env -u PATH VEKT_PORTS=/run/ports_in_order "$(command -v $ctl)" --log-level 7 --log-type 1 init >/run/out 2>&1
rc=$?
expect "init again: without PATH, dornctl init returns 0" 0 "$rc"
expect "init again: without PATH, ip is found and no rename fails" "" \
    "$(tail -n +$((before + 1)) /run/messages | grep 'failed with status' | sed 's/.*system_dorn/system_dorn/')"
expect "init again: without PATH, the ports take the listed default names (by ifindex)" \
    " eth0_1->eth0_1 eth0_2->eth0_2 eth0_3->eth0_3 eth0_4->eth0_4 eth1->eth1" "$(port_names)"
run $ctl init
expect "init again: the gateway's list names the ports as the first init did" "0$first_names" "$rc$(port_names)"

# A repeated bring-up that cannot read /sys/class/net (a tmpfs size=16k
# over /sys/class in a mount namespace of its own): the ports are known by their
# ifindex order, asked of the kernel, so nothing is renamed.
before=$(wc -l </run/messages)
unshare -m sh -c "mount -t tmpfs -o size=16k tmpfs /sys/class && [ ! -e /sys/class/net ] && exec $ctl --log-level 7 --log-type 1 init" \
    >/run/out 2>&1
rc=$?
got=$(tail -n +$((before + 1)) /run/messages | grep -c 'Executing \[')
expect "init again: without sysfs, dornctl init returns 0 and runs no rename" "0 0" "$rc $got"
expect "init again: without sysfs, no ERROR line" "" \
    "$(tail -n +$((before + 1)) /run/messages | grep '\[ERROR\]' | sed 's/.*system_dorn/system_dorn/')"
expect "init again: without sysfs, the port names stay (by ifindex)" "$first_names" "$(port_names)"

run $ctl module unload ofl_api
expect "modules: the kernel refuses to remove ofl_api while ofl_api_proc uses it" "1 1" "$rc $(grep -c '^ofl_api ' /proc/modules)"

# ------------------------------------------------------------ the offload engine's other requests
ofl() { echo clear >/proc/qel_ofl; run $ctl ofl "$@"; echo "$rc $(cat /proc/qel_ofl)"; }
expect "ofl: attach LAN" "0 ADD_LAN_IF size=64 name=eth0_1 wanflag=0 lanflag=1 name2=br0 -> 0" "$(ofl attach eth0_1 --second br0)"
expect "ofl: attach WAN" "0 ADD_WAN_IF size=64 name=eth1 wanflag=1 lanflag=0 name2= -> 0" "$(ofl attach eth1 --wan)"
expect "ofl: attach twice is refused by the driver (-234)" "1 ADD_LAN_IF size=64 name=eth0_1 wanflag=0 lanflag=1 name2= -> -17" "$(ofl attach eth0_1)"
expect "ofl: attach of a device the kernel does not have is refused" "1 ADD_LAN_IF size=64 name=nosuch0 wanflag=0 lanflag=1 name2= -> -19" "$(ofl attach nosuch0)"
expect "ofl: detach LAN" "0 DEL_LAN_IF size=64 name=eth0_1 wanflag=0 lanflag=1 name2= -> 0" "$(ofl detach eth0_1)"
expect "ofl: detach WAN" "0 DEL_WAN_IF size=64 name=eth1 wanflag=0 lanflag=0 name2= -> 0" "$(ofl detach eth1 --wan)"
echo clear >/proc/qel_ofl
run $ctl ofl portid eth0_2
expect "ofl: port id is the driver's answer (ifindex of eth0_2)" "0 $(cat /sys/class/net/eth0_2/ifindex)" "$rc $(cat /run/out)"
expect "ofl: port id request" "GET_PORTID size=24 name=eth0_2 -> 0" "$(cat /proc/qel_ofl)"
run $ctl ofl portid eth0_4_temp
expect "ofl: port id of a name no device has fails" 1 "$rc"
expect "ofl: bridge enable" "0 SET_BRIDGE_ACCEL size=8 enable=1 flags=0 -> 0" "$(ofl bridge enable)"
expect "ofl: bridge disable" "0 SET_BRIDGE_ACCEL size=8 enable=0 flags=0 -> 0" "$(ofl bridge disable)"
expect "ofl: enable hook" "0 ENABLE size=12 lan=1 wan=0 flags=0 -> 0" "$(ofl enable --lan 1 --wan 0)"
expect "ofl: stop" "0 EXIT size=64 zero=1 -> 0" "$(ofl uninit)"
expect "ofl: a stopped engine refuses enable" "1 ENABLE size=12 lan=1 wan=1 flags=0 -> -1" "$(ofl enable --lan 1 --wan 1)"
echo clear >/proc/qel_ofl
run $ctl ofl init
expect "ofl: start again: four requests" "0 4" "$rc $(grep -c ' -> 0$' /proc/qel_ofl)"

# ------------------------------------------------------------ LED policy and registry
# state IFACE STATE LED: the policy's result, then the LED's trigger and values.
policy() {
    run $ctl state set "$1" "$2" ${4:+--device $4}
    echo "$rc $(trig $3) $(attr $3 brightness) $(attr $3 delay_on) $(attr $3 delay_off)"
}
for pair in VDSL1:broadband_led VDSL2:broadband_led1; do
    i=${pair%%:*} l=${pair#*:}
    expect "policy: $i 0 switches $l off" "0 none 0 - -" "$(policy $i 0 $l)"
    expect "policy: $i 1 default-on at full (capped to 1)" "0 default-on 1 - -" "$(policy $i 1 $l)"
    got=$(policy $i 2 $l)
    expect "policy: $i 2 blinks 250/250" "0 timer 250 250" "$(echo "$got" | cut -d' ' -f1,2,4,5)"
    n=$(blinks $l 1)
    [ "$n" -ge 2 ] && pass "policy: $i 2 really blinks" || fail "policy: $i 2 really blinks" "$n events in 1 s"
    got=$(policy $i 3 $l)
    expect "policy: $i 3 blinks 125/125" "0 timer 125 125" "$(echo "$got" | cut -d' ' -f1,2,4,5)"
    got=$(policy $i 4 $l)
    expect "policy: $i 4 is refused, LED left blinking" "1 timer 125 125" "$(echo "$got" | cut -d' ' -f1,2,4,5)"
    expect "registry: $i 4 recorded before the policy refused it" "4" "$($ctl state get $i)"
done
expect "policy: SHDAP 0" "0 none 0 - -" "$(policy SHDAP 0 dect_led)"
expect "policy: SHDAP 1" "0 default-on 1 - -" "$(policy SHDAP 1 dect_led)"
got=$(policy SHDAP 5 dect_led)
expect "policy: SHDAP 5 blinks 250/250" "0 timer 250 250" "$(echo "$got" | cut -d' ' -f1,2,4,5)"
got=$(policy SHDAP 2 dect_led)
expect "policy: SHDAP 2 refused" "1 timer" "$(echo "$got" | cut -d' ' -f1,2)"
run $ctl state set INTERNET 1 --device eth1
got="$rc $(trig internet_led) $(attr internet_led device_name) $(attr internet_led link) $(attr internet_led rx) $(attr internet_led tx) $(attr internet_led interval)"
info "policy INTERNET 1 on the mainline netdev trigger: $got"
expect "policy: INTERNET 1 follows eth1" "0 netdev eth1 1 1 1 100" "$got"
ip link set peer_eth1 up; ip link set eth1 up
expect "policy: the internet LED lights when eth1 gets a carrier" "1" "$(settle internet_led brightness 1)"
ip link set eth1 down
expect "policy: and goes dark when eth1 goes down" "0" "$(settle internet_led brightness 0)"
for st in 2 3 4 5; do
    $ctl state set INTERNET 1 --device eth1 >/dev/null 2>&1
    expect "policy: INTERNET $st switches the internet LED off" "0 none 0 - -" "$(policy INTERNET $st internet_led)"
done
for st in 5; do
    led_reset broadband_led
    expect "policy: VDSL1 $st refused, LED untouched" "1 none 0 - -" "$(policy VDSL1 $st broadband_led)"
done
for st in 3 4; do
    led_reset dect_led
    expect "policy: SHDAP $st refused, LED untouched" "1 none 0 - -" "$(policy SHDAP $st dect_led)"
done
expect "policy: INTERNET 0 switches the internet LED off" "0 none 0 - -" "$(policy INTERNET 0 internet_led)"
expect "policy: LAN 1 has no LED, result 0" "0" "$($ctl state set LAN 1; echo $?)"
# /tmp is init's tmpfs (size=4m), not the initramfs: the registry lives there.
expect "registry: the file is on the guest's tmpfs" "tmpfs" "$(awk '$2 == "/tmp" {print $3}' /proc/mounts)"
grep -qx 'VDSL2=4' /tmp/interfaces.txt && grep -qx 'SHDAP=4' /tmp/interfaces.txt && grep -qx 'INTERNET=0' /tmp/interfaces.txt && grep -qx 'LAN=1' /tmp/interfaces.txt \
    && pass "registry: name=state lines in /tmp/interfaces.txt" \
    || fail "registry: name=state lines in /tmp/interfaces.txt" "$(tr '\n' ' ' </tmp/interfaces.txt)"
left=$(ls /tmp/interfaces.txt.tmp* 2>/dev/null | tr '\n' ' ')
expect "registry: no temporary file left" "" "$left"
expect "registry: one lock, in the run directory (root's 0755), none in /tmp" "0 1 drwxr-xr-x" \
    "$(ls -d /tmp/interfaces.txt.lock 2>/dev/null | wc -l) $(ls /run/sysdorn | wc -l) $(ls -ld /run/sysdorn | cut -c1-10)"

# ------------------------------------------------------------ configuration
run $ctl config set primarywan=1 qosEnable=1
expect "config: set" 0 "$rc"
expect "config: seven lines in the file on tmpfs" 7 "$(wc -l </opt/osmira/config/syscfg.cfg)"
$ctl config get | grep -qx 'primarywan=1' && pass "config: get reads primarywan=1 back" \
    || fail "config: get reads primarywan=1 back" "$($ctl config get | tr '\n' ' ')"

# ------------------------------------------------------------ files stamped past 2038
# A clock once set to 2040 (a bad RTC, a spoofed NTP answer) leaves such
# stamps on flash: the library still reads and replaces both files.
want="/opt/osmira/config/syscfg.cfg 2208988800
/opt/osmira/config 2208988800
/tmp/interfaces.txt 2208988800
/tmp 2208988800"
expect "2040: the configuration file, the registry and their directories are stamped 2040-01-01" "$want" \
    "$(/usr/lib/dorn/stamp 2208988800 /opt/osmira/config/syscfg.cfg /opt/osmira/config /tmp/interfaces.txt /tmp)"
run $ctl config get
expect "2040: config get (SysGet) reads the stamped file" "0 primarywan=1" "$rc $(grep '^primarywan=' /run/out)"
run $ctl config set wanphy=5
expect "2040: config set (SysUpdate) replaces it" "0 wanphy=5" "$rc $(grep '^wanphy=' /opt/osmira/config/syscfg.cfg)"
expect "2040: state get (dorn_getIfData) reads the stamped registry" "1" "$($ctl state get LAN)"
run $ctl state set LAN 0
expect "2040: state set (dorn_setIfData) replaces it" "0 LAN=0" "$rc $(grep '^LAN=' /tmp/interfaces.txt)"

# ------------------------------------------------------------ processor counters
run $ctl stats init
expect "stats: init loads the counter modules and makes the node" "0 kvostat_noIRQ kvoevent_collect" \
    "$rc $(grep -o '^kvostat_noIRQ\|^kvoevent_collect' /proc/modules | sort -r | tr '\n' ' ' | sed 's/ $//')"
expect "stats: /dev/kvoevent is character 350,0" "character special file 15e 0" "$(stat -c '%F %t %T' /dev/kvoevent)"
run $ctl stats get 2 --param 7
expect "stats: set 2 comes from offsets 24 32 72 80 120 128" "0 24007 32007 72007 80007 120007 128007" "$rc $(cat /run/out)"
run $ctl stats get 3
expect "stats: set 3 comes from offsets 40 48 88 96 136 144" "0 40000 48000 88000 96000 136000 144000" "$rc $(cat /run/out)"
# The platform code the driver gets is the gateway's (1), as /init's cpuinfo names it.
expect "stats: the driver got the parameter and the platform code" "GET_COUNTERS size=152 param=7 platform=1 -> 0" "$(sed -n 1p /proc/kvoevent)"
# Records the library never sends: the drivers' rules must refuse each one.
/usr/lib/dorn/badreq >/run/badreq 2>&1
for c in init-good:ok init-reserved-byte:EINVAL init-flags-differ:EINVAL init-over-max:EINVAL \
         init-words-byte-swapped:EINVAL lan-flag-as-32-bit-word:EINVAL name-not-terminated:EINVAL delete-with-second-name:EINVAL \
         vlan-range-0-4096:EINVAL bridge-flags-1:EINVAL exit-buffer-not-zero:EINVAL unknown-request:ENOTTY \
         init-record-unmapped:EFAULT exit-good:ok counters-not-cleared:EINVAL counter-unknown-request:ENOTTY; do
    expect "driver rule: ${c%%:*} answered ${c#*:}" "${c#*:}" "$(awk -v n="${c%%:*}" '$1 == n { print $2 }' /run/badreq)"
done
run $ctl stats init
expect "stats: a second init fails at the node, which exists" 1 "$rc"
run $ctl stats uninit
expect "stats: uninit removes both modules" "0 0" "$rc $(grep -c '^kvo' /proc/modules)"

# ------------------------------------------------------------ line mode
for m in 3:ptm 4:atm 2:-; do
    run $ctl line load ${m%%:*}
    expect "line: tc mode ${m%%:*} reaches tc_switch" "0 load ${m#*:} line 0" "$rc $(tail -n1 /proc/driver/osm_xdsl/tc_switch)"
done
grep -q '^xdsl_tc ' /proc/modules && pass "line: xdsl_tc loaded by the shell's insmod" || fail "line: xdsl_tc loaded by the shell's insmod" "not in /proc/modules"
n=$(wc -l </proc/driver/osm_xdsl/tc_switch)
run $ctl line unload 3
expect "line: leaving a tc mode writes nothing" "0 $n" "$rc $(wc -l </proc/driver/osm_xdsl/tc_switch)"
grep -q refused /proc/driver/osm_xdsl/tc_switch && fail "line: the driver refused nothing" "$(grep refused /proc/driver/osm_xdsl/tc_switch)" \
    || pass "line: the driver refused nothing"

# ------------------------------------------------------------ tear-down
dmesg -c >/dev/null
if [ $have_strace = 1 ]; then
    strace -f -qq -o /run/uninit.strace -e trace=delete_module $ctl uninit >/run/out 2>&1; rc=$?
    expect "uninit: 15 delete_module calls, all 0" "15 0" \
        "$(grep -c 'delete_module(' /run/uninit.strace) $(grep 'delete_module(' /run/uninit.strace | grep -vc '= 0$')"
else
    run $ctl uninit
fi
expect "uninit: dornctl uninit succeeds" 0 "$rc"
left=""
for m in $set_all; do grep -q "^$m " /proc/modules && left="$left $m"; done
expect "uninit: no module of the two sets is left" "" "$left"
want="wlink_rxfw osm_wlink ofl_swaccel ofl_swstack ofl_api_proc ofl_api ofl_api_tmplbuf l2nat wdp_mode0 wdp_datapath osm_dpath_datapath osm_mpe_hal osm_tmu_hal osm_pae_hal osm_eth_drv "
expect "uninit: removal order as the kernel saw it" "$want" "$(dmesg | sed -n 's/.*dorn-stub: down //p' | tr '\n' ' ')"

run $ctl module load ofl_api_proc
expect "modules: the kernel refuses ofl_api_proc before ofl_api (wrong order shows)" "1 0" "$rc $(grep -c '^ofl_api_proc ' /proc/modules)"

# ------------------------------------------------------------ the shared LED scenario table
[ -f /lane/led_scenarios.sh ] && . /lane/led_scenarios.sh

# ------------------------------------------------------------ figures (dorn.figures=1 only)
grep -q 'dorn.figures=1' /proc/cmdline && . /lane/figures.sh
