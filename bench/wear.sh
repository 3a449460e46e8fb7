#!/usr/bin/env bash
# Flash wear of the configuration and registry writers (not a timed test):
# page programs, bytes and block erases a call, counted by kprobes on UBI's
# ubi_io_write and ubi_io_sync_erase in the power-cut guest (Debian's kernel,
# nandsim with 2 KiB pages and 128 KiB blocks, a 4 MiB UBIFS volume). A page
# program is one NAND program operation: a write of LEN bytes at OFFSET
# programs the pages it spans.
#   bench/wear.sh [BUILD_DIR] [--calls N]     (default out/native-pc, 300 calls a case)
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$ROOT/out/native-pc calls=300
while [[ $# -gt 0 ]]; do
    case $1 in
    --calls) calls=$2; shift ;;
    *) BUILD=$(mkdir -p "$1" && cd "$1" && pwd) ;;
    esac
    shift
done
. "$ROOT/tests/kernel/common.sh"
. "$ROOT/tests/kernel/powercut/host.sh"
pc_build || { echo "wear: build failed"; exit 1; }
pc_prepare || { echo "wear: cannot prepare the guest"; exit 1; }
choose_accel "$INITRD"
res=$PCDIR/wear-results.log
t0=$(date +%s.%N)
boot_guest "$INITRD" "file:$PCDIR/wear-console.log" "$res" 900 wear "pc.calls=$calls"
t1=$(date +%s.%N)
echo "wear: Linux $RELEASE, accelerator $ACCEL, library $BUILD, $calls calls a case"
tr -d '\r' <"$res" | grep '^FAIL\|^INFO' | sed 's/^/  /'
tr -d '\r' <"$res" | awk '
    /^WEAR / {
        for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
        sub(/^WEAR case=/, ""); sub(/ calls=.*/, ""); name = $0
        rows[++n] = sprintf("| %s | %.2f | %.0f | %.3f | %d |", name, f["programs"] / f["calls"],
                            f["bytes"] / f["calls"], f["erases"] / f["calls"], f["calls"])
    }
    END {
        print "| case | page programs a call | bytes a call | erases a call | calls |"
        print "|---|---|---|---|---|"
        for (i = 1; i <= n; i++) print rows[i]
        if (n == 0) { print "wear: no figures came back"; exit 1 }
    }'
rc=$?
awk -v a="$t0" -v b="$t1" 'BEGIN { printf "guest %.1f s\n", b - a }'
exit $rc
