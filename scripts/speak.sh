#!/usr/bin/env bash
# Builds only what speaking needs (kv_live, kv_speak, the demo firmware; no tests, no
# benchmarks) into build-speak/ and lets the demo firmware say "hello world" into speech.wav.
# Arguments go on to kv_speak after these defaults; a later --send or -o replaces the default
# one. The build's own output goes to build-speak/build.log and is shown only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh speak
build=build-speak
mkdir -p "$build"
log=$build/build.log
start=$SECONDS
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_TESTS=OFF -DKV_BENCH=OFF &&
       cmake --build "$build" -j"${KV_JOBS:-$(nproc)}" --target kv_speak kv_live firmware_demo; } >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  echo "speak.sh: the build failed; its whole output is in $log" >&2
  exit 1
fi
echo "speak.sh: built kv_live, kv_speak and the demo firmware in $build/ ($((SECONDS - start)) s)"
exec "$build/bin/kv_speak" --send "hello world" -o speech.wav "$@"
