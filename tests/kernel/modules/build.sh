#!/bin/bash
# Builds the lane's kernel modules out of tree against a kernel's headers
# tree: Debian's x86-64 headers, or the MIPS lane's malta kernel.
#   build.sh KERNEL_CACHE RELEASE OUT_DIR [ARCH]     ARCH: x86_64 (default) or mips
set -euo pipefail
cache=$(cd "${1:?kernel cache}" && pwd)
release=${2:?kernel release}
out=${3:?output directory}
case ${4:-x86_64} in
x86_64) kbuild=() ;;
mips) kbuild=(ARCH=mips CROSS_COMPILE=mips-linux-gnu-) ;;
*) echo "build.sh: unknown arch $4" >&2; exit 2 ;;
esac
src=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The gateway's module sets, each module leaning on the one loaded before it
# (the lane's own copy of the sets, kept apart from the library's on purpose).
# "name:previous" (empty previous: first of its chain).
chains=(
    osm_eth_drv: osm_pae_hal:osm_eth_drv osm_tmu_hal:osm_pae_hal osm_mpe_hal:osm_tmu_hal
    osm_dpath_datapath:osm_mpe_hal wdp_datapath:osm_dpath_datapath wdp_mode0:wdp_datapath
    ofl_api_proc:ofl_api ofl_swstack:ofl_api_proc ofl_swaccel:ofl_swstack osm_wlink:ofl_swaccel
    wlink_rxfw:osm_wlink ofl_api_tmplbuf: l2nat: xdsl_tc:
)
cp "$src"/ofl_api.c "$src"/kvostat_noIRQ.c "$src"/kvoevent_collect.c "$src"/osm_xdsl.c "$src"/reqlog.h "$out"/
{
    echo "obj-m += ofl_api.o kvostat_noIRQ.o kvoevent_collect.o osm_xdsl.o"
    for c in "${chains[@]}"; do
        name=${c%%:*} prev=${c#*:}
        cp "$src/stub.c" "$out/$name.c"
        echo "obj-m += $name.o"
        echo "CFLAGS_$name.o := -DDORN_SELF=$name${prev:+ -DDORN_PREV=$prev}"
    done
} >"$out/Kbuild"
make -s -C "$cache/root/usr/src/linux-headers-$release" ${kbuild[@]+"${kbuild[@]}"} M="$out" -j8 modules >&2
ls "$out"/*.ko
