#!/usr/bin/env bash
# The user's files are safe from kv_speak: every fault below (a bad input, an output that is
# not a plain file, a signal, SIGKILL during a state save, a full disk) must leave every file
# that was there before byte for byte as it was, and nothing new but what the run was asked to
# write. Then the state round trip: a firmware that programs and erases the flash in all four
# banks and writes RAM, saved with --state-out and read back with --state-in.
#
# usage: faults.sh KV_SPEAK KV_LIVE ROUNDTRIP_IMAGE IDLE_IMAGE
# Prints one line per check and a summary; exits non-zero when any check failed.
set -u
if [ $# -ne 4 ]; then
  echo "usage: $0 KV_SPEAK KV_LIVE ROUNDTRIP_IMAGE IDLE_IMAGE" >&2
  exit 2
fi
abs() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
speak=$(abs "$1") live=$(abs "$2") rt_img=$(abs "$3") idle_img=$(abs "$4")
here=$(cd "$(dirname "$0")" && pwd)
py=$(command -v python3)
work=$(mktemp -d /tmp/kv_faults.XXXXXX)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
faults=0

ok() { passed=$((passed + 1)); echo "ok    $1"; }
bad() { failed=$((failed + 1)); echo "FAIL  $1"; [ -n "${2:-}" ] && printf '      %s\n' "$2"; return 0; }

# A listing of a folder that changes when any file in it is created, removed, changed or has
# its mode or kind changed (named pipes and links included).
snapshot() {
  (cd "$1" && find . -mindepth 1 -printf '%p %y %m %l\n' | sort &&
     find . -type f -print0 | sort -z | xargs -0r sha256sum)
}

# A fresh folder with the user's files in it: an old WAV, an old state, a named pipe, a link.
fixture() {
  local d=$work/$1
  rm -rf "$d"
  mkdir -p "$d/sub"
  head -c 5000 /dev/urandom >"$d/keep.wav"
  head -c $((0x240000)) /dev/urandom >"$d/keep.state"
  printf 'not a firmware' >"$d/bad.img"
  head -c 100 /dev/zero >"$d/bad.state"
  mkfifo "$d/fifo"
  ln -s keep.wav "$d/link.wav"
  ln -s nothing "$d/dangling"
  echo "$d"
}

# run_fault NAME MESSAGE ARGS...: kv_speak must fail with one line on standard error that
# contains MESSAGE, write nothing to standard output, and change nothing in its folder.
run_fault() {
  local name=$1 message=$2
  shift 2
  faults=$((faults + 1))
  local d
  d=$(fixture "f$faults")
  [ -n "${prepare:-}" ] && (cd "$d" && eval "$prepare")
  local before
  before=$(snapshot "$d")
  (cd "$d" && "$@" </dev/null >"$work/out" 2>"$work/err")
  local status=$?
  local err
  err=$(cat "$work/err")
  local lines
  lines=$(wc -l <"$work/err")
  if [ "$status" -eq 0 ]; then
    bad "$name: exit status 0" "$err"
  elif [ "$lines" -ne 1 ] || [ "${err#kv_speak: }" = "$err" ] || [ "${err#*"$message"}" = "$err" ]; then
    bad "$name: expected one line with \"$message\"" "$err"
  elif [ -s "$work/out" ]; then
    bad "$name: wrote to standard output"
  elif [ "$(snapshot "$d")" != "$before" ]; then
    bad "$name: changed the folder" "$(diff <(echo "$before") <(snapshot "$d") | head -5)"
  else
    ok "$name (status $status): $err"
  fi
}

echo "== inputs checked before the output is touched"
run_fault "missing firmware" "cannot open" "$speak" --rom /nonexistent -o keep.wav
run_fault "refused firmware" "is not a device firmware image" "$speak" --rom bad.img -o keep.wav
run_fault "state file of a bad size" "cannot read state" "$speak" --state-in bad.state -o keep.wav
run_fault "missing state file" "cannot read state" "$speak" --state-in none.state -o keep.wav
run_fault "state file a folder" "cannot read state" "$speak" --state-in sub -o keep.wav
run_fault "missing kv_live" "cannot run kv_live" "$speak" --kv-live nowhere/kv_live -o keep.wav
run_fault "unknown option" "unknown option --loud" "$speak" --loud -o keep.wav
run_fault "bad option value" "bad --rate" "$speak" --rate 44.1k -o keep.wav
run_fault "option without its value" "needs a value" "$speak" -o keep.wav --send
run_fault "output in a missing folder" "cannot write nowhere/out.wav" "$speak" -o nowhere/out.wav
run_fault "output a folder" "Is a directory" "$speak" -o sub
run_fault "output a link to nothing" "symbolic link to nothing" "$speak" -o dangling
run_fault "log in a missing folder" "cannot write" "$speak" --log nowhere/log -o keep.wav
run_fault "bad firmware, output standard output" "cannot open" "$speak" --rom /nonexistent -o -
run_fault "state out with kv_live as a process" "needs the machine in this process" \
  "$speak" --kv-live "$live" --state-out keep.state -o keep.wav
run_fault "state out in a missing folder" "cannot write nowhere/s" \
  "$speak" --state-out nowhere/s -o keep.wav
run_fault "state out a folder" "Is a directory" "$speak" --state-out sub -o keep.wav
run_fault "output names the firmware" "is the --rom file" "$speak" --rom bad.img -o bad.img
run_fault "log names the state file" "is the --state-in file" \
  "$speak" --state-in keep.state --log keep.state -o keep.wav
run_fault "two outputs, one file" "name the same file" "$speak" --state-out new.bin -o new.bin
run_fault "write error on a device" "No space left on device" "$speak" -o /dev/full

# A folder the user may not write, with a file in it the user may: the file is not truncated
# in place for want of a temporary file. Root writes anywhere, so root runs this as nobody.
ro_speak() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "$speak" -o keep.wav
  else
    chmod 555 . && "$speak" -o keep.wav
  fi
  local s=$?
  chmod 755 .
  return $s
}
prepare="chmod 666 keep.wav" run_fault "read-only output folder" "Permission denied" ro_speak

echo "== streams: written as they are, never created, seeked or removed"
stream_case() {
  local name=$1
  shift
  faults=$((faults + 1))
  local d
  d=$(fixture "s$faults")
  local before
  before=$(snapshot "$d")
  local got
  got=$(cd "$d" && bash -c "$1" 2>"$work/err")
  local status=$?
  if [ "$status" -ne 0 ]; then
    bad "$name: status $status" "$(cat "$work/err")"
  elif [ "$(snapshot "$d")" != "$before" ]; then
    bad "$name: changed the folder" "$(diff <(echo "$before") <(snapshot "$d") | head -5)"
  elif [ -n "${2:-}" ] && [ "${got#*"$2"}" = "$got" ]; then
    bad "$name: expected \"$2\"" "$got"
  else
    ok "$name"
  fi
}
# sox reads a WAV stream whose header says "as long as it goes" and measures it.
stream_case "-o - into sox" "\"$speak\" --send hi -o - | sox -t wav - -n stat 2>&1 | grep -E '^Length'" \
  "Length (seconds)"
stream_case "-o /dev/stdout into a pipe" \
  "\"$speak\" -o /dev/stdout | od -A d -t x1 -N 8 | head -1; [ -L /dev/stdout ]" "ff ff ff ff"
stream_case "a named pipe" "cat fifo >\"$work/from_fifo\" & \"$speak\" -o fifo && wait && \
  sox \"$work/from_fifo\" -n stat 2>&1 | grep -E '^Length'; [ -p fifo ]" "Length (seconds)"
stream_case "/dev/null" "\"$speak\" -o /dev/null && [ -c /dev/null ]"
# Standard output redirected to a file the shell made: the header gets its true sizes there.
stream_case "/dev/stdout redirected to a file" \
  "\"$speak\" -o /dev/stdout >\"$work/redirected.wav\" && \"$py\" -c 'import wave,os,sys; \
  w=wave.open(sys.argv[1]); print(\"frames\", w.getnframes()*2+44 == os.path.getsize(sys.argv[1]))' \
  \"$work/redirected.wav\"" "frames True"
# A reader that goes away: one line, and the run stops.
faults=$((faults + 1))
d=$(fixture "s$faults")
before=$(snapshot "$d")
(cd "$d" && "$speak" --send "a long text to speak at some length" -o - 2>"$work/err" | head -c 100 >/dev/null)
err=$(cat "$work/err")
if [ "$(wc -l <"$work/err")" -eq 1 ] && [ "${err#*Broken pipe}" != "$err" ] && [ "$(snapshot "$d")" = "$before" ]; then
  ok "reader of -o - gone: $err"
else
  bad "reader of -o - gone" "$err"
fi

echo "== a full disk (ulimit -f, SIGXFSZ ignored)"
full_disk() {
  local name=$1 target=$2 message=$3
  shift 3
  faults=$((faults + 1))
  local d
  d=$(fixture "d$faults")
  local before
  before=$(snapshot "$d")
  (cd "$d" && trap '' XFSZ && ulimit -f 64 && "$@" >/dev/null 2>"$work/err")
  local status=$?
  local err
  err=$(cat "$work/err" | grep -v ' s emulated, ')
  if [ "$status" -eq 0 ] || [ "$(echo "$err" | wc -l)" -ne 1 ] || [ "${err#*"$message"}" = "$err" ]; then
    bad "$name: status $status" "$err"
  elif [ "$(snapshot "$d")" != "$before" ]; then
    bad "$name: changed the folder" "$(diff <(echo "$before") <(snapshot "$d") | head -5)"
  else
    ok "$name: $err"
  fi
}
full_disk "WAV larger than the disk" keep.wav "File too large" \
  "$speak" --send "hello world" -o keep.wav
full_disk "state larger than the disk" keep.state "File too large" \
  "$speak" --state-in keep.state --state-out keep.state -o /dev/null

echo "== SIGINT and SIGTERM: the run stops, its output is finished"
# Starts a long run in its own process group (as a shell's job: Ctrl-C reaches kv_live too),
# waits until the output's temporary file exists, signals the group and checks the status, the
# WAV (whole, with a header that matches its length) and the state.
signal_case() {
  local sig=$1 want=$2 state=$3
  shift 3
  local state_args=()
  [ "$state" = state ] && state_args=(--state-in keep.state --state-out keep.state)
  faults=$((faults + 1))
  local d
  d=$(fixture "k$faults")
  local others
  others=$(cd "$d" && find . -mindepth 1 ! -name keep.wav ! -name keep.state -printf '%p %y\n' | sort;
           sha256sum bad.img bad.state)
  local keep_state
  keep_state=$(sha256sum <"$d/keep.state")
  local text
  text=$(printf 'say this again and again. %.0s' $(seq 200))
  (cd "$d" && exec setsid "$speak" --send "$text" -o keep.wav "${state_args[@]}" "$@" \
      2>"$work/err") &
  local pid=$!
  for _ in $(seq 500); do
    compgen -G "$d/.keep.wav.*.tmp" >/dev/null && break
    sleep 0.01
  done
  sleep 0.2
  kill -s "$sig" -- "-$pid" 2>/dev/null || kill -s "$sig" "$pid"
  wait "$pid"
  local status=$?
  local wav_ok
  wav_ok=$("$py" -c 'import wave,os,sys
w=wave.open(sys.argv[1]); n=w.getnframes()
print("whole" if n > 0 and n*2+44 == os.path.getsize(sys.argv[1]) else "broken")' "$d/keep.wav" 2>&1)
  local size
  size=$(stat -c %s "$d/keep.state")
  local now
  now=$(cd "$d" && find . -mindepth 1 ! -name keep.wav ! -name keep.state -printf '%p %y\n' | sort;
        sha256sum bad.img bad.state)
  local name="SIG$sig ${*:-(in-process)}${state_args[*]:+ with --state-out}"
  if [ "$status" -ne "$want" ]; then
    bad "$name: status $status, expected $want" "$(cat "$work/err")"
  elif [ "$wav_ok" != "whole" ]; then
    bad "$name: WAV $wav_ok"
  elif [ "$size" -ne $((0x240000)) ] || { [ "$state" = nostate ] && [ "$(sha256sum <"$d/keep.state")" != "$keep_state" ]; }; then
    bad "$name: state of $size bytes"
  elif [ "$now" != "$others" ]; then
    bad "$name: changed other files" "$(diff <(echo "$others") <(echo "$now") | head -5)"
  else
    ok "$name: status $status, $("$py" -c 'import wave,sys; w=wave.open(sys.argv[1]); print("%.1f s of WAV" % (w.getnframes()/w.getframerate()))' "$d/keep.wav")"
  fi
}
signal_case INT 130 state
signal_case TERM 143 state
signal_case INT 130 nostate --kv-live "$live"
signal_case TERM 143 nostate --kv-live "$live"

echo "== SIGKILL at random moments during a state save (50 times)"
"$py" "$here/kill_during_save.py" "$speak" "$rt_img" "$work/kill" 50
if [ $? -eq 0 ]; then ok "SIGKILL during a state save: old or new state, whole, every time"; else bad "SIGKILL during a state save"; fi

echo "== the state round trip"
"$py" "$here/round_trip.py" "$speak" "$rt_img" "$idle_img" "$work/rt"
if [ $? -eq 0 ]; then ok "round trip"; else bad "round trip"; fi

echo "== the live mode's saves (--play, SDL's dummy audio driver)"
# The round-trip firmware leaves the same memory however long it runs, so every save of a live
# run from a state must equal the offline run's.
live_dir=$work/live
mkdir -p "$live_dir"
"$py" -c "import sys; sys.path.insert(0, '$here'); import state_model as m
open('$live_dir/old', 'wb').write(m.make_state(seed=4, counter=0x30))"
"$speak" --rom "$rt_img" --state-in "$live_dir/old" --state-out "$live_dir/offline" -o /dev/null 2>/dev/null
export SDL_AUDIODRIVER=dummy
# Waits for a live run, killing it when it has not ended within a minute: a live mode that
# hangs fails its check instead of the whole script.
wait_live() {
  local pid=$1
  (for _ in $(seq 600); do
     kill -0 "$pid" 2>/dev/null || exit 0
     sleep 0.1
   done
   kill -KILL "$pid") >/dev/null 2>&1 &
  local watchdog=$!
  wait "$pid"
  local status=$?
  wait "$watchdog"
  return $status
}
if "$speak" --play --seconds 0.1 -o /dev/null </dev/null 2>&1 | grep -q "not available"; then
  echo "skip  the live mode: this kv_speak was built without SDL2"
else
  cp "$live_dir/old" "$live_dir/s"
  "$speak" --play --rom "$rt_img" --state-in "$live_dir/s" --state-out "$live_dir/s" </dev/null 2>/dev/null &
  wait_live $!
  status=$?
  if [ "$status" -eq 0 ] && cmp -s "$live_dir/s" "$live_dir/offline"; then
    ok "live mode: the state saved at the end"
  else
    bad "live mode: the state saved at the end (status $status)"
  fi
  # Standard input held open by this script (through a named pipe), so that the run goes on
  # until it is signalled.
  mkfifo "$live_dir/input"
  # Killed outright between two periodic saves: the last save is there, whole.
  cp "$live_dir/old" "$live_dir/p"
  "$speak" --play --save-every 0.3 --rom "$rt_img" --state-in "$live_dir/p" \
    --state-out "$live_dir/p" <"$live_dir/input" 2>/dev/null &
  pid=$!
  exec 9>"$live_dir/input"
  # Until the first periodic save has replaced the old state (slow builds start slowly), then
  # a little longer, so that the kill may fall in a later save.
  for _ in $(seq 300); do
    cmp -s "$live_dir/p" "$live_dir/old" || break
    sleep 0.05
  done
  sleep 0.4
  kill -KILL "$pid"
  wait_live "$pid" 2>/dev/null
  exec 9>&-
  if cmp -s "$live_dir/p" "$live_dir/offline"; then
    ok "live mode: SIGKILL after periodic saves leaves the last save, whole"
  else
    bad "live mode: SIGKILL after periodic saves" "$(cmp "$live_dir/p" "$live_dir/offline" 2>&1 | head -1)"
  fi
  # SIGINT: the WAV finished, the state saved, status 130.
  cp "$live_dir/old" "$live_dir/i"
  "$speak" --play --rom "$rt_img" --state-in "$live_dir/i" --state-out "$live_dir/i" \
    -o "$live_dir/i.wav" <"$live_dir/input" 2>/dev/null &
  pid=$!
  exec 9>"$live_dir/input"
  sleep 0.8
  kill -INT "$pid"
  wait_live "$pid"
  status=$?
  exec 9>&-
  wav_ok=$("$py" -c 'import wave,os,sys
w=wave.open(sys.argv[1]); n=w.getnframes()
print("whole" if n > 0 and n*2+44 == os.path.getsize(sys.argv[1]) else "broken")' "$live_dir/i.wav" 2>&1)
  if [ "$status" -eq 130 ] && [ "$wav_ok" = whole ] && cmp -s "$live_dir/i" "$live_dir/offline"; then
    ok "live mode: SIGINT gives status 130, a whole WAV and the state"
  else
    bad "live mode: SIGINT (status $status, WAV $wav_ok)"
  fi
fi

echo "faults: $faults cases; checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
