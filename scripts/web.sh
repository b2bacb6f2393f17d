#!/usr/bin/env bash
# Builds the web page in build-web/: the device (machine, demo firmware, speech model) compiled
# to WebAssembly with emscripten, the page, its scripts and the demo image. Nothing is fetched;
# serve it with: python3 -m http.server -d build-web
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh web
jobs=${KV_JOBS:-$(nproc)}
# The demo image comes from the native build (its assembler and image tool run on this machine).
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs" --target firmware_demo >/dev/null
# Debian's emscripten runs on whatever node is first on PATH and finds its modules through NODE_PATH.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emcmake cmake -S web -B build-web/cmake -DCMAKE_BUILD_TYPE=Release \
  -DKV_DEMO_IMAGE="$PWD/build/firmware/demo.img" >/dev/null
cmake --build build-web/cmake -j"$jobs"
echo "web page in build-web/: python3 -m http.server -d build-web"
