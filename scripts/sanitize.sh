#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and leak detection and runs
# the whole test suite; any sanitizer report fails the run. Reports go to files as well as
# failing the process that made them, so that one made by a program a test runs as a child
# (kv_live, kv_mkimage) fails the run even when that test does not look at the child's exit.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${KV_JOBS:-$(nproc)}
reports="$PWD/build-sanitize/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:log_path=$reports/asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:abort_on_error=1:log_path=$reports/ubsan
export LSAN_OPTIONS=log_path=$reports/lsan
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BENCH=OFF >/dev/null
cmake --build build-sanitize -j"$jobs"
status=0
ctest --test-dir build-sanitize --output-on-failure -j"$jobs" || status=1
if [ -n "$(ls -A "$reports")" ]; then
  echo "sanitizer reports:"
  for f in "$reports"/*; do
    echo "--- $f"
    cat "$f"
  done
  status=1
fi
exit $status
