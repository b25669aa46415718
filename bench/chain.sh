#!/usr/bin/env bash
# Builds orv-chain-bench and times a chain of five deliverables under host
# conditions (idle, render thread pinned, main thread pinned after set-up,
# busy host threads); puts its table into bench/chain-results.md between
# the chain markers, replacing the previous one and leaving the rest of the
# file as it is.
#   bench/chain.sh [build dir] [orv-chain-bench options...]
# Options (see bench/orv_chain_bench.cpp): --frames N, --warmup N,
# --chain NAME,NAME,..., --conditions idle,pinned,mainpinned,half,all,
# --passes default,single, --timeout S.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
[ $# -gt 0 ] && shift
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target orv-chain-bench
bench="$build/bench/orv-chain-bench"
if [ ! -x "$bench" ]; then
  echo "orv-chain-bench was not built" >&2
  exit 1
fi

section=$(mktemp)
trap 'rm -f "$section" "$section.md"' EXIT
uptime
"$bench" --markdown "$section" "$@"
uptime

results="$root/bench/chain-results.md"
touch "$results"
if grep -q '^<!-- chain -->$' "$results" && grep -q '^<!-- /chain -->$' "$results"; then
  awk -v section="$section" '
    $0 == "<!-- chain -->" { print; while ((getline line < section) > 0) print line; skipping = 1; next }
    $0 == "<!-- /chain -->" { skipping = 0 }
    !skipping { print }
  ' "$results" >"$section.md"
else
  { cat "$results"; [ -s "$results" ] && echo; echo '<!-- chain -->'; cat "$section"; echo '<!-- /chain -->'; } >"$section.md"
fi
cat "$section.md" >"$results"
echo "chain section written to $results"
