# Host side of the gateway guest, shared by the lanes (scripts/kernel-lane.sh,
# scripts/mips-lane.sh) and dornvm: fetch or build the kernel, build our
# modules and the initramfs, boot. Sourced by bash; the caller sets ROOT (the
# source tree), BUILD (a build directory with tools/dornctl/dornctl) and, for
# the MIPS guest, DORN_ARCH=mips.

KDIR=${KDIR:-$ROOT/out/kernel}
GUEST_MEM=512   # MiB; the machine allows a guest at most 1 GiB
GUEST_ARCH=x86_64

kernel_prepare() {
    RELEASE=$("$ROOT/tests/kernel/fetch.sh" "$KDIR/cache") || return 1
    KROOT=$KDIR/cache/root
    VMLINUZ=$KROOT/boot/vmlinuz-$RELEASE
    build_modules "$KDIR/cache" x86_64
}

# build_modules KERNEL_CACHE ARCH [TAG]: our modules against the cache's
# headers tree, into MODS (modules-RELEASE[-TAG]: one per kernel build).
# Rebuilt when a module source or the headers' symbol list is newer than the
# last build.
build_modules() {
    local mods=$KDIR/modules-$RELEASE${3:+-$3} hdr=$1/root/usr/src/linux-headers-$RELEASE
    if [[ ! -f $mods/ofl_api.ko || -n $(find "$ROOT/tests/kernel/modules" "$hdr/Module.symvers" -newer "$mods/ofl_api.ko" -type f 2>/dev/null) ]]; then
        rm -rf "$mods"
        . "$ROOT/scripts/progress.sh"
        progress 1 1 "building the gateway's kernel modules for $RELEASE ($2)"
        progress_end
        "$ROOT/tests/kernel/modules/build.sh" "$1" "$RELEASE" "$mods" "$2" >"$KDIR/modules-build.log" 2>&1 ||
            { cat "$KDIR/modules-build.log" >&2; return 1; }
    fi
    MODS=$mods
}

# add_bin SRC DEST_IN_STAGE [LIBDIR]: a program and every shared library it
# needs. System libraries keep the path the host's loader found them at; any
# other (a build tree, perhaps under /tmp, which the guest mounts over) goes
# to the loader's own directory, where it is found without a cache or
# RUNPATH. With LIBDIR (a user's program) every library but the loader goes
# there instead, so that the program gets the very files it was linked with
# even where the guest's own programs have another copy of one; the program
# is then run through its loader with --library-path LIBDIR (elf_interp).
# Libraries the loader would not find are an error, named on stderr.
add_bin() {
    local src=$1 dest=$2 libdir=${3:-} lib to libs interp missing rc
    mkdir -p "$STAGE/$(dirname "$dest")"
    cp -L "$src" "$STAGE/$dest"
    libs=$(needed_libs "$src")
    rc=$?
    missing=$(sed -n 's/^- //p' <<<"$libs" | paste -sd' ' | sed 's/ /, /g')
    if [[ -n $missing ]]; then
        echo "$src needs shared libraries that are not found: $missing" >&2
        return 1
    fi
    [[ $rc == 0 ]] || return 1
    [[ -n $libdir ]] && interp=$(elf_interp "$src")
    while read -r lib to; do
        [[ -n $lib ]] || continue
        [[ -n $libdir && $to != "${interp:-}" ]] && to=$libdir/$(basename "$lib")
        [[ -e $STAGE/$to ]] && continue
        mkdir -p "$STAGE/$(dirname "$to")"
        cp -L "$lib" "$STAGE/$to"
    done <<<"$libs"
}

# elf_interp FILE: the loader a dynamic program names (PT_INTERP); nothing
# for a script or a static program.
elf_interp() {
    LC_ALL=C ${READELF:-readelf} -l "$1" 2>/dev/null | sed -n 's/.*Requesting program interpreter: \(.*\)]$/\1/p'
}

# needed_libs PROGRAM: "HOST_PATH GUEST_PATH" of each shared library it
# needs, as the host's loader finds them (its RUNPATH, LD_LIBRARY_PATH), and
# "- NAME" for each one it would not find (then the status is 1).
needed_libs() {
    local out lib rc=0
    out=$(LC_ALL=C ldd "$1" 2>/dev/null)
    for lib in $(awk '/=> not found/ { print $1 }' <<<"$out"); do echo "- $lib"; rc=1; done
    for lib in $(awk '/=> \// { print $3 } /^\t\/[^ ]* / { print $1 }' <<<"$out"); do
        case $lib in
        /lib/*|/lib64/*|/usr/lib/*) echo "$lib $lib" ;;
        *) echo "$lib /lib/x86_64-linux-gnu/$(basename "$lib")" ;;
        esac
    done
    return $rc
}

# The applets of the guest's busybox, one a line.
guest_applets() { /bin/busybox --list; }

# build_helpers CC [LIB_CC]: the guest's small C programs, static, and the
# figures' call-cost program against the build's shared library (when it has
# one), with LIB_CC (default CC), the compiler of the build's C library.
build_helpers() {
    local cc=$1 lib_cc=${2:-$1} g=$ROOT/tests/kernel/guest lib dirs
    "$cc" -O2 -static -o "$STAGE/usr/lib/dorn/uinput_leds" "$g/uinput_leds.c" || return 1
    "$cc" -O2 -static -o "$STAGE/usr/lib/dorn/attrw" "$g/attrw.c" || return 1
    "$cc" -O2 -static -I "$ROOT/src/base" -o "$STAGE/usr/lib/dorn/badreq" "$g/badreq.c" || return 1
    "$cc" -O2 -static -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -o "$STAGE/usr/lib/dorn/stamp" "$g/stamp.c" || return 1
    lib=$(find "$BUILD" -maxdepth 2 -name libsysdorn.so | head -n1)
    [[ -n $lib ]] || return 0
    dirs=$(find "$BUILD" -maxdepth 2 -name '*.so.*' -printf '%h\n' | sort -u | paste -sd:)
    "$lib_cc" -O2 -I "$ROOT/include" -o "$KDIR/callcost" "$g/callcost.c" -L "$(dirname "$lib")" -lsysdorn \
        -Wl,-rpath-link,"$dirs" -Wl,-rpath,"$(dirname "$lib")" || return 1
    add_bin "$KDIR/callcost" /usr/lib/dorn/callcost
}

# stage_userland: the guest's tools, the library's programs and the helpers.
stage_userland() {
    local a
    cp /bin/busybox "$STAGE/bin/busybox"
    for a in $(/bin/busybox --list); do
        # busybox's ip cannot name a veth peer: iproute2's is used instead.
        [[ $a == ip || $a == busybox ]] && continue
        ln -sf busybox "$STAGE/bin/$a"
    done
    ln -sf ../bin/busybox "$STAGE/sbin/modprobe"
    # Debian's static busybox shell runs its own applets before PATH, so its
    # ip would answer the library's "ip link set" commands: /bin/sh is dash.
    rm -f "$STAGE/bin/sh"
    add_bin /bin/dash /bin/sh
    add_bin "$(command -v ip)" /sbin/ip
    if command -v strace >/dev/null; then add_bin "$(command -v strace)" /usr/bin/strace; fi
    add_bin "$BUILD/tools/dornctl/dornctl" /usr/bin/dornctl
    add_bin "$BUILD/tools/oflcmd/oflcmd" /usr/bin/oflcmd
    build_helpers gcc
}

# initramfs_build OUT.cpio.gz [EXTRA_DIR]: EXTRA_DIR's tree is copied over the root.
initramfs_build() {
    local out=$1 extra=${2:-} m
    STAGE=$(mktemp -d "$KDIR/stage.XXXXXX")
    mkdir -p "$STAGE"/{bin,sbin,usr/bin,usr/sbin,usr/lib/dorn,proc,sys,dev,tmp,run,etc,lane,var/log}
    stage_userland || return 1
    # Debian's modules the lane needs, in their own deep tree, and ours flat.
    local kmods=$STAGE/lib/modules/$RELEASE
    mkdir -p "$kmods"
    cp "$KROOT/lib/modules/$RELEASE"/modules.{builtin,builtin.modinfo,order} "$kmods/"
    for m in drivers/input/misc/uinput drivers/net/veth drivers/leds/trigger/ledtrig-timer \
             drivers/leds/trigger/ledtrig-heartbeat drivers/leds/trigger/ledtrig-default-on \
             drivers/leds/trigger/ledtrig-netdev; do
        mkdir -p "$kmods/kernel/$(dirname "$m")"
        cp "$KROOT/lib/modules/$RELEASE/kernel/$m.ko" "$kmods/kernel/$m.ko"
    done
    cp "$MODS"/*.ko "$kmods/"
    depmod -b "$STAGE" "$RELEASE" 2>/dev/null || return 1
    cp "$ROOT"/tests/kernel/guest/{lib.sh,checks.sh,led_scenarios.sh,figures.sh} "$STAGE/lane/"
    cp "$ROOT/tests/kernel/guest/arch-$GUEST_ARCH.sh" "$STAGE/lane/arch.sh"
    [[ -f $ROOT/tests/led_scenarios.txt ]] && cp "$ROOT/tests/led_scenarios.txt" "$STAGE/lane/"
    [[ -f $ROOT/tests/led_scenarios.txt ]] || rm -f "$STAGE/lane/led_scenarios.sh"
    cp "$ROOT/tests/kernel/guest/init" "$STAGE/init"
    chmod +x "$STAGE/init"
    [[ -n $extra ]] && cp -a "$extra"/. "$STAGE"/
    (cd "$STAGE" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$out"
    rm -rf "$STAGE"
}

# The accelerator: KVM only when a probe boot under it reached /init and
# powered off; the answer is kept per host kernel and guest kernel.
choose_accel() {
    local probe=$KDIR/kvm-probe-$(uname -r)-$RELEASE initrd=$1
    if [[ -n ${DORN_ACCEL:-} ]]; then ACCEL=$DORN_ACCEL; return; fi
    if [[ ! -w /dev/kvm ]]; then ACCEL=tcg; return; fi
    if [[ ! -f $probe ]]; then
        local res
        res=$(mktemp)
        timeout -k 5 30 qemu-system-x86_64 -accel kvm -cpu host -m "$GUEST_MEM" -smp 2 -display none \
            -monitor none -no-reboot -kernel "$VMLINUZ" -initrd "$initrd" \
            -append "console=ttyS0 quiet loglevel=3 panic=-1 dorn.mode=probe" \
            -serial null -serial "file:$res" >/dev/null 2>&1
        if grep -q '^END' "$res"; then echo kvm >"$probe"; else echo tcg >"$probe"; fi
        rm -f "$res"
    fi
    ACCEL=$(cat "$probe")
}

# guest_qemu INITRD CONSOLE RESULTS KERNEL_ARGS: the guest's qemu command
# line into the array QEMU (console on the first serial port, verdicts on
# the second).
guest_qemu() {
    local cpu=max
    [[ $ACCEL == kvm ]] && cpu=host
    QEMU=(qemu-system-x86_64 -accel "$ACCEL" -cpu "$cpu" -m "$GUEST_MEM" -smp 2
          -display none -monitor none -no-reboot -kernel "$VMLINUZ" -initrd "$1"
          -append "console=ttyS0 $4" -serial "$2" -serial "file:$3")
}

# boot_guest INITRD CONSOLE RESULTS LIMIT_SECONDS MODE [MORE KERNEL ARGS]
# Sets BOOT_TO_INIT: seconds from starting qemu until /init's first line.
boot_guest() {
    local initrd=$1 console=$2 results=$3 limit=$4 mode=$5 extra=${6:-} pid t0 rc
    : >"$results"
    guest_qemu "$initrd" "$console" "$results" "quiet loglevel=3 panic=-1 dorn.mode=$mode $extra"
    t0=$(date +%s.%N)
    timeout -k 5 "$limit" "${QEMU[@]}" &
    pid=$!
    BOOT_TO_INIT=""
    while kill -0 "$pid" 2>/dev/null; do
        if grep -q '^BOOT' "$results"; then
            BOOT_TO_INIT=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
            break
        fi
        sleep 0.05
    done
    wait "$pid"
    rc=$?
    return $rc
}

# The MIPS guest (tests/kernel/mips/common.sh) replaces the pieces that
# differ: kernel, userland, libraries, accelerator and qemu command line.
if [[ ${DORN_ARCH:-x86_64} == mips ]]; then
    . "$ROOT/tests/kernel/mips/common.sh"
fi
