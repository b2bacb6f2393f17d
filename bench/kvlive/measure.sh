#!/usr/bin/env bash
# Measures kv_live on the busy benchmark firmware (bench/kvlive/busy.s):
#   - wall-clock speed of a B run: emulated clocks per second, as a multiple of the device's
#     6.144 MHz, and steps per second (best of RUNS runs);
#   - host instructions per emulated step with callgrind, from the difference of two runs of
#     different length, so that start-up and image loading cancel out.
#
#   bench/kvlive/measure.sh [BUILD_DIR] [STEPS]
#
# BUILD_DIR defaults to build-rel, STEPS to 50000000. Build it first (the firmware target comes
# with the benchmarks, so Google Benchmark must be installed):
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel -j8 --target kv_live firmware_bench_busy
# Environment: RUNS (default 3), CG_STEPS (default 1000000; the second callgrind run takes twice
# as many), NO_CALLGRIND=1 to skip the callgrind part.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-rel}
steps=${2:-50000000}
runs=${RUNS:-3}
cg_steps=${CG_STEPS:-1000000}
kv=$build/bin/kv_live
img=$build/firmware/bench_busy.img
[ -x "$kv" ] && [ -f "$img" ] || { echo "build kv_live and firmware_bench_busy in $build first" >&2; exit 1; }

# B n runs whole slices of 10000 clocks until the step total reaches n, so the step count is n
# plus at most one slice (under 600 steps here): negligible against the totals used.
times=""
for _ in $(seq "$runs"); do
  t0=$(date +%s.%N)
  clocks=$(printf 'B %s\nQ\n' "$steps" | "$kv" "$img" | sed -n 's/^OK //p' | tail -1)
  t1=$(date +%s.%N)
  times="$times $(echo "$t1 - $t0" | bc -l)"
done
# On a shared machine one slow run says little: both the best and the median are shown.
sorted=$(printf '%s\n' $times | sort -g)
best=$(printf '%s\n' "$sorted" | head -1)
median=$(printf '%s\n' "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")
printf 'steps          %d\n' "$steps"
printf 'clocks         %d (%.2f clocks/step)\n' "$clocks" "$(echo "$clocks / $steps" | bc -l)"
for kind in best median; do
  t=${!kind}
  printf '%-6s wall    %.3f s (of %d runs): %.1f M clocks/s = %.1f x real time, %.1f M steps/s\n' "$kind" "$t" "$runs" \
    "$(echo "$clocks / $t / 1000000" | bc -l)" "$(echo "$clocks / $t / 6144000" | bc -l)" \
    "$(echo "$steps / $t / 1000000" | bc -l)"
done

if [ "${NO_CALLGRIND:-0}" != 1 ]; then
  command -v valgrind >/dev/null || { echo "valgrind not installed: no instruction count" >&2; exit 0; }
  collected() {
    printf 'B %s\nQ\n' "$1" |
      valgrind --tool=callgrind --callgrind-out-file=/dev/null "$kv" "$img" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
  }
  i1=$(collected "$cg_steps")
  i2=$(collected "$((2 * cg_steps))")
  printf 'instructions   %d for %d steps, %d for %d steps\n' "$i1" "$cg_steps" "$i2" "$((2 * cg_steps))"
  printf 'instr/step     %.1f\n' "$(echo "($i2 - $i1) / $cg_steps" | bc -l)"
fi
