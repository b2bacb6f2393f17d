#!/usr/bin/env bash
# Long runs that check memory stays flat: kv_live on the busy firmware (soak.s) for an hour of
# emulated time with serial traffic both ways and a phoneme every second, and phonemix rendering
# an hour of speech, side by side. SOAK_SECONDS changes the length (default 3600); the build
# goes to build-soak. Prints each run's figures; fails if either run fails its checks.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/deps.sh
seconds=${SOAK_SECONDS:-3600}
jobs=${KV_JOBS:-8}
cmake -S . -B build-soak -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF -DKV_BENCH=ON >/dev/null
cmake --build build-soak -j"$jobs" --target soak_device soak_speech
bin=build-soak/bin
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
status=0
"$bin/soak_device" "$bin/kv_live" build-soak/firmware/soak.img "$seconds" >"$log/device" 2>&1 &
device=$!
"$bin/soak_speech" "$seconds" >"$log/speech" 2>&1 || status=1
wait "$device" || status=1
cat "$log/device" "$log/speech"
exit $status
