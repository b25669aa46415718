#!/usr/bin/env bash
# Builds and tests every target of the pack. With no arguments it runs all
# stages; name stages to run only those:
#   native    plain build, every test
#   sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build, every test
#   tsan      ThreadSanitizer build: the worker pool's tests, the concurrency
#             and race tests
#   i386      32-bit x86 Linux build, every test under qemu-i386, output hashes
#   windows   mingw-w64 DLLs (i686 and x86-64), export/import check, tests
#             under wine64, output hashes
#   fuzz      every deliverable's fuzzer for a short bounded time
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(native sanitize tsan i386 windows fuzz)

host_build() {
    local dir=$1 sanitize=$2
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DORV_SANITIZE="$sanitize" -DORV_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

summary=()
for stage in "${stages[@]}"; do
    echo "== stage $stage"
    start=$SECONDS
    case $stage in
        native)   host_build build OFF ;;
        sanitize) host_build build-san ON ;;
        tsan)     tools/test-tsan.sh build-tsan ;;
        i386)     tools/test-i386.sh build-i386 build ;;
        windows)  tools/test-windows.sh build ;;
        fuzz)     tools/fuzz.sh 8 ;;
        *) echo "unknown stage: $stage" >&2; exit 2 ;;
    esac
    summary+=("$stage $((SECONDS - start)) s")
done
echo "== all stages passed"
printf '   %s\n' "${summary[@]}"
