#!/usr/bin/env bash
# tools/test-i386.sh [build-dir] [native-build-dir]
# Builds the pack for 32-bit x86 Linux (default build-i386/), runs its whole
# test suite under qemu-i386 user-mode emulation, then renders the hash
# runs of orv-hashes with the native build (default build/) and the 32-bit
# build and compares them: both must give the same bytes.
# Needs (Debian 12): cmake g++ g++-multilib qemu-user googletest binutils.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-i386}
native=${2:-build}
jobs=$(nproc)

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v qemu-i386 >/dev/null || missing+=(qemu-user)
command -v objdump >/dev/null || missing+=(binutils)
[ -f /usr/src/googletest/CMakeLists.txt ] || missing+=(googletest)
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'int main() { return 0; }\n' > "$probe/probe.cpp"
g++ -m32 "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null || missing+=(g++-multilib)
if [ ${#missing[@]} -gt 0 ]; then
    echo "test-i386: missing Debian packages: ${missing[*]}" >&2
    exit 1
fi

stage_start=0
stage() {
    stage_start=$SECONDS
    echo "== i386: $1"
}
stage_done() {
    echo "== i386: $1 took $((SECONDS - stage_start)) s"
}

stage "configure $build"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DORV_GTEST_FROM_SOURCE=ON -DORV_BUILD_BENCH=OFF >/dev/null
stage_done configure

stage "build ($jobs jobs)"
cmake --build "$build" -j "$jobs"
stage_done build

stage "tests under qemu-i386"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
stage_done tests

stage "hashes: native ($native) and 32-bit under qemu-i386"
if [ ! -f "$native/CMakeCache.txt" ]; then
    cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$native" -j "$jobs" --target orv-hashes >/dev/null
# The same number of workers on both sides: one deliverable's noise draws
# follow it.
OMP_NUM_THREADS=2 ORV_PLUGIN_DIR="$native/plugins" "$native/tools/orv-hashes" > "$build/hashes-native.txt"
OMP_NUM_THREADS=2 ORV_PLUGIN_DIR="$build/plugins" qemu-i386 "$build/tools/orv-hashes" > "$build/hashes-i386.txt"
tools/compare-hashes.sh "$build/hashes-native.txt" "$build/hashes-i386.txt"
stage_done hashes
echo "== i386: all stages took $SECONDS s"
