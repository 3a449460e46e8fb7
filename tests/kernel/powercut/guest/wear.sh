# Flash wear of one writer call: kprobes on UBI's page writes (ubi_io_write)
# and block erases (ubi_io_sync_erase) count what PC_CALLS calls of each case
# cost, on a fresh 4 MiB UBIFS volume. One WEAR line per case on the results port.
. /lane/flash.sh
N=${PC_CALLS:-300}
T=/sys/kernel/tracing
if ! flash_modules || ! flash_new; then
    echo "FAIL wear: flash set-up failed" >$R
    exit 0
fi
pcw ifdata "$REG" 1 8 >/dev/null && pcw sysset 1 >/dev/null || { echo "FAIL wear: first records not written" >$R; exit 0; }
# ubi_io_write(ubi, buf, pnum, offset, len); ubi_io_sync_erase(ubi, pnum, torture).
if ! echo 'p:pc/prog ubi:ubi_io_write off=$arg4:s32 len=$arg5:s32' >>$T/kprobe_events ||
   ! echo 'p:pc/erase ubi:ubi_io_sync_erase' >>$T/kprobe_events; then
    echo "FAIL wear: kprobe events refused: $(grep -c 'ubi_io_write\|ubi_io_sync_erase' /proc/kallsyms) symbols" >$R
    exit 0
fi
echo 4096 >$T/buffer_size_kb

# measure NAME COMMAND...: the flash operations while COMMAND makes N calls.
# Work the calls leave to UBI's background thread (erases) is waited for;
# commits UBIFS makes meanwhile count, as the calls caused them.
measure() {
    name=$1
    shift
    sync
    sleep 2
    : >$T/trace
    echo 1 >$T/events/pc/enable
    "$@" >/dev/null 2>/tmp/wear.err || echo "INFO wear $name: the writer failed: $(head -c 100 /tmp/wear.err)" >$R
    sleep 2
    echo 0 >$T/events/pc/enable
    awk -v n="$N" -v name="$name" '
        / pc\/prog: / || / prog: / {
            for (i = 1; i <= NF; i++) {
                if ($i ~ /^off=/) off = substr($i, 5) + 0
                if ($i ~ /^len=/) len = substr($i, 5) + 0
            }
            progs += int((off % 2048 + len + 2047) / 2048); bytes += len; writes++ }
        / erase: / { erases++ }
        END { printf "WEAR case=%s calls=%d writes=%d programs=%d bytes=%d erases=%d\n", name, n, writes, progs, bytes, erases }
    ' $T/trace >$R
    grep -q 'lost events\|LOST' $T/trace && echo "INFO wear $name: the trace buffer lost events" >$R
}
# dornctl_set FIRST STEP: N calls of dornctl config set, records FIRST, FIRST+STEP, ...
dornctl_set() {
    i=0
    while [ $i -lt $N ]; do
        pccheck args $(($1 + i * $2))
        i=$((i + 1))
    done >/tmp/args
    while read -r a; do dornctl config set $a || return 1; done </tmp/args
}
# The file already holds record 1 before the unchanged cases.
measure "config set, values changing" dornctl_set 2 1
dornctl config set $(pccheck args 1) >/dev/null
measure "config set, nothing changing" dornctl_set 1 0
measure "SysSet (C caller), values changing" pcw sysset 1000 $N
pcw sysset 1 >/dev/null
measure "SysSet (C caller), nothing changing" pcw sysset 1 $N 0
measure "dorn_setIfData, value changing" pcw ifdata "$REG" 9 $N
measure "in place + fsync (unsafe, for comparison)" inplace "$CFG" 3000 $N
