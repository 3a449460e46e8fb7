#!/usr/bin/env bash
# The C interface's manual: every name the library exports is named on the
# NAME line of one section-3 page and described under a tag of its own (a
# .TP heading), every name a NAME line lists is exported, and man renders
# every page without a warning.
#   check.sh EXPORTS_LIST MAN3_DIR
set -u
exports=$1
dir=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
command -v man > /dev/null || { echo "FAIL: man is not installed (Debian: man-db, groff-base)"; exit 1; }

mapfile -t names < <(grep -E '^[A-Za-z_]' "$exports")
declare -A exported page_of
for n in "${names[@]}"; do exported[$n]=1; done

for page in "$dir"/*.3; do
    base=$(basename "$page" .3)
    line=$(sed -n '/^\.SH NAME$/{n;p;q}' "$page")
    [ -n "$line" ] || fail "$base: no NAME line"
    for n in ${line%%\\-*}; do
        n=${n%,}
        [ "$n" = "$base" ] && continue
        [ -n "${exported[$n]:-}" ] || fail "$base names $n, which the library does not export"
        [ -z "${page_of[$n]:-}" ] || fail "$n is named by both ${page_of[$n]} and $base"
        page_of[$n]=$base
    done
    err=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 > /dev/null)
    [ -z "$err" ] || fail "$base: man warns: $err"
    [ -n "$(MANWIDTH=80 man -l "$page" 2> /dev/null)" ] || fail "$base renders as nothing"
done

for n in "${names[@]}"; do
    base=${page_of[$n]:-}
    if [ -z "$base" ]; then
        fail "$n is exported but on no page's NAME line"
        continue
    fi
    grep -A1 '^\.TP$' "$dir/$base.3" | grep -v '^\.TP$' | grep -qw -- "$n" ||
        fail "$n has no entry (a .TP heading naming it) in $base(3)"
done

[ "$failures" = 0 ] && echo "manual: ${#names[@]} exported names, $(ls "$dir"/*.3 | wc -l) pages, all checks passed"
exit $((failures > 0))
