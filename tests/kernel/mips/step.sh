# One step of a cache build (mips/build.sh, mips/musl.sh): its output into
# $log, its time into $tmp/build-times, its number shown as it starts.
#   builder="mips build" steps=N step_no=0; . step.sh; step NAME COMMAND...
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/progress.sh"
step() {  # step NAME COMMAND...: runs it into the log; on failure shows the log's end
    local t0=$SECONDS
    step_no=$((step_no + 1))
    progress "$step_no" "$steps" "$builder: $1"
    echo "== $1" >>"$log"
    if ! "${@:2}" >>"$log" 2>&1; then
        progress_end
        echo "$builder: $1 failed (log: $log)" >&2
        tail -n 40 "$log" >&2
        exit 1
    fi
    echo "$1 $((SECONDS - t0)) s" >>"$tmp/build-times"
}
