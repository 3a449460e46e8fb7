# The MIPS guest, as the gateway: 32-bit big-endian MIPS32r2 on qemu's
# malta board, busybox as the whole userland (its ash is /bin/sh and runs
# its own applets, ip among them, before PATH). Sourced by lib.sh.
DORN_ARCH=mips
DORN_ENDIAN=big
DORN_IP=busybox
# ash answers "command -v" for an applet with its bare name.
DORN_SHELL_IP=ip
