#!/usr/bin/env bash
# Builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"${KV_JOBS:-$(nproc)}"
# The web page for its browser tests, which skip where emscripten or chromium is missing.
[ "$(id -u)" = 0 ] && bash scripts/deps.sh web
command -v emcc >/dev/null 2>&1 && bash scripts/web.sh >/dev/null
ctest --test-dir build --output-on-failure -j"${KV_JOBS:-$(nproc)}"
