# The gateway's final state on the console, after a dornvm program.
. /lane/lib.sh
echo
echo "=== final state"
echo "--- modules loaded (/proc/modules, last loaded first)"
cut -d' ' -f1 /proc/modules | tr '\n' ' '; echo
echo "--- LEDs with a trigger or lit"
while read -r name _; do
    t=$(trig "$name")
    b=$(cat "/sys/class/leds/$name/brightness")
    [ "$t" = none ] && [ "$b" = 0 ] && continue
    extra=""
    for a in delay_on delay_off device_name link rx tx interval; do
        [ -e "/sys/class/leds/$name/$a" ] && extra="$extra $a=$(cat "/sys/class/leds/$name/$a")"
    done
    echo "$name: trigger=$t brightness=$b$extra"
done </run/ledmap
# By ifindex, so the names read in port order and a rename shows which port got which name.
echo "--- network devices (ifindex name)"
for d in /sys/class/net/*; do echo "$(cat "$d/ifindex") ${d##*/}"; done | sort -n |
    awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $1, $2 } END { print "" }'
echo "--- /tmp/interfaces.txt"
cat /tmp/interfaces.txt 2>/dev/null
echo "--- /opt/osmira/config/syscfg.cfg"
cat /opt/osmira/config/syscfg.cfg 2>/dev/null
[ -e /proc/qel_ofl ] && { echo "--- offload engine requests (/proc/qel_ofl)"; cat /proc/qel_ofl; }
[ -e /proc/driver/osm_xdsl/tc_switch ] && { echo "--- tc_switch requests"; cat /proc/driver/osm_xdsl/tc_switch; }
echo "--- system log (last 40 lines)"
tail -n 40 /run/messages
