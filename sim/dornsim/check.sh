#!/usr/bin/env bash
# dornsim end to end, with a shell preloaded with the shim as the program:
# where the trace, the summary and the program's output go, their order,
# the exit status, kept gateways, the JSON trace and the option handling.
#   sim/dornsim/check.sh DORNSIM
set -u
dornsim=$1
. "$(dirname "$0")/check_lib.sh" dornsim_check

# ---------------------------------------------------------------- trace, summary, status
cat > "$work/check.scn" <<'SCN'
set kvo.counters=1
file /tmp/interfaces.txt LAN=1\n
SCN
"$dornsim" --scenario "$work/check.scn" -- sh -c \
    'read -r first < /proc/cpuinfo; echo "$first"; printf primarywan=2 > /opt/osmira/config/syscfg.cfg; exit 3' \
    > "$work/out" 2> "$work/err"
rc=$?
[ "$rc" = 3 ] || fail "dornsim exited with $rc, not the program's 3"
[ "$(cat "$work/out")" = "system type : VARNOK SoC" ] || fail "standard output is not the program's alone: $(cat "$work/out")"
has "$work/err" '  write   /opt/osmira/config/syscfg.cfg "primarywan=2"'
has "$work/err" $'/opt/osmira/config/syscfg.cfg:\n  primarywan=2\n'
has "$work/err" $'/tmp/interfaces.txt:\n  LAN=1\n'
has "$work/err" '/sys/class/net (ifindex name): 2 eth0_1, 3 eth0_2, 4 eth0_3, 5 eth0_4, 6 eth1'
has "$work/err" 'exited with status 3'

# ---------------------------------------------------------------- one trace, in order
"$dornsim" -- sh -c 'echo one; printf a > /opt/osmira/config/a; echo two; printf b > /opt/osmira/config/b; echo three' \
    > "$work/both" 2>&1
order=$(grep -E '^(one|two|three)$|  write   /opt/osmira/config/' "$work/both" | tr '\n' '|')
[ "$order" = 'one|  write   /opt/osmira/config/a "a"|two|  write   /opt/osmira/config/b "b"|three|' ] ||
    fail "program lines and trace out of order: $order"

# --quiet: standard output is exactly the program's; nothing of dornsim's own
# on standard error unless --summary asks for the summary.
"$dornsim" --quiet -- sh -c 'printf "1\n"; printf x > /opt/osmira/config/q' > "$work/out" 2> "$work/err"
[ "$(od -c < "$work/out")" = "$(printf '1\n' | od -c)" ] || fail "--quiet: standard output is not the program's"
[ ! -s "$work/err" ] || fail "--quiet: dornsim wrote: $(cat "$work/err")"
"$dornsim" --quiet --summary -- sh -c 'printf x > /opt/osmira/config/q' > "$work/out" 2> "$work/err"
lacks "$work/err" '  write   /opt/osmira/config/q'
lacks "$work/err" 'dornsim: gateway in'
has "$work/err" '== gateway after the run =='
"$dornsim" --summary -- true > /dev/null 2>&1
[ $? = 2 ] || fail "--summary without --quiet is no usage error"

# --list-settings: every key of the settings, with its value.
"$dornsim" --list-settings > "$work/out" 2> "$work/err" || fail "--list-settings failed"
has "$work/out" 'fault.fsync.PATH=ERRNO'
has "$work/out" 'ioctl.result.REQUEST=N'
has "$work/out" 'sleep.real=0|1'
# dornsim(1) lists the same keys.
man1=$(dirname "$0")/dornsim.1
while read -r key _; do
    [ -n "$key" ] && [ "$key" != A ] && [ "$key" != "(PATH.tmp," ] || continue
    grep -qxF ".B ${key//-/\\-}" "$man1" || grep -qF ".B ${key%%=*}=" "$man1" || fail "dornsim(1) lacks the setting $key"
done < "$work/out"

# Every refused line is reported, not only the first.
printf 'set fault.opne.x=1\n# fine\nfile /etc/x y\nset ofl.max=a\n' > "$work/many.scn"
"$dornsim" --scenario "$work/many.scn" --scenario "$work/none.scn" -- true > /dev/null 2> "$work/err"
[ $? = 2 ] || fail "refused scenarios: status is not 2"
has "$work/err" "$work/many.scn:1: unknown setting"
has "$work/err" "$work/many.scn:3: '/etc/x' is no gateway path"
has "$work/err" "$work/many.scn:4: ofl.max: 'a' is no whole number"
has "$work/err" "$work/none.scn: no scenario"

# A fault that fired on nothing is named after the run; the status is the program's.
printf 'set fault.fsync./opt/osmira/config/f=EIO\nset fault.write./opt/osmira/config/g=ENOSPC\n' > "$work/unfired.scn"
"$dornsim" --scenario "$work/unfired.scn" -- sh -c 'printf x > /opt/osmira/config/g; exit 3' > /dev/null 2> "$work/err"
[ $? = 3 ] || fail "an unfired fault changed the status"
has "$work/err" $'faults that never fired in this run (no such operation on that path):\n  fault.fsync./opt/osmira/config/f=EIO\n'
lacks "$work/err" '  fault.write./opt/osmira/config/g=ENOSPC
dornsim:'
"$dornsim" --trace-format json --scenario "$work/unfired.scn" -- true > /dev/null 2> "$work/err"
has "$work/err" '{"kind":"unfired","faults":{"fault.fsync./opt/osmira/config/f":"EIO","fault.write./opt/osmira/config/g":"ENOSPC"}}'

# ---------------------------------------------------------------- --trace FILE, JSON
"$dornsim" --trace "$work/trace.json" --trace-format json -- sh -c 'echo hi; printf "x\"y" > /opt/osmira/config/j' \
    > "$work/out" 2> "$work/err"
[ "$(cat "$work/out")" = hi ] || fail "--trace: standard output is not the program's"
[ ! -s "$work/err" ] || fail "--trace: standard error used: $(cat "$work/err")"
head -n1 "$work/trace.json" | grep -q '^{"kind":"start","root":"' || fail "json: no start object first"
has "$work/trace.json" '"kind":"write",'
has "$work/trace.json" '"path":"/opt/osmira/config/j","data":"x\"y"}'
has "$work/trace.json" '"kind":"summary","modules":[],'
tail -n1 "$work/trace.json" | grep -qx '{"kind":"exit","status":0,"kept":null}' || fail "json: no exit object last"
bad=$(grep -cv '^{.*}$' "$work/trace.json")
[ "$bad" = 0 ] || fail "json: $bad lines are not one object each"

# ---------------------------------------------------------------- kept gateways
gw=$work/gw
"$dornsim" --keep "$gw" --quiet -- sh -c 'printf "l2nat 16384 0 - Live 0x00000000\n" > /proc/modules; printf 1 > /sys/class/leds/dect_led/brightness' \
    > /dev/null 2> "$work/err"
"$dornsim" --keep "$gw" --quiet --summary -- true > /dev/null 2> "$work/err"
has "$work/err" 'modules loaded, in order: l2nat'
has "$work/err" 'dect_led        none brightness=1'
printf 'file /tmp/interfaces.txt WIFI2=1\\n\n' > "$work/on-top.scn"
"$dornsim" --keep "$gw" --scenario "$work/on-top.scn" --quiet --summary -- true > /dev/null 2> "$work/err"
has "$work/err" 'modules loaded, in order: l2nat'
has "$work/err" $'/tmp/interfaces.txt:\n  WIFI2=1'
"$dornsim" --keep "$gw" --quiet -- sh -c 'mkdir /run/sysdorn && echo > /run/sysdorn/lock' > /dev/null 2>&1
[ -f "$gw/run/sysdorn/lock" ] || fail "the run directory is not redirected into the gateway"
"$dornsim" --keep "$gw" --reset --quiet --summary -- true > /dev/null 2> "$work/err"
[ ! -e "$gw/run/sysdorn" ] || fail "--reset left the run directory's locks"
has "$work/err" 'modules loaded, in order: (none)'
has "$work/err" 'LED triggers: (none)'
has "$work/err" '/tmp/interfaces.txt: (none)'
# --reset leaves what is not the gateway's.
echo mine > "$gw/notes.txt"
"$dornsim" --keep "$gw" --reset --quiet -- true > /dev/null 2>&1
[ "$(cat "$gw/notes.txt" 2>/dev/null)" = mine ] || fail "--reset removed a file that is not the gateway's"
# --real-sleep holds for its own run only.
"$dornsim" --keep "$gw" --real-sleep --quiet -- true > /dev/null 2>&1
! grep -q '^sleep.real=' "$gw/.sim/settings" || fail "--real-sleep stayed in the kept gateway"

# ---------------------------------------------------------------- scenarios that cannot mean anything
# Each is refused with its FILE:LINE and exit 2, before any gateway is made.
mkdir -p "$work/tmp"
while IFS='|' read -r line why; do
    printf '# a comment\n%s\n' "$line" > "$work/bad.scn"
    TMPDIR=$work/tmp "$dornsim" --scenario "$work/bad.scn" -- true > "$work/out" 2> "$work/err"
    rc=$?
    [ "$rc" = 2 ] || fail "scenario '$line' exited with $rc, not 2"
    has "$work/err" "dornsim: $work/bad.scn:2: "
    has "$work/err" "$why"
done <<'CASES'
set fault.opne./opt/osmira/config/syscfg.cfg=5|unknown setting 'fault.opne.
set fault.open./opt/osmira/config/syscfg.cfg=EWHAT|'EWHAT' is no errno
set ioctl.result.OFL_CMD_NOPE=-1|unknown request 'OFL_CMD_NOPE'
set ioctl.result.0x12345678=-1|unknown request '0x12345678'
set ioctl.result.OFL_CMD_INIT=minus one|'minus one' is no whole number
file /sys/class/leds/internet_ledd/trigger timer|unknown LED 'internet_ledd'
set fault.write./sys/class/leds/nope/brightness=EIO|unknown LED 'nope'
file /etc/passwd x|'/etc/passwd' is no gateway path
rm /opt/osmira/../../etc|no '.' or '..'
set led.netdev.mode=2|'2' is neither 0 nor 1
unset cmd.status.|names nothing after the '.'
sett sleep.real=1|cannot understand 'sett sleep.real=1'
CASES
TMPDIR=$work/tmp "$dornsim" --scenario "$work/missing.scn" -- true > /dev/null 2> "$work/err"
rc=$?
[ "$rc" = 2 ] || fail "a missing scenario exited with $rc, not 2"
has "$work/err" "missing.scn: no scenario"
left=$(find "$work/tmp" -mindepth 1 | wc -l)
[ "$left" = 0 ] || fail "refused scenarios left $left files in TMPDIR"

# A request by its name, a fault that persists on a kept gateway and shows
# in the summary, a failed effect marked with its errno, an engine that did
# not start.
gw2=$work/gw2
cat > "$work/faults.scn" <<'SCN'
set ioctl.result.OFL_CMD_INIT=-1
set cmd.status.oflcmd init=1
set fault.rename./opt/osmira/config/a=EXDEV
SCN
"$dornsim" --keep "$gw2" --scenario "$work/faults.scn" -- sh -c \
    'exec 3<>/dev/qel_ofl; oflcmd init; printf a > /opt/osmira/config/b; mv /opt/osmira/config/b /opt/osmira/config/a' \
    > /dev/null 2> "$work/err"
"$dornsim" --keep "$gw2" -- sh -c 'printf a > /opt/osmira/config/b; mv /opt/osmira/config/b /opt/osmira/config/a' \
    > /dev/null 2> "$work/err"
has "$work/err" 'rename  /opt/osmira/config/b -> /opt/osmira/config/a  FAILED (EXDEV: '
has "$work/err" $'settings in force:\n'
has "$work/err" '  fault.rename./opt/osmira/config/a=EXDEV'
has "$work/err" '  ioctl.result.0x88407000=-1'
has "$work/err" 'offload engine: NOT running (never started)'
"$dornsim" --keep "$gw2" --trace-format json -- sh -c 'mv /opt/osmira/config/b /opt/osmira/config/a' \
    > /dev/null 2> "$work/err"
has "$work/err" '"to":"/opt/osmira/config/a","result":-1,"errno":"EXDEV"}'
has "$work/err" '"settings":{'
has "$work/err" '"fault.rename./opt/osmira/config/a":"EXDEV"'

# ---------------------------------------------------------------- options
"$dornsim" --help > "$work/out" 2> "$work/err"
rc=$?
[ "$rc" = 0 ] || fail "--help exited with $rc"
has "$work/out" 'usage: dornsim'
has "$work/out" '--trace-format'
[ ! -s "$work/err" ] || fail "--help wrote to standard error"
"$dornsim" --version > "$work/out" 2>&1 && grep -qE '^dornsim [0-9]+\.[0-9]+\.[0-9]+$' "$work/out" || fail "--version: $(cat "$work/out")"
for bad in "--bogus -- true" "--trace-format xml -- true" "--reset -- true" "--keep" "--keep -- true" ""; do
    # shellcheck disable=SC2086
    "$dornsim" $bad > "$work/out" 2> "$work/err"
    rc=$?
    [ "$rc" = 2 ] || fail "dornsim $bad exited with $rc, not 2"
    [ ! -s "$work/out" ] || fail "dornsim $bad: usage error on standard output"
done

finish "dornsim: all checks passed"
