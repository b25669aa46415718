#!/usr/bin/env bash
# Builds the pack with its benchmark and times every deliverable at the
# default thread count, at 1 and at 2 threads; writes bench/results.md.
#   bench/run.sh [build dir] [orv_bench options...]
# Options (see bench/orv_bench.cpp): --filter NAME[,NAME], --frames N, --warmup N,
# --threads default,1,2, --markdown FILE.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
[ $# -gt 0 ] && shift
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target orv_bench
if [ ! -x "$build/bench/orv_bench" ]; then
  echo "orv_bench was not built" >&2
  exit 1
fi
exec "$build/bench/orv_bench" --markdown "$root/bench/results.md" "$@"
