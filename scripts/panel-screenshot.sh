#!/usr/bin/env bash
# Makes docs/panel.png, the README's picture of the front panel: the page of
# the LED scenario that sim/dornsim/html_check.sh renders and checks (the
# walk-through's LED steps, then a registry write that fails), as headless
# chromium draws it. Needs chromium (scripts/install-deps.sh).
#   scripts/panel-screenshot.sh [BUILD_DIR]   (default out/native)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-out/native}
. sim/dornsim/browser.sh
[ -n "$browser" ] || { echo "panel-screenshot: chromium is not installed (scripts/install-deps.sh)" >&2; exit 1; }
[ -x "$build/sim/dornsim" ] || { cmake -S . -B "$build" >/dev/null && cmake --build "$build" -j8 >/dev/null; }
pages=$(mktemp -d "${TMPDIR:-/tmp}/panel.XXXXXX")
trap 'rm -rf "$pages"' EXIT
DORN_PAGES_OUT=$pages bash sim/dornsim/html_check.sh "$build/sim/dornsim" "$build/tools/dornctl/dornctl" >/dev/null ||
    { echo "panel-screenshot: the page check failed" >&2; exit 1; }
mkdir -p docs
# The header, the panel and the first events of the timeline.
browser_run --hide-scrollbars --window-size=1000,640 --screenshot="$PWD/docs/panel.png" "file://$pages/led.html" >/dev/null
echo "docs/panel.png: $(stat -c %s docs/panel.png) bytes"
