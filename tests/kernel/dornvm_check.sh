#!/bin/bash
# dornvm as a user runs it: a program of their own (here a shell script from
# this machine) on the gateway guest; its exit status comes back and the
# final state shows what it did. One boot.
#   dornvm_check.sh [BUILD_DIR]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/out/native}
if ! command -v qemu-system-x86_64 >/dev/null || ! qemu-system-x86_64 -version >/dev/null 2>&1; then
    echo "dornvm check: SKIPPED: qemu-system-x86_64 cannot run here (install qemu-system-x86)"
    exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/daemon.sh" <<'SH'
#!/bin/sh
# A client's daemon: records two states and a setting, then ends with 3.
dornctl state set VDSL1 2 || exit 1
dornctl config set primarywan=1 || exit 1
echo "daemon done"
exit 3
SH
chmod +x "$work/daemon.sh"
out=$("$ROOT/scripts/dornvm" --build "$BUILD" --limit 120 -- "$work/daemon.sh" 2>&1)
rc=$?
pass=0 fail=0
check() {  # NAME CONDITION-RESULT
    if [[ $2 == 0 ]]; then echo "ok   dornvm: $1"; pass=$((pass + 1))
    else echo "FAIL dornvm: $1"; fail=$((fail + 1)); fi
}
check "the program's exit status comes back (3)" "$([[ $rc == 3 ]]; echo $?)"
check "the program's own output is shown" "$(grep -q '^daemon done' <<<"$out"; echo $?)"
check "the final state holds the recorded state" "$(grep -q '^VDSL1=2' <<<"$out"; echo $?)"
check "the final state holds the setting" "$(grep -q '^primarywan=1' <<<"$out"; echo $?)"
check "the state's LED blinks on the real LED class" "$(grep -q 'broadband_led.*timer' <<<"$out"; echo $?)"
if [[ $fail != 0 ]]; then printf '%s\n' "$out" | tail -40; fi
echo "$pass passed, $fail failed"
[[ $fail == 0 ]]
