#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/.

The targets other than fuzz_protocol read their input with libFuzzer's FuzzedDataProvider,
which takes byte strings from the front of the input and integers from the back, so a seed is
built as the front part followed by the back part reversed. Run it again after changing how a
target reads its input; the seeds are committed, so the fuzz scripts do not need it.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


class Seed:
    """An input for FuzzedDataProvider: front bytes in order, integers in the order consumed."""

    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()

    def data(self, b):
        self.front += bytes(b)
        return self

    def string(self, s):
        # ConsumeRandomLengthString: a backslash is doubled, a lone one ends the string.
        self.front += s.replace('\\', '\\\\').encode('latin-1') + b'\\\x00'
        return self

    def in_range(self, lo, hi, v):
        span, raw, nbytes = hi - lo, v - lo, 0
        while span >> (8 * nbytes):
            nbytes += 1
        for k in reversed(range(nbytes)):  # most significant byte is taken first
            self.back.append((raw >> (8 * k)) & 0xFF)
        return self

    def u8(self, v):
        return self.in_range(0, 255, v)

    def u16(self, v):
        return self.in_range(0, 0xFFFF, v)

    def i16(self, v):
        return self.in_range(-0x8000, 0x7FFF, v)

    def i32(self, v):
        return self.in_range(-2**31, 2**31 - 1, v)

    def bool(self, v):
        return self.u8(1 if v else 0)

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, name, content):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(content if isinstance(content, bytes) else content.encode('latin-1'))


# --- fuzz_protocol: standard input text --------------------------------------------------------

write('fuzz_protocol', 'run_and_speak', 'R 1000\nB 200\nR 0x2000\nB 0\nR\nA 1\nR 3000\nA 0\nR 500\n')
write('fuzz_protocol', 'live_serial', 'LIVE\nR 100\nS 41424344\nU 55\nR 12000\nA 1\nR 6000\nD\nS 1306\nR 9000\nU 11\nR 4000\nD\n')
write('fuzz_protocol', 'odd_arguments', 'B5000\nRx\nS 414\nS 41 42\nU\nU -\nA 99999999999999\nLIVEX\nL\n\nr 5\nD\nQ\nR 100\n')
write('fuzz_protocol', 'long_line', 'S ' + '06' * 35000 + 'R 10\nD\nR 1')
write('fuzz_protocol', 'keys', 'R 12000\nR 12000\nR 12000\nB 5000\nR 100\n')

# --- fuzz_firmware: flags, pattern, search length, image bytes ---------------------------------

SITES = [
    [0xF6, 0x40, 0xD3, 0xC0],
    [0xF6, 0xE0, 0xD3, 0xC4, 0xCD, 0x00, 0x00, 0x3E, 0xC0, 0xD3, 0xC0],
    [0x2A, 0x17, 0xD6, 0x7E, 0x23, 0x22, 0x17, 0xD6],
    [0x21, 0x00, 0x00, 0x7E, 0xB7, 0x20, 0x06, 0x76, 0xCD],
    [0xDB, 0x40, 0xD3, 0x20, 0xE6, 0x7F, 0x20, 0xF8],
]
SITE4_ALT = [0x21, 0x00, 0x00, 0x7E, 0xB7, 0x20, 0x09, 0x3A, 0x00, 0x00, 0x76, 0xCD]
# A loop that writes the speech chip and the flash window control: out (0xC1),a / inc a /
# out (0xE0),a / jr loop.
LOOP = [0xD3, 0xC1, 0x3C, 0xD3, 0xE0, 0x18, 0xF9]


def firmware_seed(flags, pattern, search, image):
    s = Seed().u8(flags).string(pattern).in_range(0, 0x40000, search)
    return s.data(image).bytes()


def joined(parts):
    out = []
    for p in parts:
        out += p + [0x00]
    return out


write('fuzz_firmware', 'accepted', firmware_seed(0x03 | (3 << 2), 'F6 40 D3 C0', 0x40000, LOOP))
write('fuzz_firmware', 'site_twice', firmware_seed(0x03, '21 ?? ?? 7E', 0x1000, LOOP + SITES[0]))
write('fuzz_firmware', 'second_form', firmware_seed(0x01 | (1 << 2), 'F6E0D3C4 CD????', 0x40000,
                                                    LOOP + joined(SITES[:3] + [SITE4_ALT] + SITES[4:])))
write('fuzz_firmware', 'short_file', firmware_seed(0x00, '\t?? 4', 100, [0xFF] * 64 + LOOP))
write('fuzz_firmware', 'odd_pattern', firmware_seed(0x02, ' 7 ?x G1 -1 0x', 20, LOOP * 3))
# The sites at the very end of the ROM, the last one ending on its last byte, and bytes beyond.
write('fuzz_firmware', 'at_rom_end', firmware_seed(0x02 | 0x20 | 0x40 | (1 << 2), 'E6 7F 20 F8', 0x40000, LOOP))

# --- fuzz_state: size selector, offset, contents -------------------------------------------------

TEXT = b'The device keeps its RAM and flash here. '
for name, select, offset in [('ram_bank0', 0, 0), ('bank0_clock', 1, 0), ('whole_chip', 2, 0),
                             ('whole_chip_clock', 3, 0), ('one_over', 4 | 1, 1), ('one_short', 4 | 2, -1),
                             ('clock_short', 4 | 1, -1), ('tiny', 12, 100)]:
    write('fuzz_state', name, Seed().u8(select).i16(offset).data(TEXT * 3).bytes())
write('fuzz_state', 'own_size', Seed().u8(8).i16(0).data(TEXT).bytes())

# --- fuzz_z180: flags, answer tables, code, script ---------------------------------------------


def z180_seed(flags, code, script, io=None, ack=None, rx=None):
    s = Seed().u8(flags)
    s.data(io or [0x00, 0xFF, 0x55, 0xAA] * 4)
    s.data(ack or [0xFF] * 8)
    s.data(rx or [0x41, 0x01, 0x42, 0x03] * 4)
    s.in_range(0, 4096, len(code)).data(code)
    for op in script:
        kind = op[0]
        if kind == 'line':
            s.u8(0 | (op[1] << 3) | (op[2] << 5))
        elif kind == 'badline':
            s.u8(0x80 | (op[2] << 5)).u8(op[1] & 0xFF)
        elif kind == 'step':
            s.u8(2).u8(op[1] - 1)
        elif kind == 'run':
            s.u8(5).in_range(0, 3000, op[1])
        elif kind == 'reset':
            s.u8(6)
        elif kind == 'poke':
            s.u8(7).u16(op[1]).u8(op[2])
    return s.bytes()


def out0(reg, value):
    return ([0xAF] if value == 0 else [0x3E, value]) + [0xED, 0x39, reg]


# Timers, serial channel 0, burst DMA, interrupts in mode 2, a block move, an indexed bit
# instruction, an undefined one (trap), HALT and SLP.
busy = [0x31, 0x00, 0x00, 0x3E, 0x01, 0xED, 0x47, 0xED, 0x5E]
busy += out0(0x0E, 3) + out0(0x0F, 0) + out0(0x10, 0x11)
busy += out0(0x02, 0) + out0(0x00, 0x64) + out0(0x04, 0x09)
busy += out0(0x26, 0x10) + out0(0x27, 0) + out0(0x31, 0x02) + out0(0x30, 0x40)
busy += out0(0x34, 0x07) + [0xFB]
loop = len(busy)
busy += [0x21, 0x00, 0x10, 0x11, 0x00, 0x20, 0x01, 0x40, 0x00, 0xED, 0xB0]
busy += [0xDD, 0x21, 0x00, 0x30, 0xDD, 0xCB, 0x05, 0x06, 0xD3, 0xF1, 0x76, 0xED, 0x76]
busy += [0xFD, 0xCB, 0x02, 0x07]
busy += [0x18, (loop - (len(busy) + 2)) & 0xFF]
SCRIPT = [('step', 200), ('line', 1, 1), ('step', 50), ('line', 2, 1), ('run', 2500), ('line', 3, 1),
          ('step', 20), ('line', 3, 0), ('line', 0, 1), ('run', 1000), ('badline', -1, 1),
          ('badline', 9, 1), ('poke', 0x0040, 0x76), ('step', 256), ('reset',), ('step', 100)]
write('fuzz_z180', 'busy_all_callbacks', z180_seed(0x7F, busy, SCRIPT))
write('fuzz_z180', 'busy_no_callbacks', z180_seed(0x00, busy, SCRIPT))
# INT0 in mode 0 with a CALL on the data bus, then in mode 1.
mode0 = [0x31, 0x00, 0x00, 0xED, 0x46] + out0(0x34, 0x01) + [0xFB, 0x00, 0x00, 0x18, 0xFC]
write('fuzz_z180', 'int0_mode0', z180_seed(0x23, mode0, [('step', 10), ('line', 0, 1), ('step', 30),
                                                        ('poke', 4, 0x56), ('reset',), ('step', 40)],
                                          ack=[0xCD, 0x00, 0x02, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE]))
# Every opcode once, prefixes included.
write('fuzz_z180', 'all_opcodes', z180_seed(0x3F, list(range(256)), [('step', 256)] * 8))

# --- fuzz_phonemix: tuning, table, rate, script ------------------------------------------------

VALUES = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 15.0, 16.0, 63.0, 64.0, 65.0, 255.0, 1e-300, -1e-300, 1e6, 1e9]
# Field numbers (doubles) in the parameter block.
F = {'xck_hz': 0, 'pitch_clocks': 2, 'lfsr_bits': 66, 'noise_clock_step': 67, 'noise_filter_mode': 68,
     'oversample': 85, 'glottal_taps': 99, 'lookahead_time': 164, 'burst_codes': 169}


class Script(Seed):
    def awkward_int(self, v):
        return self.in_range(0, 3, 2).in_range(-10, 300, v)

    def awkward_pick(self, v):
        return self.in_range(0, 3, 0).in_range(0, 23, VALUES.index(v))

    def write(self, reg, value):
        return self.in_range(0, 9, 0).bool(True).in_range(0, 4, reg).bool(True).u8(value)

    def write_any(self, reg, value):
        return self.in_range(0, 9, 1).bool(False).i32(reg).bool(False).i32(value)

    def xck(self, hz):
        return self.in_range(0, 9, 3).bool(False).awkward_pick(hz)

    def run(self, n, until=False, split=100):
        self.in_range(0, 9, 4).bool(until).in_range(-4, 1 << 15, n)
        return self if until else self.u8(split)  # where the second instance splits the run

    def skip(self, seconds):
        return self.in_range(0, 9, 6).bool(False).awkward_int(seconds)

    def state(self, n):
        return self.in_range(0, 9, 7).in_range(-3, 100, n)

    def query(self, reg, snap):
        return self.in_range(0, 9, 8).in_range(-3, 8, reg).i32(snap)

    def decimate(self, n, ntaps, factor, phase):
        self.in_range(0, 9, 9).in_range(-2, 3000, n)
        for k in range(max(n, 0)):
            self.back += struct.pack('>Q', (k * 0x9E3779B97F4A7C15) & (2**64 - 1))[::-1]
        return self.in_range(0, 2, 0).in_range(1, 400, ntaps).in_range(1, 64, factor).in_range(-200, 3200, phase)


def speech(s):
    s.write(4, 0xE8).write(2, 0x80).write(0, 0x40).write(3, 0x7F).write(0, 0x05)
    s.run(2000).run(4000, until=True).write(0, 0x1A).run(3000, until=True).write(1, 0x90)
    s.write(0, 0x24).skip(1).state(35).query(3, 1).run(500).write_any(7, 0x1F3).write_any(-2, 0xC5)
    s.run(1500, until=True).write(3, 0xF7).run(300).xck(1e6).run(200).decimate(24, 9, 4, -3)
    return s


def tuned(changes, rate_pick=0):
    s = Script().u8(0).in_range(0, 12, len(changes))
    for field, v in changes:
        s.in_range(0, 177, F[field]).awkward_int(v)
    return speech(s.in_range(0, 8, rate_pick))


write('fuzz_phonemix', 'defaults', tuned([]).bytes())
write('fuzz_phonemix', 'edges', tuned([('oversample', 1), ('lfsr_bits', 63), ('glottal_taps', 64),
                                       ('noise_filter_mode', 1), ('noise_clock_step', 3)], rate_pick=2).bytes())
write('fuzz_phonemix', 'short_registers', tuned([('lfsr_bits', 2), ('pitch_clocks', 1), ('glottal_taps', 0),
                                                 ('noise_filter_mode', 5), ('lookahead_time', 0)]).bytes())
write('fuzz_phonemix', 'refused', tuned([('oversample', 0)]).bytes())
