#!/bin/bash
# What the MIPS lane needs on Debian 12, installed when run as root: the
# cross toolchain, qemu's MIPS system emulator, the kernel's source package
# and its build tools, clang (C++ of the musl build), and a deb-src entry so
# apt-get source can fetch busybox, strace and musl (Debian has no big-endian
# MIPS binaries any more).
set -euo pipefail
packages=(qemu-system-mips gcc-mips-linux-gnu g++-mips-linux-gnu binutils-mips-linux-gnu
          libc6-dev-mips-cross linux-source-6.1 bc flex bison libssl-dev libelf-dev cpio gzip
          xz-utils make gcc perl kmod dpkg-dev cmake apt clang)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# apt-get source needs source lists: any deb-src entry at all, or ours.
have_src() {
    grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ &&
        apt-cache showsrc busybox 2>/dev/null | grep -q '^Package: busybox'
}
need_src=0
have_src || need_src=1
[[ ${#missing[@]} -eq 0 && $need_src == 0 ]] && exit 0
if [[ $(id -u) -ne 0 ]]; then
    [[ ${#missing[@]} -gt 0 ]] && echo "mips lane: missing packages: ${missing[*]} (apt-get install them)" >&2
    [[ $need_src == 1 ]] && echo "mips lane: apt has no source lists (add a deb-src entry, apt-get update)" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
src_list=/etc/apt/sources.list.d/sysdorn-deb-src.sources
if [[ $need_src == 1 && ! -f $src_list ]]; then
    # The same archives as the binary entries, as sources.
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" } /(^|\n)Types:[^\n]*deb/ && /debian/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done >"$src_list.new"
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list >"${src_list%.sources}.list"
        [[ -s ${src_list%.sources}.list ]] || rm -f "${src_list%.sources}.list"
    fi
    if [[ -s $src_list.new ]]; then mv "$src_list.new" "$src_list"; else rm -f "$src_list.new"; fi
fi
# Another apt may hold the lock for a while: wait for it rather than fail.
for try in 1 2 3 4 5 6; do
    apt-get update -qq && break
    sleep 10
done
if [[ ${#missing[@]} -gt 0 ]]; then
    ok=0
    for try in 1 2 3 4 5 6; do
        apt-get install -y -qq --no-install-recommends "${missing[@]}" && { ok=1; break; }
        sleep 10
    done
    [[ $ok == 1 ]] || exit 1
fi
have_src || { echo "mips lane: still no busybox source known to apt" >&2; exit 1; }
