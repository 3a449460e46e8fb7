# Host side of the power-cut guest, shared by the lane (lane.sh) and the wear
# bench (bench/wear.sh): the kernel, the flash tools, our writers and the
# initramfs. Sourced by bash after tests/kernel/common.sh; the caller sets ROOT
# and BUILD (a build directory with the library and tools/dornctl/dornctl).

PCDIR=$KDIR/powercut
# nandsim keeps its 64 MiB in the guest's memory.
GUEST_MEM=320

# Debian's modules for the flash stack, in load order.
PC_MODULES=(
    drivers/mtd/mtd drivers/mtd/nand/nandcore lib/bch drivers/mtd/nand/raw/nand
    drivers/mtd/nand/raw/nandsim drivers/mtd/ubi/ubi lib/crc16 lib/zstd/zstd_compress crypto/zstd
    fs/ubifs/ubifs
)

# The library, when the build directory has none yet.
pc_build() {
    [[ -x $BUILD/tools/dornctl/dornctl ]] && return 0
    cmake -S "$ROOT" -B "$BUILD" -DBUILD_TESTING=OFF >/dev/null && cmake --build "$BUILD" -j6 >/dev/null
}

# pc_prepare: sets RELEASE, VMLINUZ and INITRD (the guest's initramfs, made
# for this run and removed when the caller exits).
pc_prepare() {
    local mtd m lib src=$ROOT/tests/kernel/powercut
    mkdir -p "$PCDIR"
    RELEASE=$("$ROOT/tests/kernel/fetch.sh" "$KDIR/cache") || return 1
    KROOT=$KDIR/cache/root
    VMLINUZ=$KROOT/boot/vmlinuz-$RELEASE
    mtd=$("$src/deps.sh" "$KDIR/cache") || return 1
    STAGE=$(mktemp -d "$PCDIR/stage.XXXXXX")
    mkdir -p "$STAGE"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,run,lane,lib/modules/pc}
    cp /bin/busybox "$STAGE/bin/busybox"
    for a in $(/bin/busybox --list); do
        [[ $a == busybox ]] || ln -sf busybox "$STAGE/bin/$a"
    done
    rm -f "$STAGE/bin/sh"
    add_bin /bin/dash /bin/sh
    add_bin "$BUILD/tools/dornctl/dornctl" /usr/bin/dornctl
    for m in ubiformat ubiattach ubidetach ubimkvol; do add_bin "$mtd/usr/sbin/$m" "/usr/sbin/$m"; done
    gcc -O2 -Wall -static -o "$STAGE/usr/bin/pccheck" "$src/pccheck.c" || return 1
    gcc -O2 -Wall -static -o "$STAGE/usr/bin/inplace" "$src/inplace.c" || return 1
    lib=$(dirname "$(find "$BUILD" -maxdepth 2 -name 'libsysdorn.so' | head -n1)")
    gcc -O2 -Wall -I "$ROOT/include" -o "$PCDIR/pcw" "$src/pcw.c" -L"$lib" -lsysdorn -Wl,-rpath,"$lib" || return 1
    add_bin "$PCDIR/pcw" /usr/bin/pcw
    for m in "${PC_MODULES[@]}"; do
        cp "$KROOT/lib/modules/$RELEASE/kernel/$m.ko" "$STAGE/lib/modules/pc/" || return 1
    done
    cp "$src"/guest/{flash.sh,cycles.sh,wear.sh} "$STAGE/lane/"
    cp "$src/guest/init" "$STAGE/init"
    chmod +x "$STAGE/init"
    # Its own file per run: a guest of another run may be starting from the last one.
    INITRD=$(mktemp "$PCDIR/initrd.XXXXXX")
    trap 'rm -f "$INITRD"' EXIT
    (cd "$STAGE" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$INITRD"
    rm -rf "$STAGE"
}
