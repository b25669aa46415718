#!/usr/bin/env bash
# Builds the fuzzing configuration (clang-14, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs every deliverable's fuzzer for the
# given number of seconds, `jobs` fuzzers at a time, starting from the
# committed seeds in tests/fuzz/corpus/<Source>/ (which are run first,
# as regression inputs). Any crash fails the run; the input that caused it
# is copied next to the seeds so that it is kept as a regression seed.
#   tools/fuzz.sh [seconds-per-deliverable] [jobs] [Source ...]
# (Source: a deliverable's file name in plugins/, mostly its PluginName)
# Environment: ORV_FUZZ_BUILD (build directory, default build-fuzz).
set -uo pipefail
seconds=${1:-8}
jobs=${2:-$(nproc)}
shift $(( $# > 2 ? 2 : $# ))
cd "$(dirname "$0")/.."
root=$PWD
build=${ORV_FUZZ_BUILD:-build-fuzz}
case $build in /*) ;; *) build=$root/$build ;; esac

CC=${CC:-clang-14} CXX=${CXX:-clang++-14} cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORV_FUZZ=ON \
    >/dev/null || exit 1
cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 || { tail -40 "$build/build.log"; exit 1; }

if [ $# -gt 0 ]; then
    names=("$@")
else
    names=()
    for f in "$build"/fuzzers/fuzz_*; do names+=("${f##*/fuzz_}"); done
fi
runs=$build/fuzz-runs
mkdir -p "$runs"

# One deliverable: fresh working corpus (the seeds stay as committed),
# bounded time, final statistics kept in its log.
run_one() {
    local name=$1 dir=$runs/$1
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$root/tests/fuzz/corpus/$name"
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        "$build/fuzzers/fuzz_$name" -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=3072 \
        -print_final_stats=1 -artifact_prefix="$dir/" "$dir/corpus" "$root/tests/fuzz/corpus/$name" \
        >"$dir/log" 2>&1
    local status=$?
    local execs
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
    if [ $status -ne 0 ]; then
        for crash in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
            [ -e "$crash" ] && cp "$crash" "$root/tests/fuzz/corpus/$name/"
        done
        echo "FAIL $name (exit $status, ${execs:-?} executions); input kept in tests/fuzz/corpus/$name/"
        grep -m1 -A25 -E "ERROR|runtime error|deadly signal" "$dir/log"
        return 1
    fi
    echo "ok   $name: ${execs:-?} executions in ${seconds} s"
}

failed=0
running=0
for name in "${names[@]}"; do
    run_one "$name" &
    running=$((running + 1))
    if [ $running -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
done
while [ $running -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
if [ $failed -ne 0 ]; then
    echo "fuzzing found faults"
    exit 1
fi
echo "fuzzing: ${#names[@]} deliverables, no fault found"
