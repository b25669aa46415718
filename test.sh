#!/usr/bin/env bash
# Builds the pack twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
for variant in build:OFF build-san:ON; do
    dir=${variant%%:*}
    sanitize=${variant##*:}
    echo "== $dir (sanitizers $sanitize)"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DORV_SANITIZE="$sanitize" -DORV_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" -j "$jobs"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
