"""The device's memory through a saved state: a run of the round-trip firmware from a state
with a clock record saves what it wrote to RAM and flash (the record copied); the state read
back into a firmware that touches nothing saves the very same bytes; a second run into the same
file continues from the first; a state with a 512 KB flash image comes back as the whole chip.

usage: round_trip.py KV_SPEAK ROUNDTRIP_IMAGE IDLE_IMAGE FOLDER"""

import os
import sys

import state_model as m

kv_speak, rt_img, idle_img, folder = sys.argv[1:5]
os.makedirs(folder, exist_ok=True)
p = lambda name: os.path.join(folder, name)
failures = 0


def check(name, ok, detail=""):
    global failures
    print("      %s %s%s" % ("ok  " if ok else "FAIL", name, (": " + detail) if detail else ""))
    failures += not ok


def read(name):
    with open(p(name), "rb") as f:
        return f.read()


def run(firmware, state_in, state_out):
    r = m.speak(kv_speak, firmware, p(state_in), p(state_out))
    if r.returncode != 0:
        check("kv_speak %s -> %s" % (state_in, state_out), False, r.stderr.strip())
    return r.returncode == 0


s0 = m.make_state(seed=1, counter=0x10, trailer=True)
with open(p("s0"), "wb") as f:
    f.write(s0)

if run(rt_img, "s0", "s1"):
    s1 = read("s1")
    diff = m.differences(s1, m.after_run(s0))
    check("a run saves RAM and all four flash banks as the firmware left them", not diff,
          "; ".join(diff))
    check("the clock record is copied", s1[-64:] == s0[-64:] and len(s1) == 0x240040)
    if run(idle_img, "s1", "s1-again"):
        check("read back and saved again: the same bytes", read("s1-again") == s1)
    with open(p("same"), "wb") as f:
        f.write(s1)
    if run(rt_img, "same", "same"):
        diff = m.differences(read("same"), m.after_run(s1))
        check("a second run into the same file continues from the first", not diff,
              "; ".join(diff))

small = m.make_state(seed=2, counter=0x40, flash_bytes=0x80000)
with open(p("small"), "wb") as f:
    f.write(small)
if run(rt_img, "small", "small-out"):
    diff = m.differences(read("small-out"), m.after_run(small))
    check("a 512 KB flash image comes back as the whole chip", not diff, "; ".join(diff))

leftovers = [n for n in os.listdir(folder) if n.endswith(".tmp")]
check("no temporary file left", not leftovers, " ".join(leftovers))
sys.exit(1 if failures else 0)
