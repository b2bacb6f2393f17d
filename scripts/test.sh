#!/usr/bin/env bash
# Builds everything (tests and benchmarks included) into build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${KV_JOBS:-$(nproc)}
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TESTS=ON -DKV_BENCH=ON >/dev/null
cmake --build build -j"$jobs"
# The web page for its browser tests, which skip where emscripten or chromium is missing.
if [ "$(id -u)" = 0 ]; then
  bash scripts/deps.sh web
fi
if command -v emcc >/dev/null 2>&1; then
  bash scripts/web.sh >/dev/null
fi
ctest --test-dir build --output-on-failure -j"$jobs"
