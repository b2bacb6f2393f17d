#!/usr/bin/env bash
# Builds everything and lets the demo firmware say "hello world" into speech.wav. Arguments go
# on to kv_speak after these defaults; a later --send or -o replaces the default one.
set -eu
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
exec build/bin/kv_speak --send "hello world" -o speech.wav "$@"
