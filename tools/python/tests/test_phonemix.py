"""The Python binding against the real library: buffers cross the boundary intact, the chip
speaks and asks for phonemes, and failures surface as exceptions."""

import math
import os
import struct
import unittest

import phonemix
from support import assert_documented

try:
    import numpy as np
except ImportError:
    np = None


def rms(x):
    return math.sqrt(sum(v * v for v in x) / len(x)) if x else 0.0


def start_vowel(chip, code=0x0F):
    """Standby with request mode 1, filter frequency, out of standby, then one phoneme."""
    chip.write(3, 0x80)
    chip.write(0, 0x40)
    chip.write(4, 0xE9)
    chip.write(3, 0x5F)
    chip.write(0, code)


class Tables(unittest.TestCase):
    def test_default_blocks_arrive_whole(self):
        params = phonemix.default_params()
        self.assertEqual(len(params), phonemix.PARAMS_SIZE)
        self.assertEqual(phonemix.PARAMS_SIZE, 1424)
        xck, frame_clocks = struct.unpack_from("<2d", params, 0)
        self.assertEqual((xck, frame_clocks), (1e6, 4096.0))
        rom = phonemix.default_rom()
        self.assertEqual(len(rom), 576)
        self.assertEqual(list(rom[43 * 9:44 * 9]), [7, 9, 12, 0, 15, 0, 0, 0, 1])


class Speaking(unittest.TestCase):
    def test_standby_is_silent_and_a_vowel_is_not(self):
        with phonemix.Phonemix(16000) as chip:
            self.assertEqual(set(chip.run(800)), {0.0})
            start_vowel(chip)
            self.assertEqual(chip.mode(), 1)
            audio = chip.run(1600)
            self.assertEqual(len(audio), 1600)
            self.assertGreater(rms(audio), 0.01)
            self.assertAlmostEqual(chip.time(), 2400 / 16000, places=6)

    def test_runs_until_the_chip_asks_for_the_next_phoneme(self):
        with phonemix.Phonemix(16000) as chip:
            start_vowel(chip)
            self.assertFalse(chip.request())
            got = chip.run_until_request(16000)
            self.assertLess(len(got), 16000)
            self.assertTrue(chip.request())
            # One frame at rate 0 with the 1 MHz clock: 4096 * 16 / 1e6 s.
            self.assertAlmostEqual(chip.time(), 0.065536, delta=2 / 16000)
            state = chip.state()
            self.assertEqual(len(state), phonemix.STATE_SIZE)
            self.assertEqual(state[12], 1.0)  # done

    def test_registers_read_back(self):
        with phonemix.Phonemix() as chip:
            self.assertEqual(chip.reg(3), 0x80)
            chip.write(4, 0x1E9)  # only the low 8 bits are kept
            self.assertEqual(chip.reg(4), 0xE9)
            self.assertEqual(chip.reg(7), 0)


class SignalFunctions(unittest.TestCase):
    def test_pcm16_clips_and_truncates(self):
        self.assertEqual(list(phonemix.pcm16([2.0, 1.0, 0.99999, -1.0, -3.0, 0.5])),
                         [32767, 32767, 32766, -32767, -32767, 16383])

    def test_split_decimation_matches_one_call(self):
        taps = [0.25, 0.5, 0.25]
        x = [math.sin(i * 0.3) for i in range(40)]
        whole, _, _ = phonemix.fir_decimate(x, taps, 3)
        first, hist, phase = phonemix.fir_decimate(x[:17], taps, 3)
        second, _, _ = phonemix.fir_decimate(x[17:], taps, 3, hist, phase)
        self.assertEqual(list(whole), list(first) + list(second))

    def test_onepole_carries_its_state(self):
        y, state = phonemix.onepole([1.0, 0.0, 0.0], 1.0, 0.0, -0.5)
        self.assertEqual(list(y), [1.0, 0.5, 0.25])
        self.assertEqual(state, (0.0, 0.25))


@unittest.skipIf(np is None, "numpy is not installed")
class Numpy(unittest.TestCase):
    """ndarrays in give ndarrays out, with the same numbers as lists."""

    def test_signal_functions_take_and_give_arrays(self):
        x = [math.sin(i * 0.3) for i in range(40)]
        taps = [0.25, 0.5, 0.25]
        for samples in (np.array(x), np.array(x, dtype=np.float32)[::1], np.array(x)[::-1][::-1]):
            out, hist, phase = phonemix.fir_decimate(samples, np.array(taps), 3)
            ref, ref_hist, ref_phase = phonemix.fir_decimate(x, taps, 3)
            self.assertIsInstance(out, np.ndarray)
            np.testing.assert_allclose(out, list(ref), rtol=1e-6)
            np.testing.assert_allclose(hist, ref_hist, rtol=1e-6)
            self.assertEqual(phase, ref_phase)
        given = np.array([1.0, 0.0, 0.0])
        y, state = phonemix.onepole(given, 1.0, 0.0, -0.5)
        self.assertEqual(list(y), [1.0, 0.5, 0.25])
        self.assertEqual(list(given), [1.0, 0.0, 0.0])  # the input is not filtered in place
        self.assertEqual(state, (0.0, 0.25))
        pcm = phonemix.pcm16(np.array([2.0, 0.5, -1.0]))
        self.assertEqual(pcm.dtype, np.int16)
        self.assertEqual(list(pcm), [32767, 16383, -32767])

    def test_strided_history_is_read_in_order(self):
        hist = np.array([9.0, 1.0, 9.0, 2.0])[1::2]  # [1, 2], not contiguous
        out, _, _ = phonemix.fir_decimate(np.array([3.0]), [1.0, 1.0, 1.0], 1, hist)
        self.assertEqual(list(out), [6.0])

    def test_runs_give_arrays_on_request(self):
        with phonemix.Phonemix(16000) as a, phonemix.Phonemix(16000) as b:
            start_vowel(a)
            start_vowel(b)
            got = a.run(800, numpy=True)
            self.assertIsInstance(got, np.ndarray)
            self.assertEqual(list(got), list(b.run(800)))
            until = a.run_until_request(16000, numpy=True)
            self.assertEqual(list(until), list(b.run_until_request(16000)))


class Names(unittest.TestCase):
    def test_registers_and_phonemes_by_name(self):
        self.assertEqual((phonemix.DP, phonemix.INF, phonemix.RI, phonemix.CAA, phonemix.FF),
                         (0, 1, 2, 3, 4))
        self.assertEqual(len(phonemix.PHONEMES), 64)
        self.assertEqual(len(set(phonemix.PHONEMES)), 64)
        self.assertEqual((phonemix.PA, phonemix.AH1, phonemix.W, phonemix.XUH, phonemix.LB),
                         (0x00, 0x0F, 0x23, 0x3D, 0x3F))
        self.assertEqual(phonemix.phoneme_code(":UH"), 0x3D)
        self.assertEqual(phonemix.phoneme_code("xuh"), 0x3D)
        with self.assertRaises(KeyError):
            phonemix.phoneme_code("QQ")

    def test_the_names_drive_the_chip_as_numbers_do(self):
        with phonemix.Phonemix(16000) as named, phonemix.Phonemix(16000) as numbered:
            named.write(phonemix.CAA, phonemix.CTL)
            named.write(phonemix.DP, phonemix.MODE_FRAME << phonemix.DR_SHIFT)
            named.write(phonemix.FF, 0xE9)
            named.write(phonemix.CAA, 5 << phonemix.ARTICULATION_SHIFT | phonemix.AMPLITUDE_MASK)
            named.write(phonemix.DP, phonemix.AH1)
            start_vowel(numbered)
            self.assertEqual(named.mode(), phonemix.MODE_FRAME)
            self.assertEqual(list(named.run(1600)), list(numbered.run(1600)))

    def test_version_is_the_librarys(self):
        self.assertEqual(phonemix.__version__, phonemix.library_version())
        expected = os.environ.get("KV_EXPECTED_VERSION")
        if expected:
            self.assertEqual(phonemix.__version__, expected)

    def test_every_public_name_is_documented(self):
        assert_documented(self, phonemix, phonemix.Phonemix)


class Failures(unittest.TestCase):
    def test_bad_inputs_raise(self):
        with self.assertRaises(ValueError):
            phonemix.Phonemix(0)
        with self.assertRaises(ValueError):
            phonemix.Phonemix(44100, params=b"\0" * 10)
        chip = phonemix.Phonemix()
        chip.close()
        with self.assertRaises(ValueError):
            chip.run(10)


if __name__ == "__main__":
    unittest.main()
