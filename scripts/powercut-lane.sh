#!/bin/bash
# The configuration and registry writers under power cuts on UBIFS: see tests/kernel/powercut/README.md.
#   powercut-lane.sh [BUILD_DIR] [--jobs N] [--limit SECONDS]
exec "$(dirname "$0")/../tests/kernel/powercut/lane.sh" "$@"
