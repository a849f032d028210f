#!/usr/bin/env bash
# Installs what building and testing need, where the machine lacks it (Debian packages).
set -euo pipefail
packages=(cmake g++ binutils libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
          tmux xz-utils lz4 liblzma-dev libcapstone-dev gdb
          scdoc groff-base man-db dpkg-dev python3 gcc-multilib libstb-dev time)
# Only for the benchmarks (bench/): install-deps.sh --bench adds them.
bench_packages=(qemu-user)
[ "${1:-}" = "--bench" ] && packages+=("${bench_packages[@]}")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" </dev/null
