# How far long work is, on standard error: on a terminal one line that each
# step rewrites, otherwise (a log, CI) one plain line a step.
#   . scripts/progress.sh; progress 3 9 "building the kernel"; ...; progress_end
progress() {  # N TOTAL WHAT
    if [ -t 2 ]; then
        printf '\r\033[K[%s/%s] %s' "$1" "$2" "$3" >&2
    else
        printf '[%s/%s] %s\n' "$1" "$2" "$3" >&2
    fi
}
# Ends the terminal's line, before other output or at the end.
progress_end() {
    if [ -t 2 ]; then printf '\n' >&2; fi
}
