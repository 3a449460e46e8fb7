#!/usr/bin/env bash
# The page of a run (dornsim --html) as a person sees it: headless chromium
# loads the page of the default bring-up and of an LED scenario, runs its
# script, and the rendered document is checked: every LED of the gateway by
# name with its state, the timeline's events in the order of the run's JSON
# trace, the failed effect marked, the summary. Before that, without a
# browser: the page fetches nothing and no text of the run can end its data
# block or become markup.
#   sim/dornsim/html_check.sh DORNSIM DORNCTL
set -u
here=$(cd "$(dirname "$0")" && pwd)
sim=$1 ctl=$2
. "$here/check_lib.sh" dornsim_html
. "$here/browser.sh"
gw=$work/gw

# kinds FILE: the kinds of a JSON trace's events, as the timeline lists them
# (a successful open and an iffree are left out, as in the text trace).
kinds() {
    awk 'match($0, /^\{"kind":"[^"]*"/) {
        k = substr($0, 10, RLENGTH - 10)
        if (k ~ /^(start|summary|unfired|exit|iffree)$/ || (k == "open" && $0 !~ /"errno":/)) next
        print k
    }' "$1"
}
# led DOM NAME STATE TEXT: the panel draws LED NAME in STATE, saying TEXT.
led() {
    local line
    line=$(grep -o "<div class=\"led\" data-led=\"$2\" data-state=\"[^\"]*\"[^>]*>.*</div>" "$1" | head -n1)
    [[ $line == *"data-state=\"$3\""* ]] || fail "$(basename "$1"): $2 is not drawn $3: ${line:-(absent)}"
    [[ $line == *"<span class=\"name\">$2</span><span class=\"state\">$4</span>"* ]] ||
        fail "$(basename "$1"): $2 does not say '$4': ${line:-(absent)}"
}

# The default bring-up, its JSON trace and its page from one run.
"$sim" --keep "$gw" --reset --trace "$work/init.json" --trace-format json --html "$work/init.html" -- "$ctl" init \
    >/dev/null || fail "dornctl init under dornsim --html"
[ -s "$work/init.html" ] || fail "no page written"
# Nothing to fetch: no link, source, import or address of another resource.
grep -Eq '(src|href)=|https?:|url\(|@import' "$work/init.html" && fail "the page refers to another resource"
# A text of the run that looks like markup stays text.
hostile='</script><b id=x>&amp;<!--'
"$sim" --html "$work/hostile.html" -- sh -c "printf '%s' '$hostile' > /tmp/interfaces.txt" 2>/dev/null ||
    fail "the hostile run"
[ "$(grep -o '</script' "$work/hostile.html" | wc -l)" = 2 ] || fail "a text of the run ends a script block"
grep -q '<title>dornsim: sh -c printf .*&lt;/script&gt;&lt;b id=x&gt;&amp;amp;&lt;!--' "$work/hostile.html" ||
    fail "the title is not escaped"
# A page that cannot be written fails the run, with the reason.
"$sim" --html "$work/no/such/dir/page.html" -- true 2>"$work/nopage.err"
[ $? = 1 ] || fail "an unwritable page does not fail the run"
has "$work/nopage.err" "dornsim: cannot write the page to $work/no/such/dir/page.html: No such file or directory"
# Usage: --html takes a file, --guest-state needs --html.
"$sim" --html 2>"$work/usage.err"; [ $? = 2 ] || fail "--html without a value is not a usage error"
has "$work/usage.err" "dornsim: --html needs a value"
"$sim" --guest-state "$work" -- t 2>"$work/usage.err"; [ $? = 2 ] || fail "--guest-state without --html is not a usage error"
has "$work/usage.err" "dornsim: --guest-state draws a page: it needs --html"
# A guest's final state as dornvm hands it over (tests/kernel/guest/page.sh's
# lines, the console with its program's output, the status).
mkdir -p "$work/guest"
printf 'PAGE\t%b\n' 'module\tl2nat' 'module\tofl_api' 'module\tosm_eth_drv' \
    'led\tbroadband_led\ttrigger\ttimer' 'led\tbroadband_led\tbrightness\t1' 'led\tbroadband_led\tdelay_on\t250' \
    'led\tbroadband_led\tdelay_off\t250' 'led\tinternet_led\ttrigger\tnone' 'led\tinternet_led\tbrightness\t0' \
    'net\t1\tlo' 'net\t3\teth0_1' 'file\t/tmp/interfaces.txt' 'line\t/tmp/interfaces.txt\tVDSL1=2' \
    'line\t/tmp/interfaces.txt\tA=1\tB' >"$work/guest/state"
printf 'booting\r\ndaemon done </pre>\n' >"$work/guest/console"
echo 3 >"$work/guest/status"
echo 'Linux 6.1 (x86_64, kvm)' >"$work/guest/guest"
"$sim" --html "$work/guest.html" --guest-state "$work/guest" -- ./daemon --once || fail "the guest's page"

if [ -z "$browser" ]; then
    [ "$failures" = 0 ] || exit 1
    echo "SKIP: the pages' text checks passed; not rendered: chromium is not installed (scripts/install-deps.sh installs it)"
    exit 77
fi

# The LED scenario: on the kept gateway the README's walk-through (its LED
# steps), LEDs given the other kinds of state, then an interface state whose
# registry write fails.
"$sim" --keep "$gw" --quiet -- "$ctl" led set internet_led timer --delay-on 250 --delay-off 250 || fail "led set internet_led"
"$sim" --keep "$gw" --quiet -- "$ctl" led set wifi2g_led none --brightness 128 || fail "led set wifi2g_led"
"$sim" --keep "$gw" --quiet -- "$ctl" led set dect_led heartbeat || fail "led set dect_led"
"$sim" --keep "$gw" --quiet -- "$ctl" led set lte_led timer --delay-on 250 --delay-off 750 || fail "led set lte_led"
"$sim" --keep "$gw" --quiet -- "$ctl" state set VDSL1 2 || fail "state set VDSL1 2"
echo 'set fault.rename./tmp/interfaces.txt=EXDEV' >"$work/exdev.txt"
"$sim" --keep "$gw" --scenario "$work/exdev.txt" --trace "$work/led.json" --trace-format json --html "$work/led.html" \
    -- "$ctl" state set INTERNET 1 --device ptm0 >/dev/null 2>&1
[ -s "$work/led.html" ] || fail "no page of the LED scenario"

for page in init led hostile; do
    browser_run --dump-dom "file://$work/$page.html" >"$work/$page.dom" || fail "chromium could not render $page.html"
    has "$work/$page.dom" '<body data-drawn="1" data-drawn-ms="'
done

# Every LED of the gateway's LED class, by name: off after a bring-up.
names=$(ls "$gw/sys/class/leds")
[ "$(grep -c . <<<"$names")" -gt 20 ] || fail "the gateway has too few LEDs to check: $names"
for n in $names; do led "$work/init.dom" "$n" off off; done
[ "$(grep -o 'class="led" data-led=' "$work/init.dom" | wc -l)" = "$(grep -c . <<<"$names")" ] ||
    fail "the panel draws another number of LEDs than the gateway has"
# The timeline lists the run's events in the trace's order.
kinds "$work/init.json" >"$work/init.kinds"
grep -o '<li[^>]* data-kind="[^"]*"' "$work/init.dom" | sed 's/.*data-kind="//; s/"$//' >"$work/init.shown"
[ "$(grep -c . "$work/init.kinds")" -gt 20 ] || fail "too few events in the bring-up's trace"
cmp -s "$work/init.kinds" "$work/init.shown" || fail "the timeline is not the trace in order: $(diff "$work/init.kinds" "$work/init.shown" | head -n5)"
# What the events say, in order: the first module, the engine's start with its record, a rename of a port.
order=$(grep -o '<span class="what[^"]*">[^<]*' "$work/init.dom" | sed 's/<[^>]*>//')
first_mod=$(grep -n '^insmod osm_eth_drv$' <<<"$order" | cut -d: -f1)
init_req=$(grep -n '^OFL_CMD_INIT -&gt; 0  nFlagsA=' <<<"$order" | cut -d: -f1)
rename=$(grep -n '^ip link set name eth0_4 eth0_1  -&gt; status 0$' <<<"$order" | cut -d: -f1)
[[ -n $first_mod && -n $init_req && -n $rename && $first_mod -lt $init_req && $init_req -lt $rename ]] ||
    fail "the bring-up's timeline lacks its steps in order (insmod $first_mod, OFL_CMD_INIT $init_req, rename $rename)"
# The clock: the last event is at the sum of the pauses before it.
clock=$(awk '/^\{"kind":"(start|summary|unfired|exit|iffree)"/ || (/^\{"kind":"open"/ && !/"errno":/) { next }
             { at = t } /^\{"kind":"sleep"/ { us = $0; sub(/.*"microseconds":/, "", us); t += us + 0 }
             END { printf "%.3f s", at / 1e6 }' "$work/init.json")
[ "$(grep -o '<span class="t mono">[^<]*' "$work/init.dom" | tail -n1 | sed 's/.*>//')" = "$clock" ] ||
    fail "the timeline's last event is not at $clock on the run's clock"
lacks "$work/init.dom" 'data-failed='
# The summary, as the text output says it.
mods=$("$sim" --keep "$gw" --quiet --summary -- true 2>&1 >/dev/null | sed -n 's/^modules loaded, in order: //p')
has "$work/init.dom" "<dt>modules loaded, in order</dt><dd>$mods</dd>"
has "$work/init.dom" '<dt>offload engine</dt><dd>running (started by OFL_CMD_INIT)</dd>'

# The LED scenario's panel: each LED as the LED class holds it at the end.
led "$work/led.dom" broadband_led blink "blinking 250 ms on / 250 ms off"
led "$work/led.dom" lte_led blink "blinking 250 ms on / 750 ms off"
led "$work/led.dom" internet_led netdev "netdev ptm0 (link rx tx)"
led "$work/led.dom" wifi2g_led on "on, brightness 128"
led "$work/led.dom" dect_led trigger "trigger heartbeat"
led "$work/led.dom" voip0_led off off
grep -q 'data-led="lte_led"[^>]*><span class="lamp" data-period="1000">' "$work/led.dom" ||
    fail "lte_led's lamp does not blink at 1000 ms"
# The failed effect is marked, alone, after the fault that made it.
kinds "$work/led.json" >"$work/led.kinds"
grep -o '<li[^>]* data-kind="[^"]*"' "$work/led.dom" | sed 's/.*data-kind="//; s/"$//' >"$work/led.shown"
cmp -s "$work/led.kinds" "$work/led.shown" || fail "the LED scenario's timeline is not its trace in order"
failed=$(grep '<li class="failed"' "$work/led.dom")
[ "$(grep -c . <<<"$failed")" = 1 ] || fail "not exactly one failed effect marked: $failed"
[[ $failed == *'data-kind="rename"'*'data-failed="1"'*'rename /tmp/interfaces.txt.tmp.'*' -&gt; /tmp/interfaces.txt<'* ]] ||
    fail "the failed rename is not marked: $failed"
n_fault=$(grep -n '<li[^>]*data-kind="fault"' "$work/led.dom" | cut -d: -f1)
n_failed=$(grep -n '<li class="failed"' "$work/led.dom" | cut -d: -f1)
[[ -n $n_fault && $n_fault -lt $n_failed ]] || fail "the fault does not come before the effect it failed"
has "$work/led.dom" '<span class="bad">1 failed</span>'
# Selecting the failed event (as #event=N in the address) shows its fields.
pos=$(grep '<li' "$work/led.dom" | grep -n '<li class="failed"' | cut -d: -f1)
browser_run --dump-dom "file://$work/led.html#event=$((pos - 1))" >"$work/led-selected.dom" || fail "chromium: the selected event"
grep -o '<div id="details">.*' "$work/led-selected.dom" | sed 's#</div></div></section>.*##' >"$work/details"
has "$work/details" '<div class="sub">at 0.000 s · registry · FAILED</div>'
has "$work/details" '<tr><td>kind</td><td class="mono">rename</td></tr>'
has "$work/details" '<tr><td>to</td><td class="mono">/tmp/interfaces.txt</td></tr>'
has "$work/details" '<tr><td>errno</td><td class="mono">EXDEV</td></tr>'
grep -q '<li class="failed sel"' "$work/led-selected.dom" || fail "the selected event is not marked selected"
has "$work/led.dom" 'ERR  system_dorn{dorn_setIfData'
has "$work/led.dom" '<dt>exit status</dt><dd>1 (gateway kept in '

# The hostile text is text in the rendered page: no element made of it.
lacks "$work/hostile.dom" '<b id="x">'
has "$work/hostile.dom" 'write /tmp/interfaces.txt  "&lt;/script&gt;&lt;b id=x&gt;&amp;amp;&lt;!--"'

# The guest's page: its panel, console and summary, no timeline.
browser_run --dump-dom "file://$work/guest.html" >"$work/guest.dom" || fail "chromium could not render guest.html"
led "$work/guest.dom" broadband_led blink "blinking 250 ms on / 250 ms off"
led "$work/guest.dom" internet_led off off
has "$work/guest.dom" '<div class="sub" id="run">on Linux 6.1 (x86_64, kvm) · exit status 3</div>'
has "$work/guest.dom" '<pre id="console">booting'
has "$work/guest.dom" 'daemon done &lt;/pre&gt;'
has "$work/guest.dom" '<section id="timeline-section" hidden="">'
has "$work/guest.dom" '<dt>modules loaded, in order</dt><dd>osm_eth_drv ofl_api l2nat</dd>'
has "$work/guest.dom" '<dt>/sys/class/net (ifindex name)</dt><dd>1 lo, 3 eth0_1</dd>'
has "$work/guest.dom" "<dt>/tmp/interfaces.txt</dt><dd><pre>VDSL1=2
A=1	B</pre></dd>"
has "$work/guest.dom" '<dt>/opt/osmira/config/syscfg.cfg</dt><dd><pre>(none)</pre></dd>'

# The pages checked, for the panel's screenshot (scripts/panel-screenshot.sh).
[ -n "${DORN_PAGES_OUT:-}" ] && cp "$work/init.html" "$work/led.html" "$DORN_PAGES_OUT/"
finish "dornsim --html: the pages render as the runs ended"
