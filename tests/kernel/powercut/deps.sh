#!/bin/bash
# What the power-cut lane needs beyond the kernel lane's packages: Debian's
# mtd-utils (ubiformat, ubiattach, ubimkvol, ubidetach for the guest),
# downloaded with apt-get and unpacked into the kernel cache, not installed.
#   deps.sh CACHE_DIR      prints the unpacked tree
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../../.." && pwd)
cache=${1:?cache directory}
"$ROOT/tests/kernel/deps.sh" >&2 || exit 1
mkdir -p "$cache/debs"
cache=$(cd "$cache" && pwd)
tree=$cache/mtd-utils
# Lanes may start at the same time on one cache.
exec 9>"$cache/.mtd-utils.lock"
flock 9
if [[ ! -x $tree/usr/sbin/ubiformat ]]; then
    cd "$cache/debs"
    if ! ls mtd-utils_*.deb >/dev/null 2>&1; then
        for try in 1 2 3 4 5; do
            apt-get download mtd-utils >&2 && break
            echo "powercut deps: apt-get download mtd-utils failed (try $try), retrying" >&2
            sleep 5
        done
    fi
    deb=$(ls mtd-utils_*.deb 2>/dev/null | head -n1)
    [[ -n $deb ]] || { echo "powercut deps: cannot download mtd-utils" >&2; exit 1; }
    rm -rf "$tree.new"
    dpkg-deb -x "$deb" "$tree.new"
    rm -rf "$tree"
    mv "$tree.new" "$tree"
fi
echo "$tree"
