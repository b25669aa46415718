#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if missing.
set -euo pipefail
packages=(
    # native build, tests, render tool, benchmarks
    cmake make g++ binutils libgtest-dev libpng-dev pkg-config
    # 32-bit x86 Linux, tested under user-mode emulation
    g++-multilib qemu-user googletest
    # Windows DLLs, tested under wine
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64
    # fuzzers
    clang-14 libfuzzer-14-dev libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
