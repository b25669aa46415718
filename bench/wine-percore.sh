#!/usr/bin/env bash
# The Windows x86-64 DLLs under wine64 against the native Linux libraries,
# deliverable by deliverable, single-threaded: orv-percore native and as a
# Windows program under wine, alternating per deliverable and round so
# that a busy spell of a shared machine falls on both alike. Writes
# bench/wine-results.md.
#   bench/wine-percore.sh [native build dir] [win64 build dir] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${1:-$root/build-bench}
win64=${2:-$root/build-bench-win64}
rounds=${3:-3}
cd "$root"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_BENCH=ON >/dev/null
cmake --build "$native" -j "${JOBS:-$(nproc)}" --target orv-percore
cmake -S . -B "$win64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCH=ON >/dev/null
cmake --build "$win64" -j "${JOBS:-$(nproc)}" --target orv-percore
prefix=$win64/wine-prefix
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
names=$(cd "$native/plugins" && ls *.so | sed 's/\.so$//' | grep -v '^OrvPassThrough$')
for name in $names; do
    for ((round = 0; round < rounds; round++)); do
        "$native/bench/orv-percore" --dirs "linux=$native/plugins" --filter "$name" --rounds 1 \
            --markdown "$work/linux-$name-$round.md" >/dev/null
        "$root/tools/wine-run.sh" "$prefix" "$win64/bench/orv-percore.exe" --dirs "windows=$win64/plugins" \
            --filter "$name" --rounds 1 --markdown "$work/windows-$name-$round.md" >/dev/null
    done
done
# Per row: medians of the rounds' medians, and their ratio.
python3 - "$work" "$rounds" $names >"$root/bench/wine-results.md" <<'PY'
import statistics, sys
work, rounds, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
def rows(path):
    out = {}
    for line in open(path, encoding="utf-8"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 6 or not cells[1].isdigit():
            continue
        out[(cells[0], cells[1], cells[2])] = float(cells[4].split("/")[0])
    return out
print("| deliverable | code | bits | Linux median ms | wine64 median ms | wine64 / Linux |")
print("|---|---|---|---|---|---|")
ratios = []
for name in names:
    linux = [rows(f"{work}/linux-{name}-{r}.md") for r in range(rounds)]
    windows = [rows(f"{work}/windows-{name}-{r}.md") for r in range(rounds)]
    for key in linux[0]:
        l = statistics.median(run[key] for run in linux)
        w = statistics.median(run[key] for run in windows)
        ratios.append(w / l)
        print(f"| {key[0]} | {key[1]} | {key[2]} | {l:.2f} | {w:.2f} | {w / l:.2f} |")
print()
print(f"Largest ratio {max(ratios):.2f}, geometric mean {statistics.geometric_mean(ratios):.2f}, over {len(ratios)} rows.")
PY
cat "$root/bench/wine-results.md"
