#!/bin/bash
# musl for the gateway's MIPS (32-bit big-endian, o32 hard-float), built from
# Debian's musl source package with the cross compiler into a keyed cache
# outside the clone, beside the MIPS kernel's: headers, libc.so (also the
# loader, /lib/ld-musl-mips.so.1 on the target), the start files and a
# musl-gcc wrapper over mips-linux-gnu-gcc. The key hashes this script, the
# source package's version and the cross compiler's and binutils' versions.
# A complete cache is reused; a cold machine builds it (one builder at a time).
#   musl.sh [CACHE_ROOT]         prints the cache directory
#   musl.sh --key [CACHE_ROOT]   prints the key and what it is made of
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
key_only=0
[[ ${1:-} == --key ]] && { key_only=1; shift; }
root=${1:-${DORN_MIPS_CACHE:-/var/cache/sysdorn}}
jobs=$(nproc)
((jobs > 8)) && jobs=8
cross=mips-linux-gnu-

pkgver() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }
dsc=$(apt-get source --print-uris -qq musl 2>/dev/null | awk '$2 ~ /^musl_.*\.dsc$/ { print $2; exit }')
[[ -n $dsc ]] || { echo "musl build: apt knows no musl source (run tests/kernel/mips/deps.sh)" >&2; exit 1; }
gccpkg=$(dpkg-query -W -f='${Depends}' gcc-mips-linux-gnu 2>/dev/null | grep -o 'gcc-[0-9]*-mips-linux-gnu' | head -n1)
inputs=$(
    echo "source $dsc"
    echo "${gccpkg:-gcc-mips-linux-gnu} $(pkgver "${gccpkg:-gcc-mips-linux-gnu}")"
    echo "binutils-mips-linux-gnu $(pkgver binutils-mips-linux-gnu)"
    echo "musl.sh $(sha256sum <"$here/musl.sh" | cut -c1-16)"
)
key=$(sha256sum <<<"$inputs" | cut -c1-16)
if [[ $key_only == 1 ]]; then
    echo "$key"
    printf '%s\n' "$inputs" | sed 's/^/  /'
    exit 0
fi
out=$root/musl-mips-$key
if [[ -f $out/complete ]]; then
    touch "$out/used"
    echo "$out"
    exit 0
fi

mkdir -p "$root"
exec 9>"$root/musl-mips.lock"
flock 9
if [[ -f $out/complete ]]; then  # another builder finished it meanwhile
    touch "$out/used"
    echo "$out"
    exit 0
fi
tmp=$out.tmp
rm -rf "$tmp"
mkdir -p "$tmp"
log=$tmp/build.log
printf '%s\n' "$inputs" >"$tmp/key-inputs"
builder="musl build" steps=2 step_no=0
. "$here/step.sh"

src=$tmp/src
fetch_source() {
    local try
    mkdir -p "$src"
    for try in 1 2 3 4 5; do
        (cd "$src" && apt-get source -qq --download-only musl) && break
        sleep 5
    done
    dpkg-source -x "$src/$dsc" "$src/musl"
}
# Installed under its final place (the wrapper and its gcc options file name their own
# directory), through a DESTDIR so that nothing reaches the host's /lib. The
# programs name the loader where the target has it, /lib/ld-musl-mips.so.1;
# here it is libc.so under that name beside it.
build_musl() {
    local m=$src/musl stage=$tmp/stage
    (cd "$m" && ./configure --target=mips-linux-gnu --prefix="$out" --syslibdir=/lib \
        CROSS_COMPILE=$cross CC=${cross}gcc)
    make -C "$m" -j"$jobs"
    make -C "$m" DESTDIR="$stage" install
    cp -a "$stage$out"/. "$tmp"/
    rm -rf "$stage"
    ln -sf libc.so "$tmp/lib/ld-musl-mips.so.1"

    cat "$m/VERSION" >"$tmp/version"
}
step "musl source" fetch_source
step "musl build (-j$jobs)" build_musl
progress_end
rm -rf "$src"
touch "$tmp/complete" "$tmp/used"
rm -rf "$out"
mv "$tmp" "$out"
# Caches of other keys nobody used for a week go.
for used in "$root"/musl-mips-????????????????/used; do
    [[ -f $used && $(dirname "$used") != "$out" && -n $(find "$used" -mtime +7) ]] && rm -rf "$(dirname "$used")"
done
echo "$out"
