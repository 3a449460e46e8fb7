# Shared by the guest's scripts (init, the checks, dornvm's final state):
# verdict lines go to the second serial port, one a line:
# PASS NAME / FAIL NAME: WHY / INFO KEY VALUE...
R=${R:-/dev/ttyS1}
# What differs between the guests: DORN_ARCH, DORN_ENDIAN, DORN_IP...
. /lane/arch.sh
pass() { echo "PASS $1" >$R; }
fail() { echo "FAIL $1: $2" >$R; }
info() { echo "INFO $*" >$R; }
# expect NAME WANT GOT
expect() {
    if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "want [$2], got [$3]"; fi
}
# The selected trigger: the word in brackets of the kernel's list.
trig() { sed -n 's/.*\[\([^]]*\)\].*/\1/p' "/sys/class/leds/$1/trigger"; }
# An attribute's content, or "-" when the file does not exist.
attr() { if [ -e "/sys/class/leds/$1/$2" ]; then cat "/sys/class/leds/$1/$2"; else echo -; fi; }
# settle LED ATTR WANT: the attribute once it reads WANT, or what it reads
# after 20 s (the kernel acts on a carrier change a little later, much later
# in a guest under emulation on a loaded host; a settled value costs no wait).
settle() {
    n=0
    while [ "$(attr "$1" "$2")" != "$3" ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n + 1)); done
    attr "$1" "$2"
}
led_reset() { echo none >"/sys/class/leds/$1/trigger"; echo 0 >"/sys/class/leds/$1/brightness"; }
# run CMD...: runs it, keeps its exit status in $rc and its output in /run/out.
run() { "$@" >/run/out 2>&1; rc=$?; }
# The LED code and uinput device of an LED name (for its events).
led_code() {
    case $(awk -v n="$1" '$1 == n { print $4 }' /run/ledmap) in
    numlock) echo 0 ;; capslock) echo 1 ;; scrolllock) echo 2 ;; compose) echo 3 ;; kana) echo 4 ;;
    sleep) echo 5 ;; suspend) echo 6 ;; mute) echo 7 ;; misc) echo 8 ;; mail) echo 9 ;; charging) echo 10 ;;
    esac
}
led_dev() { awk -v n="$1" '$1 == n { print $3 }' /run/ledmap; }
# blinks LED SECONDS: how many on/off events the kernel sent for LED meanwhile.
blinks() {
    d=$(led_dev "$1"); c=$(led_code "$1")
    before=$(awk -v d="$d" -v c="$c" '$2 == d && $3 == c' /run/led-events | wc -l)
    sleep "$2"
    after=$(awk -v d="$d" -v c="$c" '$2 == d && $3 == c' /run/led-events | wc -l)
    echo $((after - before))
}
