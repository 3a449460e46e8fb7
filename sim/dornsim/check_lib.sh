# What the dornsim check scripts share: a work directory removed at exit and
# checks that count their failures rather than stop at the first.
#   . check_lib.sh PREFIX   (the work directory's name, before its random part)
work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# has FILE TEXT: FILE holds TEXT (a fixed string, may span lines).
has() {
    [[ "$(cat "$1" 2>/dev/null)" == *"$2"* ]] || fail "$(basename "$1") lacks: $2"
}
lacks() {
    [[ "$(cat "$1" 2>/dev/null)" != *"$2"* ]] || fail "$(basename "$1") holds: $2"
}
# row FILE (a --sweep table) EFFECT FAULT OUTCOME: the table's row for EFFECT and FAULT has OUTCOME.
row() {
    local line
    line=$(grep -E "^(!!|  ) $2 +$3  " "$1")
    [ -n "$line" ] || { fail "no row for $2 / $3"; return; }
    [[ "$line" == *"  $4" ]] || fail "row $2 / $3 reads: $line"
}

# finish TEXT: says TEXT when every check passed; exits 1 when any failed.
finish() {
    [ "$failures" = 0 ] && echo "$1"
    exit $((failures > 0))
}
