#!/usr/bin/env bash
# Windows forms of the pack, cross-built with mingw-w64 and tested under
# wine64: builds the x86-64 DLLs with the test programs and the i686 DLLs
# (the shipped form), checks every DLL's export and import tables and the
# i686 code for x87 arithmetic, runs the tests under wine64 against the
# x86-64 DLLs, and compares the DLLs' output hashes with the native build,
# also with their vector clones held to the baseline and to AVX2.
#
# Usage: tools/test-windows.sh [NATIVE_BUILD_DIR]
#   NATIVE_BUILD_DIR (default build) holds the native plug-ins whose hashes
#   the DLLs must match; it is configured and built here if needed.
#   WIN64_BUILD, WIN32_BUILD: build directories (build-win64, build-win32).
# Needs: mingw-w64 (posix thread compilers), wine64, googletest sources.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=${1:-build}
win64=${WIN64_BUILD:-build-win64}
win32=${WIN32_BUILD:-build-win32}
jobs=$(nproc)

# Elapsed time per stage, and the processor time of the stage's commands
# (which on a busy machine says more than the elapsed time does). `times`
# must run in this shell, not in a command substitution, so it writes to a
# file that is read back.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
children_cpu() {
    awk 'NR == 2 {split($1 "m" $2, t, "m"); printf "%.1f\n", t[1] * 60 + t[2] + t[3] * 60 + t[4]}' "$times_file"
}
times >"$times_file"
stage_cpu=$(children_cpu)
stage_start=$(date +%s)
total_start=$stage_start
stage_done() {
    local now cpu
    now=$(date +%s)
    times >"$times_file"
    cpu=$(children_cpu)
    echo "== $1: $((now - stage_start)) s elapsed, $(awk -v a="$cpu" -v b="$stage_cpu" 'BEGIN {printf "%.0f", a - b}') s processor"
    stage_start=$now
    stage_cpu=$cpu
}

# The wine prefix takes a while to create: do it beside the builds.
mkdir -p "$win64"
wine_prefix=$(cd "$win64" && pwd)/wine-prefix
"$root/tools/wine-run.sh" "$wine_prefix" cmd /c exit >/dev/null 2>&1 &
prefix_job=$!

echo "== x86-64 DLLs and test programs"
cmake -S . -B "$win64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DORV_GTEST_FROM_SOURCE=ON -DORV_BUILD_BENCH=OFF >/dev/null
cmake --build "$win64" -j "$jobs"
stage_done "x86-64 build"

echo "== i686 DLLs"
cmake -S . -B "$win32" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DORV_BUILD_TESTS=OFF -DORV_BUILD_TOOLS=OFF -DORV_BUILD_BENCH=OFF >/dev/null
cmake --build "$win32" -j "$jobs" --target orv_plugins
stage_done "i686 build"

echo "== export and import tables"
tools/check-dll.sh "$win64/plugins" x86_64-w64-mingw32-objdump
tools/check-dll.sh "$win32/plugins" i686-w64-mingw32-objdump
# SSE2 scalar maths in the pack's own i686 code.
tools/check-no-x87.sh "$win32" i686-w64-mingw32-objdump '*.obj'
stage_done "DLL checks"

echo "== tests under wine64"
wait "$prefix_job" || true
# Under wine a test program now and then stalls at exit (its work all
# done) or fails to start at all (no output, at once): such a test runs
# once more rather than failing the run. A test that fails twice still
# fails, and the native, sanitizer and 32-bit stages run the same tests
# with no second try.
ctest --test-dir "$win64" --output-on-failure -j "$jobs" --repeat until-pass:2
stage_done "wine64 tests"

echo "== output hashes: native and x86-64 DLLs under wine64"
# Configured each time: a build from an older tree may lack the hash tool.
if [ -f "$native/CMakeCache.txt" ]; then
    cmake "$native" >/dev/null
else
    cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$native" -j "$jobs" --target orv-hashes >/dev/null
# Each library's worker pool takes its count from OMP_NUM_THREADS when it
# starts; one deliverable's noise follows that count, so both sides run
# with the same. wine's console writes CR LF line ends.
for threads in 1 3; do
    OMP_NUM_THREADS=$threads ORV_PLUGIN_DIR="$native/plugins" "$native/tools/orv-hashes" \
        >"$win64/hashes-native-$threads.txt"
    OMP_NUM_THREADS=$threads ORV_PLUGIN_DIR="$win64/plugins" \
        "$root/tools/wine-run.sh" "$wine_prefix" "$win64/tools/orv-hashes.exe" | tr -d '\r' \
        >"$win64/hashes-win64-$threads.txt"
    tools/compare-hashes.sh "$win64/hashes-native-$threads.txt" "$win64/hashes-win64-$threads.txt"
done
# The DLLs' vector clones are chosen by the processor: their baseline and
# AVX2 forms must give the same bytes as well.
for level in baseline avx2; do
    ORV_VECTOR_LEVEL=$level OMP_NUM_THREADS=3 ORV_PLUGIN_DIR="$win64/plugins" \
        "$root/tools/wine-run.sh" "$wine_prefix" "$win64/tools/orv-hashes.exe" | tr -d '\r' \
        >"$win64/hashes-win64-$level.txt"
    tools/compare-hashes.sh "$win64/hashes-native-3.txt" "$win64/hashes-win64-$level.txt"
done
stage_done "hash comparison"
times >"$times_file"
echo "== Windows forms: $(($(date +%s) - total_start)) s elapsed in all, $(children_cpu) s processor"
