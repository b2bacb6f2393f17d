#!/usr/bin/env bash
# Builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${KV_JOBS:-$(nproc)}"
ctest --test-dir build --output-on-failure -j"${KV_JOBS:-$(nproc)}"
