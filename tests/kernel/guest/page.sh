# The final state for dornvm --html, on the results port: one line an item,
# "PAGE", what it is and its fields, separated by tabs (the host's dornsim
# draws the page from them).
. /lane/lib.sh
t=$(printf '\t')
{
    cut -d' ' -f1 /proc/modules | sed "s/^/PAGE${t}module${t}/"
    while read -r name _; do
        echo "PAGE${t}led${t}$name${t}trigger${t}$(trig "$name")"
        for a in brightness delay_on delay_off device_name mode link rx tx interval invert; do
            [ -e "/sys/class/leds/$name/$a" ] && echo "PAGE${t}led${t}$name${t}$a${t}$(cat "/sys/class/leds/$name/$a")"
        done
    done </run/ledmap
    for d in /sys/class/net/*; do echo "PAGE${t}net${t}$(cat "$d/ifindex")${t}${d##*/}"; done
    for f in /tmp/interfaces.txt /opt/osmira/config/syscfg.cfg; do
        [ -f "$f" ] || continue
        echo "PAGE${t}file${t}$f"
        sed "s|^|PAGE${t}line${t}$f${t}|" "$f"
    done
} >/dev/ttyS1
