#!/bin/bash
# What the kernel lane needs on Debian 12, installed when run as root
# (the lane's own list, so the main dependency script stays the build's).
set -euo pipefail
packages=(dash qemu-system-x86 busybox-static cpio kmod gzip make gcc libelf1 iproute2 strace apt dpkg)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_lists=0
apt-cache show linux-image-amd64 >/dev/null 2>&1 || need_lists=1
[[ ${#missing[@]} -eq 0 && $need_lists == 0 ]] && exit 0
if [[ $(id -u) -ne 0 ]]; then
    [[ ${#missing[@]} -gt 0 ]] && echo "kernel lane: missing packages: ${missing[*]} (apt-get install them)" >&2
    [[ $need_lists == 1 ]] && echo "kernel lane: apt knows no linux-image-amd64 (run apt-get update)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
# Another apt may hold the lock for a while: wait for it rather than fail.
for try in 1 2 3 4 5 6; do
    apt-get update -qq && break
    sleep 10
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
for try in 1 2 3 4 5 6; do
    apt-get install -y -qq --no-install-recommends "${missing[@]}" && exit 0
    sleep 10
done
exit 1
