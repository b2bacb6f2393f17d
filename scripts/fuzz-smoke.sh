#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with ASan and UBSan) in build-fuzz and runs each for a
# few seconds (FUZZ_SECONDS, default 5) from its seeds in tests/fuzz/corpus/<target>/. New
# inputs go to a scratch folder; the committed seeds are only read. A crash, a sanitizer
# report, a failed check, a leak or an input that runs too long fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh clang
jobs=${KV_JOBS:-$(nproc)}
seconds=${FUZZ_SECONDS:-5}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_FUZZ=ON -DKV_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers

# The symbolizer that belongs to this clang, wherever its version keeps it.
symbolizer=$(clang -print-prog-name=llvm-symbolizer)
command -v "$symbolizer" >/dev/null 2>&1 && export ASAN_SYMBOLIZER_PATH=$(command -v "$symbolizer")
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
for target in fuzz_protocol fuzz_firmware fuzz_state fuzz_z180 fuzz_phonemix; do
  mkdir -p "$work/$target"
  log="$work/$target.log"
  if build-fuzz/bin/$target -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/$target-" "$work/$target" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ok, ${runs:-?} inputs in ${seconds} s"
    passed=$((passed + 1))
  else
    echo "$target: FAILED"
    tail -n 60 "$log"
    for artifact in "$work/$target-"*; do
      [ -e "$artifact" ] && echo "input that failed ($(basename "$artifact")):" && od -A x -t x1z -N 320 "$artifact"
    done
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
