#!/usr/bin/env bash
# The README's "Try it" walk-through, run as written on one kept gateway:
# each step's effect shows in the summary it prints or in a later one.
#   sim/dornsim/walkthrough_check.sh README.md DORNSIM DORNCTL
#
# A step is a "$sim ..." line of plain words; $sim, $ctl and $gw (set in the
# walk-through's first lines) are given their values here, and nothing else
# of a shell is read. Each check names its step by the dornctl command.
set -u
readme=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/dornsim_walk.XXXXXX")
trap 'rm -rf "$work"' EXIT
declare -A value=([\$sim]=$2 [\$ctl]=$3 [\$gw]=$work/gw)
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mapfile -t steps < <(sed -n '/^## Try it/,/^## /p' "$readme" | grep '^\$sim ' | sed 's/[[:space:]]*#.*//')
[ "${#steps[@]}" -gt 0 ] || fail "no dornsim steps in the walk-through of $readme"
commands=()  # each step's dornctl command: the words after "-- $ctl"
for i in "${!steps[@]}"; do
    n=$((i + 1))
    line=${steps[$i]}
    commands[$i]=${line#*-- \$ctl }
    if [[ $line =~ [^-A-Za-z0-9_./=,:@%+\$[:space:]] ]]; then
        fail "step $n is not plain words: $line"
        continue
    fi
    read -r -a words <<< "$line"
    argv=()
    for w in "${words[@]}"; do
        if [[ $w == *'$'* ]]; then
            [ -n "${value[$w]+set}" ] || { fail "step $n: unknown variable in '$w'"; continue 2; }
            w=${value[$w]}
        fi
        argv+=("$w")
    done
    "${argv[@]}" > "$work/out$n" 2> "$work/err$n"
    rc=$?
    [ "$rc" = 0 ] || fail "step $n exited with $rc: $line"
done

# Sets n to the number of the one step whose dornctl command begins with CMD.
step_of() {
    local i
    n=""
    for i in "${!commands[@]}"; do
        [[ "${commands[$i]}" == "$1"* ]] || continue
        [ -z "$n" ] || { fail "more than one step runs '$1'"; return 1; }
        n=$((i + 1))
    done
    [ -n "$n" ] || { fail "no step runs '$1'"; return 1; }
}

# The summary of the step running CMD holds TEXT.
shows() {
    step_of "$1" || return 0
    [[ "$(cat "$work/err$n" 2>/dev/null)" == *"$2"* ]] || fail "step $n ($1) does not show: $2"
}

# What the step running CMD printed: exactly TEXT, or holding each line.
prints() {
    step_of "$1" || return 0
    [ "$(cat "$work/out$n" 2>/dev/null)" = "$2" ] || fail "step $n ($1) printed '$(cat "$work/out$n" 2>/dev/null)', not '$2'"
}
prints_lines() {
    local line
    step_of "$1" || return 0
    shift
    for line in "$@"; do
        grep -qx -- "$line" "$work/out$n" || fail "step $n printed: $(cat "$work/out$n")"
    done
}

modules='modules loaded, in order: osm_eth_drv osm_pae_hal osm_tmu_hal osm_mpe_hal osm_dpath_datapath wdp_datapath wdp_mode0 ofl_api ofl_api_proc ofl_swstack ofl_swaccel osm_wlink wlink_rxfw ofl_api_tmplbuf l2nat'
renamed='/sys/class/net (ifindex name): 2 eth0_4, 3 eth0_1, 4 eth0_2, 5 eth0_3, 6 eth1'
shows init '  module  load   l2nat                  ok'
# The bring-up's modules and names stay loaded and renamed in every step
# that shows the summary; a step run --quiet alone prints nothing of dornsim's.
for i in "${!commands[@]}"; do
    if [[ ${steps[$i]} == *" --quiet "* && ${steps[$i]} != *" --summary "* ]]; then
        [ ! -s "$work/err$((i + 1))" ] || fail "step $((i + 1)) is --quiet but dornsim wrote: $(cat "$work/err$((i + 1))")"
        continue
    fi
    shows "${commands[$i]}" "$modules"
    shows "${commands[$i]}" "$renamed"
done
timer='timer brightness=255 delay_on=250 delay_off=250'
shows 'led set internet_led timer' "internet_led    $timer"
shows 'state set VDSL1 2' "internet_led    $timer"
shows 'state set VDSL1 2' "broadband_led   $timer"
shows 'state set VDSL1 2' $'/tmp/interfaces.txt:\n  VDSL1=2\n'
shows 'state set INTERNET 1' "broadband_led   $timer"
shows 'state set INTERNET 1' 'internet_led    netdev brightness=100'
shows 'state set INTERNET 1' 'device_name=ptm0'
shows 'state set INTERNET 1' $'/tmp/interfaces.txt:\n  VDSL1=2\n  INTERNET=1\n'
prints 'state get INTERNET' 1
shows 'config set' $'/tmp/interfaces.txt:\n  VDSL1=2\n  INTERNET=1\n'
shows 'config set' $'/opt/osmira/config/syscfg.cfg:\n  primarywan=1\n'
shows 'config set' '  qosEnable=1'
shows 'config get' 'internet_led    netdev brightness=100'
prints_lines 'config get' 'primarywan=1' 'qosEnable=1'

[ "$failures" = 0 ] && echo "walk-through: every step shows what it did"
exit $((failures > 0))
