#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are missing and we are root.
#
#   scripts/deps.sh [speak] [clang] [valgrind] [web]
#
# Without arguments: what the build and the whole test suite need. "speak": only what building
# kv_live, kv_speak and the demo firmware needs. "clang": clang and its fuzzer runtime, found
# through clang itself (whatever its version). "valgrind": valgrind. "web": emscripten, chromium and what
# drives it, for the web page and its browser tests.
set -euo pipefail

speak_only=0
extras=()
for arg in "$@"; do
  case "$arg" in
    speak) speak_only=1 ;;
    *) extras+=("$arg") ;;
  esac
done

missing() {
  local need=()
  command -v cmake >/dev/null 2>&1 || need+=(cmake)
  command -v g++ >/dev/null 2>&1 || need+=(g++)
  command -v z80-unknown-coff-as >/dev/null 2>&1 || need+=(binutils-z80)
  if [ "$speak_only" = 0 ]; then
    [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
    [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
    [ -f /usr/include/SDL2/SDL.h ] || need+=(libsdl2-dev)
    command -v pkg-config >/dev/null 2>&1 || need+=(pkg-config)
    # The Python package is tested with Debian's own interpreter, installed with its pip.
    [ -x /usr/bin/python3 ] || need+=(python3)
    /usr/bin/python3 -c 'import setuptools' >/dev/null 2>&1 || need+=(python3-setuptools)
    /usr/bin/python3 -c 'import wheel' >/dev/null 2>&1 || need+=(python3-wheel)
    /usr/bin/python3 -m pip --version >/dev/null 2>&1 || need+=(python3-pip)
    /usr/bin/python3 -m venv --help >/dev/null 2>&1 || need+=(python3-venv)
    command -v sox >/dev/null 2>&1 || need+=(sox)  # the fault script reads a WAV stream with it
  fi
  for extra in ${extras[@]+"${extras[@]}"}; do
    case "$extra" in
      clang)
        if ! command -v clang++ >/dev/null 2>&1; then
          need+=(clang)
        else
          # The fuzzer runtime lives in clang's own runtime folder, and its package carries
          # clang's major version.
          local major runtime
          major=$(clang -dumpversion | cut -d. -f1)
          runtime=$(clang -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null || true)
          [ -f "$runtime" ] || [ -f "$(clang -print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer-x86_64.a" ] ||
            need+=("libclang-rt-$major-dev")
        fi ;;
      valgrind) command -v valgrind >/dev/null 2>&1 || need+=(valgrind) ;;
      # The web page and its browser tests (chromium driven by selenium from Debian's python3).
      web)
        command -v emcc >/dev/null 2>&1 || need+=(emscripten)
        command -v chromium >/dev/null 2>&1 || need+=(chromium)
        command -v chromedriver >/dev/null 2>&1 || need+=(chromium-driver)
        /usr/bin/python3 -c 'import selenium' >/dev/null 2>&1 || need+=(python3-selenium)
        /usr/bin/python3 -c 'import numpy' >/dev/null 2>&1 || need+=(python3-numpy) ;;
      *) echo "deps.sh: unknown extra $extra" >&2; exit 2 ;;
    esac
  done
  echo "${need[@]+"${need[@]}"}"
}

install() {
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages: $* (run as root, or: sudo apt-get install $*)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "$@" >/dev/null
}

# Twice: clang's fuzzer runtime can only be looked for once clang itself is there.
for _ in 1 2; do
  list=$(missing)
  read -r -a need <<<"$list"
  [ ${#need[@]} -eq 0 ] && exit 0
  install "${need[@]}"
done
