"""The host core's binding against the real library and the demo firmware: a session speaks,
gives the same samples as kv_speak and as the kv_live link, reports what it exchanged, and
refuses what it cannot run with the host core's own words."""

import os
import struct
import subprocess
import tempfile
import unittest

import kvdevice
from support import assert_documented

try:
    import numpy as np
except ImportError:
    np = None


def rms(x):
    return (sum(v * v for v in x) / len(x)) ** 0.5 if len(x) else 0.0


def wav_pcm(path):
    """The 16-bit samples of a WAV file's data chunk."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.index(b"data")
    (size,) = struct.unpack_from("<I", data, at + 4)
    return list(struct.unpack_from("<%dh" % (size // 2), data, at + 8))


class Speaking(unittest.TestCase):
    def test_say_returns_the_greeting_then_the_text(self):
        with kvdevice.Device(rate=16000) as dev:
            audio = dev.say("hello")
            self.assertTrue(dev.idle())
            self.assertGreater(dev.phonemes, 4)
            self.assertEqual(len(audio), dev.samples)
            self.assertAlmostEqual(len(audio) / 16000, dev.seconds, delta=0.01)
            self.assertGreater(rms(audio), 0.01)
            kinds = {e.kind for e in dev.events()}
            self.assertTrue({"W", "T", "A", "S"} <= kinds, kinds)
            self.assertEqual(dev.events(), [])  # taken once
            more = dev.say("no")
            self.assertGreater(rms(more), 0.01)

    def test_same_samples_as_kv_speak(self):
        kv_speak = os.environ.get("KV_SPEAK")
        if not kv_speak:
            self.skipTest("KV_SPEAK is not set")
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "yes.wav")
            subprocess.run([kv_speak, "--send", "yes", "--rate", "22050", "-o", out],
                           check=True, capture_output=True)
            with kvdevice.Device(rate=22050) as dev:
                audio = dev.say("yes")
                audio.extend(dev.finish())
            self.assertEqual(list(kvdevice.pcm16(audio)), wav_pcm(out))

    def test_the_kv_live_link_gives_the_same_samples(self):
        kv_live = os.environ.get("KV_LIVE")
        if not kv_live:
            self.skipTest("KV_LIVE is not set")
        keys = [(200000, 0x08)]
        with kvdevice.Device(rate=16000, keys=keys) as here, \
                kvdevice.Device(rate=16000, keys=keys, kv_live=kv_live) as there:
            self.assertEqual(list(here.run(3.0)), list(there.run(3.0)))
            self.assertEqual(here.keys_pending, 0)
            with self.assertRaises(kvdevice.DeviceError):
                there.peek(0, 4)  # memory is reached only in process

    def test_chords_and_memory(self):
        with kvdevice.Device(rate=16000) as dev:
            dev.run(1.0)
            phonemes = dev.phonemes
            dev.press(0x01)  # chord 1: the letter a
            dev.press(0x02, at=dev.seconds + 0.5)
            dev.run(5.0)
            self.assertGreater(dev.phonemes, phonemes)
            self.assertEqual([e.a for e in dev.events() if e.kind == "K"], [0x01, 0x02])
            state = dev.state()
            self.assertEqual(len(state), 0x240000)
            self.assertEqual(dev.peek(0x40000, 16), state[:16])
            with self.assertRaises(kvdevice.DeviceError):
                dev.press(0x80)

    @unittest.skipIf(np is None, "numpy is not installed")
    def test_numpy_samples(self):
        with kvdevice.Device(rate=16000) as a, kvdevice.Device(rate=16000) as b:
            got = a.say("hi", numpy=True)
            self.assertIsInstance(got, np.ndarray)
            self.assertEqual(list(got), list(b.say("hi")))


class Failures(unittest.TestCase):
    def test_refusals_carry_the_host_cores_message(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.img")
            with open(bad, "wb") as f:
                f.write(b"\xff" * 100)
            cases = [({"firmware": bad}, "is not a device firmware image"),
                     ({"firmware": os.path.join(tmp, "none.img")}, "cannot open"),
                     ({"state": bad}, "a state file is 786432, 786496, 2359296 or 2359360 bytes"),
                     ({"rate": 1000}, "outside 8000-192000")]
            for kwargs, message in cases:
                with self.assertRaises(kvdevice.DeviceError) as caught:
                    kvdevice.Device(**kwargs)
                self.assertIn(message, str(caught.exception), kwargs)
        with self.assertRaises(ValueError):
            kvdevice.Device(keys=[(1, 1)] * 65)

    def test_a_closed_or_finished_session(self):
        dev = kvdevice.Device()
        dev.finish()
        with self.assertRaises(kvdevice.DeviceError):
            dev.step()
        dev.close()
        dev.close()
        with self.assertRaises(ValueError):
            dev.say("hello")


class Package(unittest.TestCase):
    def test_version_and_documentation(self):
        expected = os.environ.get("KV_EXPECTED_VERSION")
        if expected:
            self.assertEqual(kvdevice.__version__, expected)
        assert_documented(self, kvdevice, kvdevice.Device)


if __name__ == "__main__":
    unittest.main()
