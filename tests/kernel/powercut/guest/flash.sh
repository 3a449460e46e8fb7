# The flash under the configuration: nandsim (64 MiB, 2 KiB pages, 128 KiB
# blocks), UBI on it and a 4 MiB UBIFS volume at /opt/osmira/config.
# Sourced by the guest's scripts.
MNT=/opt/osmira/config
CFG=$MNT/syscfg.cfg
REG=$MNT/ifstate.txt
M=/lib/modules/pc
info() { echo "INFO $*" >$R; }

flash_modules() {
    for m in mtd bch nandcore nand; do insmod $M/$m.ko || return 1; done
    insmod $M/nandsim.ko id_bytes=0x20,0xa2,0x00,0x15 || return 1
    for m in ubi crc16 zstd_compress zstd ubifs; do insmod $M/$m.ko || return 1; done
}
flash_attach() { ubiattach -m 0 -d 0 >/dev/null; }
flash_detach() { ubidetach -d 0 >/dev/null; }
flash_mount() { mount -t ubifs ubi0:config $MNT 2>/dev/null; }
# A new file system on a freshly formatted flash.
flash_new() {
    grep -qs ' /opt/osmira/config ' /proc/mounts && umount $MNT
    [ -e /sys/class/ubi/ubi0 ] && flash_detach
    ubiformat /dev/mtd0 -y -q >/dev/null 2>&1 || return 1
    flash_attach || return 1
    ubimkvol /dev/ubi0 -N config -s 4MiB >/dev/null || return 1
    flash_mount
}
# What is on the flash, not what the caches remember: unmounted, detached,
# attached again (which also resets UBI's emulation settings) and mounted.
flash_reattach() {
    umount $MNT || return 1
    flash_detach || return 1
    flash_attach || return 1
    flash_mount
}
now_ms() { read -r up _ </proc/uptime; echo $(( ${up%.*} * 1000 + 1${up#*.}0 - 1000 )); }
