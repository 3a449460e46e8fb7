# Host side of the MIPS gateway guest, sourced by tests/kernel/common.sh
# when DORN_ARCH=mips: qemu's malta board with a 24Kf (a MIPS32r2 with an
# FPU, so Debian's hard-float code runs at speed), the malta kernel and
# busybox from tests/kernel/mips/build.sh's cache, the library's MIPS build
# with the cross C library, and the same guest scripts as the x86-64 guest.

KDIR=$ROOT/out/kernel-mips
# malta gives no more without HIGHMEM.
GUEST_MEM=256
GUEST_ARCH=mips
MIPS_SYSROOT=/usr/mips-linux-gnu

kernel_prepare() {
    MIPS_CACHE=$("$ROOT/tests/kernel/mips/build.sh") || return 1
    RELEASE=$(cat "$MIPS_CACHE/release")
    KROOT=$MIPS_CACHE/root
    VMLINUZ=$KROOT/boot/vmlinux-$RELEASE
    # The release is the same for every cache key: the modules go by the key.
    build_modules "$MIPS_CACHE" mips "$(basename "$MIPS_CACHE")"
}

# is_mips_elf FILE: a big-endian 32-bit MIPS program or library.
is_mips_elf() {
    LC_ALL=C mips-linux-gnu-readelf -h "$1" 2>/dev/null |
        awk '/Class:/ && $2 == "ELF32" { c = 1 } /Data:/ && /big endian/ { d = 1 } /Machine:/ && /MIPS/ { m = 1 }
             END { exit !(c && d && m) }'
}

READELF=mips-linux-gnu-readelf

# The target loader's view: each NEEDED entry looked up in LD_LIBRARY_PATH
# (this machine's, as a cross ldd would take it), then in the RUNPATHs met
# so far, then in the cross C library; "- NAME" for each one not found (the
# status is then 1). The guest's loader looks in /lib without a cache, so
# that is where they go (or add_bin's LIBDIR). Scripts need nothing.
needed_libs() {
    local queue=("$1") seen=" " paths="" f n d path rc=0 ldpath=${LD_LIBRARY_PATH:-}
    is_mips_elf "$1" || return 0
    while [[ ${#queue[@]} -gt 0 ]]; do
        f=${queue[0]}
        queue=("${queue[@]:1}")
        paths="$paths $(mips-linux-gnu-readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' | tr ':' ' ')"
        for n in $(mips-linux-gnu-readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
            [[ $seen == *" $n "* ]] && continue
            seen="$seen$n "
            path=""
            for d in ${ldpath//:/ } $paths $MIPS_SYSROOT/lib; do
                [[ -e $d/$n ]] && is_mips_elf "$d/$n" && { path=$d/$n; break; }
            done
            if [[ -z $path ]]; then echo "- $n"; rc=1; continue; fi
            echo "$path /lib/$n"
            queue+=("$path")
        done
    done
    # The loader the programs name (PT_INTERP /lib/ld.so.1).
    echo "$MIPS_SYSROOT/lib/ld.so.1 /lib/ld.so.1"
    return $rc
}

# busybox is the whole userland, each applet where busybox installs it:
# /bin/sh is its ash, /sbin/ip its ip, as on the gateway.
stage_userland() {
    local l
    cp "$MIPS_CACHE/bin/busybox" "$STAGE/bin/busybox"
    while read -r l; do
        [[ $l == /* && $l != /linuxrc ]] || continue
        mkdir -p "$STAGE$(dirname "$l")"
        ln -sf /bin/busybox "$STAGE$l"
    done <"$MIPS_CACHE/bin/busybox.links"
    cp "$MIPS_CACHE/bin/strace" "$STAGE/usr/bin/strace"
    is_mips_elf "$BUILD/tools/dornctl/dornctl" ||
        { echo "mips guest: $BUILD is not a big-endian MIPS build" >&2; return 1; }
    add_bin "$BUILD/tools/dornctl/dornctl" /usr/bin/dornctl || return 1
    add_bin "$BUILD/tools/oflcmd/oflcmd" /usr/bin/oflcmd || return 1
    build_helpers mips-linux-gnu-gcc
}

# The applets of the guest's busybox, one a line.
guest_applets() {
    sed -n 's|.*/||p' "$MIPS_CACHE/bin/busybox.links"
}

# No KVM for MIPS on this host: always TCG.
choose_accel() { ACCEL=tcg; }

# One vCPU: no 32-bit CPU model has a CM, and MT-SMP stalls RCU.
guest_qemu() {
    QEMU=(qemu-system-mips -M malta -cpu 24Kf -m "$GUEST_MEM" -nodefaults -display none
          -no-reboot -kernel "$VMLINUZ" -initrd "$1"
          -append "console=ttyS0 $4" -serial "$2" -serial "file:$3")
}
