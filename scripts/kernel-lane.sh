#!/bin/bash
# The library on a real Linux kernel: see tests/kernel/README.md.
exec "$(dirname "$0")/../tests/kernel/lane.sh" "$@"
