# The x86-64 guest: Debian's kernel, busybox-static's tools, dash as
# /bin/sh and iproute2's ip (Debian's static busybox shell would run its
# own ip first). Sourced by lib.sh.
DORN_ARCH=x86_64
DORN_ENDIAN=little
DORN_IP=iproute2
# What the library's shell finds for "ip".
DORN_SHELL_IP=/sbin/ip
