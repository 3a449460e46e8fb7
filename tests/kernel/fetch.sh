#!/bin/bash
# Fetches Debian's kernel image, its headers and kbuild into a cache and
# unpacks them there (nothing goes into the host's /boot or /usr/src).
#   fetch.sh CACHE_DIR      prints the kernel release on success
set -euo pipefail
cache=${1:?cache directory}
mkdir -p "$cache/debs" "$cache/root"
cache=$(cd "$cache" && pwd)
# Lanes that run at the same time share the cache: one fetch at a time.
exec 9>"$cache/.fetch.lock"
flock 9

# The release the meta package points at now (6.1.0-N-amd64), unless one is
# cached already: a cached kernel is reused as long as it is complete.
if [[ -s $cache/release && -f $cache/root/boot/vmlinuz-$(cat "$cache/release") &&
      -d $cache/root/usr/src/linux-headers-$(cat "$cache/release") ]]; then
    cat "$cache/release"
    exit 0
fi
image=$(apt-cache depends linux-image-amd64 | sed -n 's/^ *Depends: \(linux-image-[0-9.]*-[0-9]*-amd64\)$/\1/p' | head -n1)
[[ -n $image ]] || { echo "fetch: no linux-image-*-amd64 known to apt (apt-get update?)" >&2; exit 1; }
release=${image#linux-image-}
abi=${release%-amd64}
series=$(echo "$abi" | cut -d. -f1,2)
. "$(dirname "$0")/../../scripts/progress.sh"
cd "$cache/debs"
n=0
for p in "linux-image-$release" "linux-headers-$release" "linux-headers-$abi-common" "linux-kbuild-$series"; do
    n=$((n + 1))
    progress "$n" 5 "kernel: downloading $p"
    ls "${p}"_*.deb >/dev/null 2>&1 && continue
    for try in 1 2 3 4 5; do
        apt-get -qq download "$p" >&2 && break
        echo "fetch: apt-get download $p failed (try $try), retrying" >&2
        sleep 5
    done
    ls "${p}"_*.deb >/dev/null 2>&1 || { echo "fetch: cannot download $p" >&2; exit 1; }
done
progress 5 5 "kernel: unpacking"
for d in *.deb; do dpkg-deb -x "$d" "$cache/root"; done
progress_end
# The headers' Makefile names the -common tree by absolute path: point it at ours.
mk=$cache/root/usr/src/linux-headers-$release/Makefile
sed -i "s|/usr/src/linux-headers-$abi-common|$cache/root/usr/src/linux-headers-$abi-common|g" "$mk"
echo "$release" >"$cache/release"
echo "$release"
