#!/usr/bin/env bash
# Builds the pack with its benchmarks and times every deliverable
# single-threaded beside the libraries of another build (an earlier
# version), in interleaved rounds in one process; writes
# bench/percore-results.md.
#   bench/percore.sh OTHER_PLUGIN_DIR [build dir] [orv-percore options...]
# Options (see bench/orv_percore.cpp): --filter NAME[,NAME], --codes 3,14,
# --depths 32,24, --frames N, --rounds R.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
  echo "usage: $0 OTHER_PLUGIN_DIR [build dir] [options...]" >&2
  exit 2
fi
other=$(cd "$1" && pwd)
shift
build=${1:-$root/build-bench}
[ $# -gt 0 ] && shift
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target orv-percore
exec "$build/bench/orv-percore" --dirs "before=$other,after=$build/plugins" --markdown "$root/bench/percore-results.md" "$@"
