#!/usr/bin/env bash
# Host instructions per output sample of phonemix on the benchmark's continuous speech at
# 44100 Hz, with callgrind, from the difference of two runs of different length (start-up and
# the instance's construction cancel out), at FF 0xE8 and FF 0xFF.
#
#   bench/phonemix/measure.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-rel; build phonemix_speak there first. Environment: CG_SAMPLES
# (default 44100; the second run takes twice as many).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-rel}
speak=$build/bin/phonemix_speak
n=${CG_SAMPLES:-44100}
[ -x "$speak" ] || { echo "build phonemix_speak in $build first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind not installed" >&2; exit 1; }
collected() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$speak" "$1" "$2" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
for ff in 0xE8 0xFF; do
  i1=$(collected "$ff" "$n")
  i2=$(collected "$ff" "$((2 * n))")
  printf 'FF %s  instr/sample %.1f  (%d for %d samples, %d for %d)\n' "$ff" \
    "$(echo "($i2 - $i1) / $n" | bc -l)" "$i1" "$n" "$i2" "$((2 * n))"
done
