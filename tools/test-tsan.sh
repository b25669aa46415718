#!/usr/bin/env bash
# tools/test-tsan.sh [build-dir]
# Builds the plug-ins and the tests that run threads with ThreadSanitizer
# (default build-tsan/) and runs them: the worker pool's own tests, the
# framework's unit tests, the concurrency test (several host threads with
# their own instances) and the race test (instances made and released while
# other threads work, so that pools stop and start under load), and a
# library's life in the process (unloaded after its instances or with them
# alive, pinned host threads). Any report stops the run and fails it.
# Environment: ORV_JOBS (build jobs, default all processors).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-tsan}
case $build in /*) ;; *) build=$PWD/$build ;; esac
jobs=${ORV_JOBS:-$(nproc)}

# Debug information for the reports' stacks.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TSAN=ON \
    -DORV_BUILD_BENCH=OFF -DORV_BUILD_TOOLS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target orv_plugins parallel_tests framework_unit_tests reliability_tests race_tests \
    library_life_tests live_unload_tests

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export ORV_PLUGIN_DIR=$build/plugins
run() {
    echo "== tsan: $*"
    "$@"
}
run "$build/tests/framework/parallel_tests"
run "$build/tests/framework/framework_unit_tests"
run "$build/tests/reliability/reliability_tests" --gtest_filter='Concurrency.*'
run "$build/tests/reliability/race_tests"
run "$build/tests/framework/library_life_tests"
run "$build/tests/framework/live_unload_tests"
echo "== tsan: no reports"
