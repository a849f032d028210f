#!/usr/bin/env bash
# Builds what a user runs into build/: trob, its tools, the examples and the man pages. The
# tests, benchmarks and fuzz targets are built by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target programs
