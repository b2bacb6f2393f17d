#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing and we are root.
set -eu
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v z80-unknown-coff-as >/dev/null 2>&1 || need+=(binutils-z80)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
command -v python3 >/dev/null 2>&1 || need+=(python3)
for extra in "$@"; do
  case "$extra" in
    clang) command -v clang++ >/dev/null 2>&1 || need+=(clang); [ -d /usr/lib/llvm-14/lib/clang ] && ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev) ;;
    valgrind) command -v valgrind >/dev/null 2>&1 || need+=(valgrind) ;;
    # The web page and its browser tests (chromium driven by selenium from Debian's python3).
    web) command -v emcc >/dev/null 2>&1 || need+=(emscripten)
         command -v chromium >/dev/null 2>&1 || need+=(chromium)
         command -v chromedriver >/dev/null 2>&1 || need+=(chromium-driver)
         /usr/bin/python3 -c 'import selenium' >/dev/null 2>&1 || need+=(python3-selenium) ;;
  esac
done
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "missing packages: ${need[*]} (run as root, or: sudo apt-get install ${need[*]})" >&2
    exit 1
  fi
fi
