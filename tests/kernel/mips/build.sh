#!/bin/bash
# The MIPS lane's kernel side and userland, built from Debian's packages only
# into a keyed cache outside the clone:
#   - Debian's linux-source-6.1 for qemu's malta board (allnoconfig plus
#     malta.config): vmlinux, the modules tree, and a headers tree that
#     builds out-of-tree modules (laid out as Debian's header packages);
#   - busybox from Debian's source package, static: Debian's static
#     configuration plus busybox.config;
#   - strace from Debian's source package, static (the checks count calls).
# The key is a hash of this script, the two configuration fragments and the
# versions of the packages that go in. A complete cache with the key is
# reused as it is; a cold machine builds it (one builder at a time).
#   build.sh [CACHE_ROOT]         prints the cache directory
#   build.sh --key [CACHE_ROOT]   prints the key and what it is made of
# DORN_MIPS_KEEP_WORK=1 keeps the kernel's build tree for a quick rebuild.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
key_only=0
[[ ${1:-} == --key ]] && { key_only=1; shift; }
root=${1:-${DORN_MIPS_CACHE:-/var/cache/sysdorn}}
jobs=$(nproc)
((jobs > 8)) && jobs=8
cross=mips-linux-gnu-
kmake=(make -s ARCH=mips CROSS_COMPILE=$cross)

pkgver() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }
# The source package apt would fetch now: its .dsc file name (name_version.dsc).
srcdsc() {
    apt-get source --print-uris -qq "$1" 2>/dev/null | awk -v p="$1_" '$2 ~ /\.dsc$/ && index($2, p) == 1 { print $2; exit }'
}
gccpkg=$(dpkg-query -W -f='${Depends}' gcc-mips-linux-gnu 2>/dev/null | grep -o 'gcc-[0-9]*-mips-linux-gnu' | head -n1)
bb_dsc=$(srcdsc busybox)
st_dsc=$(srcdsc strace)
[[ -n $bb_dsc && -n $st_dsc ]] || { echo "mips build: apt knows no busybox or strace source (run tests/kernel/mips/deps.sh)" >&2; exit 1; }
[[ -f /usr/src/linux-source-6.1.tar.xz ]] || { echo "mips build: no /usr/src/linux-source-6.1.tar.xz (install linux-source-6.1)" >&2; exit 1; }
inputs=$(
    echo "linux-source-6.1 $(pkgver linux-source-6.1)"
    echo "${gccpkg:-gcc-mips-linux-gnu} $(pkgver "${gccpkg:-gcc-mips-linux-gnu}")"
    echo "binutils-mips-linux-gnu $(pkgver binutils-mips-linux-gnu)"
    echo "libc6-dev-mips-cross $(pkgver libc6-dev-mips-cross)"
    echo "source $bb_dsc"
    echo "source $st_dsc"
    for f in build.sh malta.config busybox.config; do echo "$f $(sha256sum <"$here/$f" | cut -c1-16)"; done
)
key=$(sha256sum <<<"$inputs" | cut -c1-16)
if [[ $key_only == 1 ]]; then
    echo "$key"
    printf '%s\n' "$inputs" | sed 's/^/  /'
    exit 0
fi
out=$root/mips-$key
if [[ -f $out/complete ]]; then
    touch "$out/used"
    echo "$out"
    exit 0
fi

mkdir -p "$root"
exec 9>"$root/mips.lock"
flock 9
if [[ -f $out/complete ]]; then  # another builder finished it meanwhile
    touch "$out/used"
    echo "$out"
    exit 0
fi
tmp=$out.tmp
rm -rf "$tmp"
mkdir -p "$tmp/root/boot" "$tmp/bin"
log=$tmp/build.log
printf '%s\n' "$inputs" >"$tmp/key-inputs"
builder="mips build" steps=7 step_no=0
. "$here/step.sh"

# ---------------------------------------------------------------- the kernel
work=$root/mips-work
ksrc=$work/linux-source-6.1
kobj=$work/obj
extract_kernel() {
    if [[ $(cat "$work/source-version" 2>/dev/null) != "$(pkgver linux-source-6.1)" || ! -f $ksrc/Makefile ]]; then
        rm -rf "$work"
        mkdir -p "$work"
        tar -xf /usr/src/linux-source-6.1.tar.xz -C "$work"
        pkgver linux-source-6.1 >"$work/source-version"
    fi
    mkdir -p "$kobj"
}
configure_kernel() {
    "${kmake[@]}" -C "$ksrc" O="$kobj" KCONFIG_ALLCONFIG="$here/malta.config" allnoconfig
    # Every line of the fragment must have survived: a dependency the
    # fragment misses silently drops an option otherwise.
    local line name bad=0
    while IFS= read -r line; do
        case $line in
        CONFIG_*) grep -qxF -- "$line" "$kobj/.config" || { echo "not in .config: $line"; bad=1; } ;;
        "# CONFIG_"*" is not set")
            name=${line#\# }; name=${name%% *}
            ! grep -q "^$name=" "$kobj/.config" || { echo "set in .config: $name"; bad=1; } ;;
        esac
    done <"$here/malta.config"
    return $bad
}
build_kernel() { "${kmake[@]}" -C "$kobj" -j"$jobs" vmlinux modules; }
install_kernel() {
    local rel
    rel=$("${kmake[@]}" -C "$kobj" kernelrelease)
    cp "$kobj/vmlinux" "$tmp/root/boot/vmlinux-$rel"
    "${kmake[@]}" -C "$kobj" INSTALL_MOD_PATH="$tmp/root" INSTALL_MOD_STRIP=1 modules_install
    rm -f "$tmp/root/lib/modules/$rel/build" "$tmp/root/lib/modules/$rel/source"
    # The headers tree: the source's and the build's files out-of-tree
    # modules need, as the kernel's own Debian packaging collects them.
    local dest=$tmp/root/usr/src/linux-headers-$rel
    mkdir -p "$dest"
    (
        cd "$ksrc"
        find . arch/mips -maxdepth 1 -name 'Makefile*'
        find include scripts -type f -o -type l
        find arch/mips -name Kbuild.platforms -o -name Platform
        find $(find arch/mips -name include -o -name scripts -type d) -type f
    ) >"$work/hdrsrcfiles"
    (cd "$kobj" && find arch/mips/include Module.symvers include scripts -type f) >"$work/hdrobjfiles"
    tar -c -f - -C "$ksrc" -T "$work/hdrsrcfiles" | tar -xf - -C "$dest"
    tar -c -f - -C "$kobj" -T "$work/hdrobjfiles" | tar -xf - -C "$dest"
    cp "$kobj/.config" "$dest/.config"
    echo "$rel" >"$tmp/release"
}

# ---------------------------------------------------------------- busybox and strace
srcdir=$tmp/src
fetch_sources() {
    rm -rf "$srcdir"
    mkdir -p "$srcdir"
    local p try
    for p in busybox strace; do
        for try in 1 2 3 4 5; do
            (cd "$srcdir" && apt-get source -qq --download-only "$p") && break
            sleep 5
        done
    done
    dpkg-source -x "$srcdir/$bb_dsc" "$srcdir/busybox"
    dpkg-source -x "$srcdir/$st_dsc" "$srcdir/strace"
}
build_busybox() {
    local b=$srcdir/busybox line name
    cp "$b/debian/config/pkg/static" "$b/.config"
    while IFS= read -r line; do
        [[ $line == CONFIG_*=* ]] || continue
        name=${line%%=*}
        sed -i "/^$name=/d; /^# $name is not set/d" "$b/.config"
        echo "$line" >>"$b/.config"
    done <"$here/busybox.config"
    yes '' | make -C "$b" CROSS_COMPILE=$cross oldconfig >/dev/null
    while IFS= read -r line; do
        [[ $line == CONFIG_*=* ]] || continue
        grep -qxF -- "$line" "$b/.config" || { echo "busybox: not in .config: $line"; return 1; }
    done <"$here/busybox.config"
    make -C "$b" CROSS_COMPILE=$cross -j"$ujobs" busybox busybox.links
    cp "$b/busybox" "$b/busybox.links" "$tmp/bin/"
    cp "$b/.config" "$tmp/bin/busybox.config"
}
build_strace() {
    local s=$srcdir/strace
    (cd "$s" && ./configure -q --host=mips-linux-gnu --enable-mpers=no --disable-gcc-Werror LDFLAGS=-static)
    make -C "$s" -j"$ujobs"
    ${cross}strip -o "$tmp/bin/strace" "$s/src/strace"
}
# busybox and strace build beside the kernel, with fewer jobs of their own
# (strace's configure alone takes half a minute).
ujobs=$(( (jobs + 3) / 4 ))
step "busybox and strace sources" fetch_sources
(log=$tmp/build-busybox.log; step "busybox build (-j$ujobs)" build_busybox) &
bb_job=$!
step_no=$((step_no + 1))  # counted in the background job
(log=$tmp/build-strace.log; step "strace build (-j$ujobs)" build_strace) &
st_job=$!
step_no=$((step_no + 1))
step "kernel source" extract_kernel
step "kernel configuration" configure_kernel
step "kernel build (-j$jobs)" build_kernel
step "kernel install" install_kernel
wait "$bb_job" || exit 1
wait "$st_job" || exit 1
progress_end

rm -rf "$srcdir"
[[ ${DORN_MIPS_KEEP_WORK:-0} == 1 ]] || rm -rf "$work"
touch "$tmp/complete" "$tmp/used"
rm -rf "$out"
mv "$tmp" "$out"
# Caches of other keys nobody used for a week go.
for used in "$root"/mips-????????????????/used; do
    [[ -f $used && $(dirname "$used") != "$out" && -n $(find "$used" -mtime +7) ]] && rm -rf "$(dirname "$used")"
done
echo "$out"
