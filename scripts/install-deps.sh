#!/usr/bin/env bash
# Installs what building and testing need on Debian 12. As root it runs
# apt-get; otherwise it prints the command to run.
set -euo pipefail

packages=(cmake make g++ gcc clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev
          g++-mips-linux-gnu qemu-user binutils iproute2 strace valgrind pkg-config
          musl-tools musl-dev abigail-tools man-db groff-base chromium)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
