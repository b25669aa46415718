#!/usr/bin/env bash
# Installs what is missing, builds every plug-in, the tools and the
# benchmarks into build/, and renders one PNG per plug-in into build/renders.
set -euo pipefail
cd "$(dirname "$0")"
tools/setup-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
tools/render_all.sh build build/renders
