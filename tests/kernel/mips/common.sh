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

# mips_libc PROGRAM: the C library a program was linked with, by the loader
# it names: LIBC_ROOT (its directory on this machine, with lib/), LIBC_LOADER
# (the loader's file there) and LIBC_SELF (the NEEDED name the loader itself
# answers, nothing for glibc). musl's is tests/kernel/mips/musl.sh's cache.
mips_libc() {
    case $(elf_interp "$1") in
    /lib/ld-musl-mips.so.1)
        LIBC_ROOT=${DORN_MUSL_ROOT:-$("$ROOT/tests/kernel/mips/musl.sh")} || return 1
        LIBC_LOADER=$LIBC_ROOT/lib/libc.so LIBC_SELF=libc.so ;;
    *)  LIBC_ROOT=$MIPS_SYSROOT LIBC_LOADER=$MIPS_SYSROOT/lib/ld.so.1 LIBC_SELF="" ;;
    esac
}

# The target loader's view: each NEEDED entry looked up in LD_LIBRARY_PATH
# (this machine's, as a cross ldd would take it), then in the RUNPATHs met
# so far, then in the program's C library; "- NAME" for each one not found
# (the status is then 1). The guest's loader looks in /lib without a cache,
# so that is where they go (or add_bin's LIBDIR). Scripts need nothing.
needed_libs() {
    local queue=("$1") seen=" " paths="" f n d path rc=0 ldpath=${LD_LIBRARY_PATH:-} interp
    is_mips_elf "$1" || return 0
    interp=$(elf_interp "$1")
    [[ -n $interp ]] || return 0
    mips_libc "$1" || { echo "- $interp"; return 1; }
    [[ -n $LIBC_SELF ]] && seen=" $LIBC_SELF "
    while [[ ${#queue[@]} -gt 0 ]]; do
        f=${queue[0]}
        queue=("${queue[@]:1}")
        paths="$paths $(mips-linux-gnu-readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p' | tr ':' ' ')"
        for n in $(mips-linux-gnu-readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
            [[ $seen == *" $n "* ]] && continue
            seen="$seen$n "
            path=""
            for d in ${ldpath//:/ } $paths $LIBC_ROOT/lib; do
                [[ -e $d/$n ]] && is_mips_elf "$d/$n" && { path=$d/$n; break; }
            done
            if [[ -z $path ]]; then echo "- $n"; rc=1; continue; fi
            echo "$path /lib/$n"
            queue+=("$path")
        done
    done
    # The loader the program names (PT_INTERP).
    echo "$LIBC_LOADER $interp"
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
    # The call-cost program links the build's library: with the build's own C library.
    mips_libc "$BUILD/tools/dornctl/dornctl" || return 1
    # What the checks expect the guest's programs to run on.
    local libc=glibc
    [[ -n $LIBC_SELF ]] && libc=musl
    printf 'DORN_LIBC=%s\nDORN_LOADER=%s\n' "$libc" "$(elf_interp "$BUILD/tools/dornctl/dornctl")" >"$STAGE/lane/libc.sh"
    if [[ -n $LIBC_SELF ]]; then build_helpers mips-linux-gnu-gcc "$LIBC_ROOT/bin/musl-gcc"
    else build_helpers mips-linux-gnu-gcc; fi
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
