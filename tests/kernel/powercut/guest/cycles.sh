# One shard of power-cut cycles: PC_CYCLES cuts of emulation PC_EMU (ubi or
# ubifs) while writer PC_WRITER rewrites its file, one record after another.
# A cycle: arm the emulation, write records until a writer fails (the cut),
# detach and re-attach the flash, classify what the file holds against the
# last acknowledged and the in-flight record, then check that the next update
# works. One CYCLE line per cycle on the results port.
. /lane/flash.sh
EMU=${PC_EMU:-ubi} WRITER=${PC_WRITER:-dornctl} N=${PC_CYCLES:-1} SHARD=${PC_SHARD:-0}
# Writer calls per arming. A UBI cut comes within 10 header writes, a few
# dozen calls each. UBIFS's knob may first wait up to a minute or 10000 of its
# own calls, so it is armed again on a fresh mount after a bounded number.
# dornctl starts a process a call: under UBIFS a background sync commits
# meanwhile (commits are where the knob cuts most), or a cut would take
# minutes; the C writers call the library in a loop and need none.
SYNCER=0
case $EMU/$WRITER in
ubi/*) MAXCALLS=2500 ARMS=1 ;;
ubifs/dornctl) MAXCALLS=200 ARMS=8 SYNCER=1 ;;
ubifs/*) MAXCALLS=3000 ARMS=6 ;;
esac
case $WRITER in
ifdata) KIND=reg FILE=$REG OKIND=cfg OFILE=$CFG ;;
*) KIND=cfg FILE=$CFG OKIND=reg OFILE=$REG ;;
esac
UBI=/sys/kernel/debug/ubi/ubi0
UBIFS=/sys/kernel/debug/ubifs/ubi0_0

# write_run FIRST COUNT: the writer under test writes records FIRST... until
# one fails or COUNT are written; the number of each record it acknowledged
# is appended to /tmp/acks. Exit status 0 when none failed.
write_run() {
    case $WRITER in
    dornctl)
        # One process a call, as a management script runs it.
        pccheck args $1 $2 >/tmp/args
        while read -r a; do
            dornctl config set $a >/dev/null 2>/tmp/writer.err || return 1
            q=${a%% *}
            echo "${q#primarywan=}" >>/tmp/acks
        done </tmp/args ;;
    sysset) pcw sysset $1 $2 >>/tmp/acks 2>/tmp/writer.err ;;
    ifdata) pcw ifdata "$REG" $1 $2 >>/tmp/acks 2>/tmp/writer.err ;;
    inplace) inplace "$CFG" $1 $2 >>/tmp/acks 2>/tmp/writer.err ;;
    esac
}

# The file this shard does not write, set up once; every cut must leave it alone.
setup_files() {
    if [ $KIND = cfg ]; then
        pcw ifdata "$REG" 1 8 >/dev/null 2>/tmp/writer.err || return 1
        OSEQ=8
        write_run 1 1 || return 1
        acked=1
    else
        pcw sysset 1 >/dev/null 2>/tmp/writer.err || return 1
        OSEQ=1
        write_run 1 8 || return 1
        acked=8
    fi
    sync
}

arm() {
    case $EMU in
    ubi)
        echo 1 >$UBI/tst_emulate_power_cut_min
        echo 10 >$UBI/tst_emulate_power_cut_max
        echo 3 >$UBI/tst_emulate_power_cut ;;
    ubifs)
        if [ $SYNCER = 1 ]; then
            rm -f /tmp/stop-sync
            (while [ ! -e /tmp/stop-sync ]; do sync; sleep 0.02; done) &
            SYNC_PID=$!
        fi
        echo 1 >$UBIFS/tst_recovery ;;
    esac
}
disarm() {
    if [ $EMU = ubifs ]; then
        if [ $SYNCER = 1 ]; then
            : >/tmp/stop-sync
            wait $SYNC_PID 2>/dev/null
        fi
        [ -e $UBIFS/tst_recovery ] && echo 0 >$UBIFS/tst_recovery
    fi
}
# A temporary file an interrupted update left ("<file>.tmp", or with a random suffix).
stale() { for t in "$FILE".tmp*; do [ -e "$t" ] && return 0; done; return 1; }
cut_seen() {
    case $EMU in
    ubi) grep -q 'emulating a power cut' /tmp/kmsg ;;
    ubifs) grep -q 'Power cut emulated' /tmp/kmsg ;;
    esac
}
# Where the cut landed: the system call (or kernel thread) on the cut's stack,
# and for UBIFS the kind of LEB it names.
cut_where() {
    at=$(sed -n 's/.*\(__x64_sys_[a-z0-9_]*\|__do_sys_[a-z0-9_]*\|ubifs_bg_thread\|ubi_thread\).*/\1/p' /tmp/kmsg | head -n1)
    at=${at#__x64_sys_}
    at=${at#__do_sys_}
    case $EMU in
    ubi) hdr=$(sed -n 's/.*ubi_io_write_\(ec\|vid\)_hdr.*/\1/p' /tmp/kmsg | head -n1)
         echo "${at:-?}/${hdr:-?}" ;;
    ubifs) leb=$(sed -n 's/.*failing in \(.*\) LEB.*/\1/p' /tmp/kmsg | head -n1 | tr ' ' '-')
           echo "${at:-?}/${leb:-?}" ;;
    esac
}

if ! flash_modules || ! flash_new; then
    echo "FAIL shard $SHARD: flash set-up failed" >$R
    dmesg | tail -n 20 >$R
    exit 0
fi
setup_files || { echo "FAIL shard $SHARD: first records not written: $(head -c 200 /tmp/writer.err)" >$R; exit 0; }
dmesg -c >/dev/null
c=1
while [ $c -le $N ]; do
    t0=$(now_ms)
    inflight=0 calls=0 arms=0 cut=no
    while [ $arms -lt $ARMS ] && [ $cut = no ]; do
        arms=$((arms + 1))
        if [ $arms -gt 1 ]; then umount $MNT && flash_mount; fi
        arm
        : >/tmp/acks
        write_run $((acked + 1)) $MAXCALLS
        rc=$?
        n=$(wc -l </tmp/acks)
        [ $n -gt 0 ] && acked=$(tail -n 1 /tmp/acks)
        [ $rc != 0 ] && inflight=$((acked + 1)) n=$((n + 1))
        calls=$((calls + n))
        disarm
        dmesg -c >/tmp/kmsg
        if cut_seen; then cut=yes; elif [ $inflight != 0 ]; then break; fi
    done
    where=$(cut_where)
    # The cut's kernel messages, for the console log.
    grep -v '^ *$' /tmp/kmsg | head -n 60
    err=$(head -c 80 /tmp/writer.err | tr '\n ' '|_')
    t1=$(now_ms)
    if [ $cut = no ]; then
        # No cut within the bound, or a writer that failed on its own.
        if [ $inflight != 0 ]; then cls=writer-failed; else cls=no-cut; fi
        echo "CYCLE shard=$SHARD n=$c emu=$EMU writer=$WRITER class=$cls other=- next=- tmp=- calls=$calls arms=$arms where=- err=$err ms=$((t1 - t0))" >$R
        # Start the next cycle from what the flash holds.
        flash_reattach || { flash_new && setup_files; }
        c=$((c + 1))
        continue
    fi
    if flash_reattach; then
        cls=$(pccheck classify $KIND "$FILE" $acked $inflight)
        ocls=$(pccheck classify $OKIND "$OFILE" $OSEQ 0)
        tmp=none
        stale && tmp=stale
        # The next update, on the recovered flash: the record after the one
        # the file holds (a registry record depends on all before it).
        case $cls in
        acked) s=$((acked + 1)) ;;
        inflight) s=$((inflight + 1)) ;;
        older:*) s=$((${cls#older:} + 1)) ;;
        *) s=$((acked + 2)) ;;
        esac
        if write_run $s 1 && [ "$(pccheck classify $KIND "$FILE" $s 0)" = acked ] && ! stale; then
            next=ok
            acked=$s
        else
            # Start again from a fresh flash, so later cycles are judged on their own.
            next=fail
            flash_new && setup_files
        fi
    else
        cls=unmountable ocls=- tmp=- next=fail
        dmesg | grep -i 'ubifs\|ubi' | tail -n 5 >$R
        flash_new && setup_files
    fi
    t2=$(now_ms)
    echo "CYCLE shard=$SHARD n=$c emu=$EMU writer=$WRITER class=$cls other=$ocls next=$next tmp=$tmp calls=$calls arms=$arms where=$where err=$err ms=$((t2 - t0)) cut_ms=$((t1 - t0))" >$R
    dmesg -c >/dev/null
    c=$((c + 1))
done
