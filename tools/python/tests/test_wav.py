"""The WAV helper: a correct header and data, and a write that replaces the target whole or
not at all, leaving nothing behind."""

import os
import stat
import struct
import tempfile
import unittest
from array import array
from unittest import mock

from kvdevice import wav

try:
    import numpy as np
except ImportError:
    np = None


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Writing(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = self._tmp.name
        self.addCleanup(self._tmp.cleanup)

    def test_header_and_samples(self):
        path = os.path.join(self.dir, "a.wav")
        cases = [[0.5, -1.0, 2.0, float("nan")], array("h", [16383, -32767, 32767, 0])]
        if np is not None:
            cases += [np.array([0.5, -1.0, 2.0, np.nan]), np.array([16383, -32767, 32767, 0],
                                                                   dtype=np.int16)]
        for samples in cases:
            wav.write_wav(path, samples, 8000)
            data = read(path)
            self.assertEqual(data[:4], b"RIFF")
            self.assertEqual(struct.unpack_from("<I", data, 4)[0], len(data) - 8)
            self.assertEqual(struct.unpack_from("<4sIHHIIHH", data, 12),
                             (b"fmt ", 16, 1, 1, 8000, 16000, 2, 16))
            self.assertEqual(struct.unpack_from("<4sI", data, 36), (b"data", 8))
            self.assertEqual(struct.unpack_from("<4h", data, 44), (16383, -32767, 32767, 0))
            self.assertEqual(os.listdir(self.dir), ["a.wav"])

    def test_a_failed_write_leaves_the_old_file_and_no_temporary(self):
        path = os.path.join(self.dir, "keep.wav")
        with open(path, "wb") as f:
            f.write(b"old contents")
        os.chmod(path, 0o640)
        with mock.patch.object(wav.os, "fsync", side_effect=OSError("disk full")):
            with self.assertRaises(OSError):
                wav.write_wav(path, [0.0] * 10, 8000)
        self.assertEqual(read(path), b"old contents")
        self.assertEqual(os.listdir(self.dir), ["keep.wav"])
        with self.assertRaises(ValueError):
            wav.write_wav(path, [0.0], 0)
        self.assertEqual(read(path), b"old contents")
        # A write that succeeds replaces it, and keeps its permissions.
        wav.write_wav(path, [0.0] * 10, 8000)
        self.assertEqual(len(read(path)), 44 + 20)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o640)

    def test_through_a_link_the_target_is_replaced(self):
        target = os.path.join(self.dir, "target.wav")
        link = os.path.join(self.dir, "link.wav")
        with open(target, "wb") as f:
            f.write(b"x")
        os.symlink(target, link)
        wav.write_wav(link, [0.25], 8000)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(len(read(target)), 46)

    def test_an_unwritable_folder_creates_nothing(self):
        with self.assertRaises(OSError):
            wav.write_wav(os.path.join(self.dir, "missing", "a.wav"), [0.0], 8000)
        self.assertEqual(os.listdir(self.dir), [])


if __name__ == "__main__":
    unittest.main()
