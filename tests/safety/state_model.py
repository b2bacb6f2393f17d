"""State files as the device reads them, and what one run of the round-trip test firmware
(fw/roundtrip.s) does to one: the expectations of the round-trip and SIGKILL checks."""

import random
import subprocess

RAM = 0x40000
FLASH = 0x200000
TRAILER = 64
# The firmware's stack (its return addresses) lies here; its contents are not predicted.
STACK = range(0x7F0, 0x800)


def make_state(seed, counter, flash_bytes=FLASH, trailer=False):
    """Random RAM and flash with the run counter set, optionally a clock record."""
    r = random.Random(seed)
    s = bytearray(r.randbytes(RAM + flash_bytes))
    s[0] = counter
    if trailer:
        s += b"KVCLOCK1" + r.randbytes(TRAILER - 8)
    return bytes(s)


def after_run(state):
    """The state file one run of the round-trip firmware saves, from the one it started
    from. A 512 KB flash image grows to the whole chip, erased past its end."""
    s = bytearray(state)
    trailer = b""
    if len(s) in (RAM + 0x80000 + TRAILER, RAM + FLASH + TRAILER):
        trailer = bytes(s[-TRAILER:])
        del s[-TRAILER:]
    s += b"\xff" * (RAM + FLASH - len(s))
    c = (s[0] + 1) & 0xFF
    s[0] = c
    for i in range(256):
        s[0x100 + i] = (c + i) & 0xFF
    s[0x3FFFF] = c
    s[0x3F000] = ~c & 0xFF

    def program(offset, value):
        s[RAM + offset] &= value

    program(0x001000 + c, c)
    program(0x082000 + c, c | 0xA0)
    s[RAM + 0x100000:RAM + 0x110000] = b"\xff" * 0x10000
    program(0x103000, c)
    program(0x103001, c ^ 0x5A)
    program(0x184000 + c, c | 0x30)
    return bytes(s) + trailer


def differences(got, want):
    """Offsets where two state files differ, the firmware's stack aside."""
    if len(got) != len(want):
        return ["size %d, expected %d" % (len(got), len(want))]
    out = []
    for i, (a, b) in enumerate(zip(got, want)):
        if a != b and i not in STACK:
            out.append("0x%06X: %02X, expected %02X" % (i, a, b))
            if len(out) == 5:
                break
    return out


def speak(kv_speak, firmware, state_in, state_out):
    return subprocess.run([kv_speak, "--rom", firmware, "--state-in", state_in,
                           "--state-out", state_out, "-o", "/dev/null"],
                          capture_output=True, text=True)
