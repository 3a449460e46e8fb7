# Runs the shared LED scenario table on the guest's real LEDs, row by row:
#   ROW_ID LED_NAME EXIT ARGS... -> ATTR=VALUE ...
# Each row first resets its LED (trigger none, brightness 0) by hand.
set -f
while read -r line; do
    line=${line%%#*}
    set -- $line
    [ $# -eq 0 ] && continue
    id=$1 led=$2 want=$3
    shift 3
    args=""
    while [ $# -gt 0 ] && [ "$1" != "->" ]; do args="$args $1"; shift; done
    [ $# -gt 0 ] && shift
    if [ ! -e "/sys/class/leds/$led" ]; then fail "led table $id" "no LED $led"; continue; fi
    led_reset "$led"
    dornctl led set "$led" $args </dev/null >/dev/null 2>&1
    rc=$?
    bad=""
    [ "$rc" = "$want" ] || bad="exit $rc (want $want)"
    for kv in "$@"; do
        a=${kv%%=*} v=${kv#*=}
        if [ "$a" = trigger ]; then g=$(trig "$led"); else g=$(attr "$led" "$a"); fi
        [ "$g" = "$v" ] || bad="$bad; $a=$g (want $v)"
    done
    if [ -z "$bad" ]; then pass "led table $id"; else fail "led table $id" "${bad#; }"; fi
done </lane/led_scenarios.txt
set +f
