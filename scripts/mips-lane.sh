#!/bin/bash
# The library on the gateway's own architecture, a real big-endian MIPS32
# kernel with busybox as the userland: see tests/kernel/README.md.
#   scripts/mips-lane.sh [BUILD_DIR] [--figures] [--limit SECONDS]
exec "$(dirname "$0")/../tests/kernel/lane.sh" --arch mips "$@"
