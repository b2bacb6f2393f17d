"""The Python binding against the real library: buffers cross the boundary intact, the chip
speaks and asks for phonemes, and failures surface as exceptions."""

import math
import struct
import unittest

import phonemix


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
