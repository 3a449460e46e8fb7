#!/usr/bin/env bash
# The README's "Try it" walk-through, run as written on one kept gateway:
# each step's effect shows in the summary of the step after it.
#   walkthrough_check.sh README.md DORNSIM DORNCTL
set -u
readme=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/dornsim_walk.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The variables the walk-through sets in its first lines.
sim=$2 ctl=$3 gw=$work/gw
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mapfile -t steps < <(sed -n '/^## Try it/,/^## /p' "$readme" | grep '^\$sim ')
[ "${#steps[@]}" = 7 ] || fail "the walk-through has ${#steps[@]} dornsim steps, this check knows 7"
for i in "${!steps[@]}"; do
    n=$((i + 1))
    eval "${steps[$i]}" > "$work/out$n" 2> "$work/err$n"
    echo $? > "$work/rc$n"
    [ "$(cat "$work/rc$n")" = 0 ] || fail "step $n exited with $(cat "$work/rc$n"): ${steps[$i]}"
done

# step N's summary holds TEXT (what step N-1 or N did).
shows() {
    [[ "$(cat "$work/err$1" 2>/dev/null)" == *"$2"* ]] || fail "step $1 (${steps[$(($1 - 1))]}) does not show: $2"
}
modules='modules loaded, in order: osm_eth_drv osm_pae_hal osm_tmu_hal osm_mpe_hal osm_dpath_datapath wdp_datapath wdp_mode0 ofl_api ofl_api_proc ofl_swstack ofl_swaccel osm_wlink wlink_rxfw ofl_api_tmplbuf l2nat'
renamed='/sys/class/net (ifindex name): 2 eth0_4, 3 eth0_1, 4 eth0_2, 5 eth0_3, 6 eth1'
shows 1 '  module  load   l2nat                  ok'
shows 1 "$modules"
shows 1 "$renamed"
# The bring-up's modules and names stay loaded and renamed in every later step.
for n in 2 3 4 5 6 7; do
    shows $n "$modules"
    shows $n "$renamed"
done
shows 2 'internet_led    timer brightness=255 delay_on=250 delay_off=250'
shows 3 'internet_led    timer brightness=255 delay_on=250 delay_off=250'
shows 3 'broadband_led   timer brightness=255 delay_on=250 delay_off=250'
shows 3 $'/tmp/interfaces.txt:\n  VDSL1=2\n'
shows 4 'broadband_led   timer brightness=255 delay_on=250 delay_off=250'
shows 4 'internet_led    netdev brightness=100'
shows 4 'device_name=ptm0'
shows 4 $'/tmp/interfaces.txt:\n  VDSL1=2\n  INTERNET=1\n'
[ "$(cat "$work/out5")" = 1 ] || fail "step 5 printed '$(cat "$work/out5")', not 1"
shows 6 $'/tmp/interfaces.txt:\n  VDSL1=2\n  INTERNET=1\n'
shows 6 $'/opt/osmira/config/syscfg.cfg:\n  primarywan=1\n'
shows 6 '  qosEnable=1'
shows 7 'internet_led    netdev brightness=100'
grep -qx 'primarywan=1' "$work/out7" && grep -qx 'qosEnable=1' "$work/out7" || fail "step 7 printed: $(cat "$work/out7")"

[ "$failures" = 0 ] && echo "walk-through: every step shows the one before"
exit $((failures > 0))
