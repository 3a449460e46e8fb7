# Headless chromium as the page check, the panel screenshot and the page
# bench run it: a fresh profile each time, nothing fetched, no sandbox only
# for root (chromium refuses to run as root with one).
#   . browser.sh; [ -n "$browser" ] && browser_run --dump-dom file:///PAGE
browser=$(command -v chromium || command -v chromium-browser || true)
browser_run() {
    local profile rc sandbox=()
    profile=$(mktemp -d "${TMPDIR:-/tmp}/dornsim-chromium.XXXXXX")
    [ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
    timeout 60 "$browser" --headless "${sandbox[@]}" --disable-gpu --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --user-data-dir="$profile" "$@" 2>/dev/null
    rc=$?
    rm -rf "$profile"
    return $rc
}
