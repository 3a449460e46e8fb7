#!/bin/bash
# The power-cut lane: UBIFS on nandsim in Debian kernel guests, the kernel's
# two power-cut emulations under the configuration and registry writers,
# sharded over guests that run in parallel. See tests/kernel/powercut/README.md.
#   lane.sh [BUILD_DIR] [--jobs N] [--limit SECONDS] [--only EMU/WRITER] [--cycles N]
# --only and --cycles (every shard's count) are for trying things out.
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
BUILD=$ROOT/out/native-pc
jobs="" limit=${DORN_PC_LIMIT:-900} only="" cycles_override=""
while [[ $# -gt 0 ]]; do
    case $1 in
    --jobs) jobs=$2; shift ;;
    --limit) limit=$2; shift ;;
    --only) only=$2; shift ;;
    --cycles) cycles_override=$2; shift ;;
    *) BUILD=$(mkdir -p "$1" && cd "$1" && pwd) ;;
    esac
    shift
done
. "$ROOT/tests/kernel/common.sh"
. "$ROOT/tests/kernel/powercut/host.sh"

# The shards: emulation, writer, cycles. The cycle counts bound the run: at
# least 200 UBI cuts and 10 UBIFS cuts of the library's writers, and the
# self-test's in-place writer under both emulations.
SHARDS=(
    "ubi dornctl 9" "ubi dornctl 9" "ubi dornctl 9" "ubi dornctl 9"
    "ubi dornctl 9" "ubi dornctl 9" "ubi dornctl 9" "ubi dornctl 9"
    "ubi sysset 36" "ubi sysset 36" "ubi ifdata 36" "ubi ifdata 36"
    "ubifs dornctl 3" "ubifs dornctl 3" "ubifs sysset 8" "ubifs ifdata 8"
    "ubi inplace 40" "ubifs inplace 12" "ubifs inplace 12"
)
MIN_UBI=200 MIN_UBIFS=10

if ! command -v qemu-system-x86_64 >/dev/null || ! qemu-system-x86_64 -version >/dev/null 2>&1; then
    "$ROOT/tests/kernel/deps.sh" || true
fi
if ! command -v qemu-system-x86_64 >/dev/null || ! qemu-system-x86_64 -version >/dev/null 2>&1; then
    echo "power-cut lane: SKIPPED: qemu-system-x86_64 cannot run here (install qemu-system-x86)"
    exit 0
fi
pc_build || { echo "power-cut lane: build failed"; exit 1; }
t0=$(date +%s.%N)
pc_prepare || { echo "power-cut lane: cannot prepare the kernel, the flash tools or the initramfs"; exit 1; }
choose_accel "$INITRD"
cores=$(nproc)
# A guest keeps about one core busy (two virtual CPUs: the writer and, under
# UBIFS, the syncer; the second is mostly idle).
[[ -n $jobs ]] || jobs=$(( cores > 2 ? cores - 1 : 2 ))
(( jobs > ${#SHARDS[@]} )) && jobs=${#SHARDS[@]}
(( jobs * GUEST_MEM > 8000 )) && jobs=$(( 8000 / GUEST_MEM ))
out=$PCDIR/run
rm -rf "$out"
mkdir -p "$out"
echo "power-cut lane: Linux $RELEASE, accelerator $ACCEL, ${#SHARDS[@]} shards, $jobs guests at a time on $cores cores"

# Sets emu, writer and cycles from a SHARDS entry; false when --only leaves it out.
shard_fields() {  # ENTRY
    read -r emu writer cycles <<<"$1"
    cycles=${cycles_override:-$cycles}
    [[ -z $only || $only == "$emu/$writer" ]]
}

run_shard() {  # INDEX EMU WRITER CYCLES
    boot_guest "$INITRD" "file:$out/console-$1.log" "$out/results-$1.log" "$limit" cycles \
        "pc.shard=$1 pc.emu=$2 pc.writer=$3 pc.cycles=$4"
    echo $? >"$out/qrc-$1"
}
t1=$(date +%s.%N)
i=0
for s in "${SHARDS[@]}"; do
    i=$((i + 1))
    shard_fields "$s" || continue
    while (( $(jobs -rp | wc -l) >= jobs )); do wait -n; done
    run_shard "$i" "$emu" "$writer" "$cycles" &
done
wait
t2=$(date +%s.%N)

# Every CYCLE line, one file; then a verdict per shard.
cat "$out"/results-*.log 2>/dev/null | tr -d '\r' | grep '^CYCLE ' >"$out/cycles"
passed=0 failed=0
verdict() {  # PASS|FAIL TEXT
    if [[ $1 == PASS ]]; then passed=$((passed + 1)); echo "ok   $2"; else failed=$((failed + 1)); echo "FAIL $2"; fi
}
# A cycle is fine when the file holds the last acknowledged or the in-flight
# record, the other file is untouched and the next update works.
bad_cycle='class !~ /^(acked|inflight)$/ || other != "acked" || next_ != "ok"'
fields='{ for (i = 2; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = substr($i, length(kv[1]) + 2) }
          class = f["class"]; other = f["other"]; next_ = f["next"] }'
declare -A st_cuts st_bad
i=0
for s in "${SHARDS[@]}"; do
    i=$((i + 1))
    shard_fields "$s" || continue
    res=$out/results-$i.log
    name="shard $i: $emu, $writer, $cycles cycles"
    if ! tr -d '\r' <"$res" 2>/dev/null | grep -q '^END'; then
        verdict FAIL "$name: the guest did not finish (qemu status $(cat "$out/qrc-$i" 2>/dev/null))"
        tail -n 20 "$out/console-$i.log" 2>/dev/null | sed 's/^/#    /'
        continue
    fi
    got=$(awk -v s="$i" '$2 == "shard=" s' "$out/cycles" | wc -l)
    why=$(tr -d '\r' <"$res" | grep '^FAIL ' | head -n1)
    awk -v s="shard=$i" '$2 == s' "$out/cycles" >"$out/cycles-$i"
    stats=$(awk "$fields
        class == \"no-cut\" { nocut++; next }
        class == \"writer-failed\" { wf++; next }
        { cuts++ }
        $bad_cycle { bad++ }
        END { printf \"%d %d %d %d\", cuts, bad, nocut, wf }" "$out/cycles-$i")
    read -r cuts bad nocut wf <<<"$stats"
    if [[ -n $why ]]; then
        verdict FAIL "$name: ${why#FAIL }"
    elif [[ $got != "$cycles" ]]; then
        verdict FAIL "$name: $got cycles reported"
    elif [[ $writer == inplace ]]; then
        # The self-test's verdict is per emulation, below.
        st_cuts[$emu]=$(( ${st_cuts[$emu]:-0} + cuts )) st_bad[$emu]=$(( ${st_bad[$emu]:-0} + bad ))
        verdict PASS "$name: self-test writer ran, $bad of $cuts cuts lost or corrupt"
    elif (( bad > 0 || wf > 0 )); then
        verdict FAIL "$name: $bad of $cuts cuts lost or corrupt, $wf writer failures without a cut"
        awk "$fields ($bad_cycle) && class != \"no-cut\"" "$out/cycles-$i" | sed 's/^/#    /'
    else
        verdict PASS "$name: $cuts cuts, all kept the acknowledged or the in-flight record$( (( nocut > 0 )) && echo ", $nocut arming(s) without a cut")"
    fi
done
# The lane can fail: the same classifier must catch the in-place writer's losses.
for e in ubi ubifs; do
    [[ -n ${st_cuts[$e]:-} ]] || continue
    if (( st_bad[$e] > 0 )); then
        verdict PASS "self-test under $e: ${st_bad[$e]} of ${st_cuts[$e]} cuts of the in-place writer classified lost or corrupt"
    else
        verdict FAIL "self-test under $e: none of ${st_cuts[$e]} cuts of the in-place writer classified lost or corrupt"
    fi
done
for e in ubi ubifs; do
    min=$MIN_UBI
    [[ $e == ubifs ]] && min=$MIN_UBIFS
    n=$(awk -v e="$e" '$4 == "emu=" e && $5 != "writer=inplace" && $6 !~ /class=(no-cut|writer-failed)/' "$out/cycles" | wc -l)
    [[ -n $only ]] && continue
    if (( n >= min )); then verdict PASS "$e: $n cuts of the library's writers (at least $min)"
    else verdict FAIL "$e: $n cuts of the library's writers, fewer than $min"; fi
done

# The table: cycles by class, per emulation and writer.
echo "#"
awk "$fields"'
    { key = substr($4, 5) " " substr($5, 8); keys[key] = 1
      if (class == "no-cut" || class == "writer-failed") { n[key, class]++; next }
      n[key, "cuts"]++
      c = class; sub(/:.*/, "", c); n[key, c]++
      if (other != "acked") n[key, "other"]++
      if (next_ != "ok") n[key, "nextfail"]++
      if (f["tmp"] == "stale") n[key, "stale"]++
      ms[key] += f["ms"]; calls[key] += f["calls"] }
    END {
      printf "#    %-6s %-8s %5s %6s %8s %6s %6s %8s %8s %7s %6s %9s %6s %7s %7s %10s\n", "emu", "writer", "cuts", "acked", "inflight", "older", "empty", "partial", "missing", "unmount", "other", "next-fail", "stale", "no-cut", "s/cycle", "calls/cut"
      for (k in keys) {
        split(k, kw, " ")
        d = n[k, "cuts"] ? n[k, "cuts"] : 1
        printf "#    %-6s %-8s %5d %6d %8d %6d %6d %8d %8d %7d %6d %9d %6d %7d %7.1f %10.0f\n", kw[1], kw[2], n[k, "cuts"], n[k, "acked"], n[k, "inflight"], n[k, "older"], n[k, "empty"], n[k, "partial"], n[k, "missing"], n[k, "unmountable"], n[k, "other"], n[k, "nextfail"], n[k, "stale"], n[k, "no-cut"], ms[k] / d / 1000, calls[k] / d
      }
    }' "$out/cycles" | sort -k2,2 -k3,3
echo "#    older = an acknowledged write lost; empty/partial/missing/unmount = corrupt; other = the file not written damaged;"
echo "#    inplace = the self-test's in-place writer, which must show losses; stale = a temporary file left (the next update removed it)"
# Where the cuts landed: the system call (or thread) cut, and the header or LEB.
for e in ubi ubifs; do
    w=$(awk -v e="$e" '$4 == "emu=" e { for (i = 2; i <= NF; i++) if ($i ~ /^where=/) print substr($i, 7) }' "$out/cycles" |
        sort | uniq -c | sort -rn | awk '{ printf "%s%s %d", sep, $2, $1; sep = ", " }')
    [[ -n $w ]] && echo "#    $e cuts at: $w"
done
awk -v a="$t0" -v b="$t1" -v c="$t2" -v j="$jobs" 'BEGIN { printf "#    prepare %.1f s, guests %.1f s (%d at a time)\n", b - a, c - b, j }'
echo "$passed passed, $failed failed"
[[ $failed == 0 ]]
