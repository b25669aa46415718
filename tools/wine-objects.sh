#!/usr/bin/env bash
# What a frame costs the wine server: runs orv-frames.exe (the x86-64
# Windows build) over N and M frames of each named deliverable under a
# wineserver with request tracing, and prints the requests each run made:
# synchronisation objects created or opened, threads, waits, all requests.
# The runs differ only in their frame count, so equal lines mean no kernel
# object and no server request per frame.
#   tools/wine-objects.sh [WIN64_BUILD] [N] [M] [deliverable...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build-win64}" && pwd)
short=${2:-10}
long=${3:-30}
shift $(($# < 3 ? $# : 3))
plugins=("$@")
[ ${#plugins[@]} -eq 0 ] && plugins=(OrvEchoLoop1 OrvChronoSlip2 OrvSplitFold2 OrvSpeckle1 OrvBandLines1 OrvTubeNoise1)
export WINEPREFIX=$build/wine-prefix DISPLAY= ORV_PLUGIN_DIR=$build/plugins WINEDEBUG=-all
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
trace=$(mktemp)
segment=$(mktemp)
trap 'rm -f "$trace" "$segment"; "$server" -k 2>/dev/null || true' EXIT
tools/wine-run.sh "$WINEPREFIX" cmd /c exit >/dev/null 2>&1 || true
"$server" -k 2>/dev/null || true
sleep 1
"$server" -f -d1 -p 60 2>"$trace" &
sleep 1
"$wine" "$build/tools/orv-frames.exe" OrvPassThrough --frames 2 --size 64x48  # the prefix's own start-up
sleep 2
count() { grep -acE "^[0-9a-f]{4}: ($1)\(" "$segment" || true; }
for plugin in "${plugins[@]}"; do
    line=$plugin
    for frames in "$short" "$long"; do
        start=$(stat -c %s "$trace")
        "$wine" "$build/tools/orv-frames.exe" "$plugin" --frames "$frames" --size 640x480 >/dev/null
        sleep 1
        tail -c +$((start + 1)) "$trace" >"$segment"
        line+=" | $frames frames: objects $(count 'create_(event|semaphore|mutex|keyed_event|timer)|open_(event|semaphore|mutex)')"
        line+=", threads $(count new_thread), waits $(count select), requests $(count '[a-z_]+')"
    done
    echo "$line"
done
