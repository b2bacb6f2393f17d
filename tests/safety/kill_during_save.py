"""SIGKILL while kv_speak saves the device's state over the state it started from: the file
must always hold either the old state or the new one, whole, never a mix or a part.

Each round starts the round-trip firmware with --state-in and --state-out naming the same file,
waits for the save's temporary file to appear and kills the process after a random delay
within the time a save takes (measured first), so the kills fall before, during and just after
the rename.

usage: kill_during_save.py KV_SPEAK ROUNDTRIP_IMAGE FOLDER ROUNDS"""

import hashlib
import os
import random
import signal
import subprocess
import sys
import time

import state_model as m

kv_speak, rt_img, folder, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
os.makedirs(folder, exist_ok=True)
state = os.path.join(folder, "state")
old = m.make_state(seed=3, counter=0x80)
digest = lambda b: hashlib.sha256(b).hexdigest()


def temps():
    return [n for n in os.listdir(folder) if n.startswith(".state.") and n.endswith(".tmp")]


def start():
    with open(state, "wb") as f:
        f.write(old)
    return subprocess.Popen([kv_speak, "--rom", rt_img, "--state-in", state, "--state-out",
                             state, "-o", "/dev/null"], stderr=subprocess.DEVNULL)


def wait_for_temp(proc):
    """Seconds from start until the save's temporary file is there, or None if the run ended
    first."""
    t0 = time.monotonic()
    while proc.poll() is None:
        if temps():
            return time.monotonic() - t0
    return None


# The new state, and how long a save takes from its temporary file to the rename.
durations = []
for _ in range(5):
    proc = start()
    if wait_for_temp(proc) is not None:
        t = time.monotonic()
        while temps() and proc.poll() is None:
            pass
        durations.append(time.monotonic() - t)
    proc.wait()
with open(state, "rb") as f:
    new = f.read()
if not durations or m.differences(new, m.after_run(old)):
    print("      FAIL the uninterrupted run did not save the expected state")
    sys.exit(1)
window = max(sorted(durations)[len(durations) // 2] * 1.5, 0.0005)

rng = random.Random(15)
outcomes = {"old": 0, "new": 0, "torn": 0}
during = 0
strays = 0
for _ in range(rounds):
    proc = start()
    wait_for_temp(proc)
    time.sleep(rng.uniform(0, window))
    during += bool(temps()) and proc.poll() is None
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    with open(state, "rb") as f:
        got = f.read()
    outcomes["old" if got == old else "new" if got == new else "torn"] += 1
    for n in temps():
        strays += 1
        os.unlink(os.path.join(folder, n))

print("      %d kills (%d while the temporary file existed; a save takes about %.1f ms): "
      "%d old state, %d new state, %d neither; %d stray temporary files removed"
      % (rounds, during, window / 1.5 * 1000, outcomes["old"], outcomes["new"],
         outcomes["torn"], strays))
sys.exit(1 if outcomes["torn"] else 0)
