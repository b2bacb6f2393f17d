#!/usr/bin/env bash
# Figures of the live mode (kv_speak --play), from scripted runs with SDL's dummy audio driver:
#   latency   key press to first audible sample, for 20 chord presses in the chord mode
#             (timed from the moment the chord is complete), each in silence; typed text is
#             spoken a word at a time, once the word has ended, so a typed key is no such figure;
#   underruns 60 s of continuous speech from a pipe while `make -j2` rebuilds the project,
#             kv_speak and the build sharing two cores (taskset).
# At 48 kHz the device's buffer is 240 samples, exactly the 5 ms the dummy driver waits between
# buffers (it counts in whole milliseconds), so the dummy device keeps the wall clock's pace.
# The figures are kv_speak's statistics line. Needs tmux (the terminal the keys are typed into)
# and taskset (util-linux). Usage: measure.sh [latency|underruns|all] [BUILD]
# (BUILD: a build folder holding bin/kv_speak, default build/). KV_PLAY_ARGS adds options to
# kv_speak's, e.g. KV_PLAY_ARGS="--play-ahead 20".
set -eu
cd "$(dirname "$0")/../.."
what=${1:-all}
build=${2:-build}
speak=$PWD/$build/bin/kv_speak
work=$(mktemp -d)
trap 'tmux kill-session -t kvlive-measure 2>/dev/null || true; rm -rf "$work"' EXIT

# Presses `keys` (tmux key names) one at a time, 2 s apart, in a kv_speak --play session on
# a tmux terminal; after `setup` keys first. Prints the statistics line.
presses() {
  local setup=$1; shift
  tmux new-session -d -s kvlive-measure -x 100 -y 30 \
    "SDL_AUDIODRIVER=dummy $speak --play --rate 48000 ${KV_PLAY_ARGS:-} 2>$work/stats"
  sleep 3  # the greeting
  [ -n "$setup" ] && tmux send-keys -t kvlive-measure "$setup" && sleep 0.5
  for k in "$@"; do
    tmux send-keys -t kvlive-measure "$k"
    sleep 2
  done
  tmux send-keys -t kvlive-measure Escape
  while tmux has-session -t kvlive-measure 2>/dev/null; do sleep 0.2; done
  grep 'presses' "$work/stats"
}

if [ "$what" = latency ] || [ "$what" = all ]; then
  echo "chords (F, D, S, A, ..., 20 presses):"
  presses Tab f d s a j k l fd sa jk ls fs dj ak fl f d s a j
fi

if [ "$what" = underruns ] || [ "$what" = all ]; then
  # About 70 s of speech.
  for i in $(seq 1 8); do
    echo "the quick brown fox jumps over the lazy dog number $i"
  done >"$work/text"
  cmake -S . -B "$work/load" -G "Unix Makefiles" -DKV_TESTS=OFF -DKV_BENCH=OFF >/dev/null
  ( while [ ! -e "$work/stop" ]; do
      make -s -C "$work/load" clean >/dev/null 2>&1
      taskset -c 0,1 make -s -j2 -C "$work/load" >/dev/null 2>&1 || true
    done ) &
  load=$!
  sleep 5
  start=$(date +%s.%N)
  SDL_AUDIODRIVER=dummy taskset -c 0,1 "$speak" --play --rate 48000 ${KV_PLAY_ARGS:-} <"$work/text" >/dev/null 2>"$work/stats" || true
  end=$(date +%s.%N)
  touch "$work/stop"  # the build loop ends after the build under way
  wait $load || true
  echo "continuous speech with make -j2 on the same two cores (wall $(awk "BEGIN{print $end - $start}") s):"
  grep underruns "$work/stats"
fi
