"""WAV files of 16-bit mono PCM, written atomically.

A file is written whole under a temporary name in the same folder, flushed to the disk, and
only then renamed over the target, so that a reader never sees half a file and a failed write
leaves whatever was at the target untouched. Nothing but that one temporary file is ever
removed."""

import os
import struct
import tempfile
from array import array

try:
    import numpy as _np
except ImportError:  # numpy is optional
    _np = None

__all__ = ["write_wav", "pcm16"]


def pcm16(samples, gain=1.0):
    """Samples in -1..1 (times `gain`) as 16-bit PCM: clipped to [-1, 1] and truncated toward
    zero, -1 giving -32767 and NaN giving 0, as the library's pmx_pcm16. Returns array('h'),
    or an int16 ndarray for an ndarray."""
    if _np is not None and isinstance(samples, _np.ndarray):
        x = _np.asarray(samples, dtype=_np.float64) * gain
        x = _np.nan_to_num(x, nan=0.0, posinf=1.0, neginf=-1.0)
        return _np.trunc(_np.clip(x, -1.0, 1.0) * 32767.0).astype(_np.int16)
    out = array("h")
    for v in samples:
        v = float(v) * gain
        if v != v:
            v = 0.0
        out.append(int(max(-1.0, min(1.0, v)) * 32767.0))
    return out


def _pcm_bytes(samples, gain):
    """Little-endian 16-bit PCM bytes of the samples: already 16-bit samples (array('h') or an
    int16 ndarray) are taken as they are, anything else goes through pcm16()."""
    if _np is not None and isinstance(samples, _np.ndarray):
        data = samples if samples.dtype == _np.int16 else pcm16(samples, gain)
        return data.astype("<i2").tobytes()
    data = samples if isinstance(samples, array) and samples.typecode == "h" else pcm16(samples, gain)
    data = array("h", data)
    if struct.pack("=h", 1) != struct.pack("<h", 1):
        data.byteswap()
    return data.tobytes()


def _umask():
    """The process's file creation mask, read without changing it (Linux lists it in
    /proc/self/status); 0o022 where it cannot be read."""
    try:
        with open("/proc/self/status", encoding="ascii") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    return 0o022


def _mode_for(target):
    try:
        return os.stat(target).st_mode & 0o7777
    except OSError:
        return 0o666 & ~_umask()


def write_wav(path, samples, rate, gain=1.0):
    """Writes `samples` as a 16-bit mono WAV file at `rate` Hz and returns `path`.

    The samples are reals in -1..1 (any sequence or ndarray, scaled by `gain`) or 16-bit PCM
    already (array('h'), an int16 ndarray). The file appears at once and whole: it is written
    under a temporary name in the same folder, synced, and renamed over `path` (through a
    symbolic link, its target is replaced). On any failure the temporary file is removed and
    the exception raised; a file already at `path` is left as it was."""
    rate = int(rate)
    if not 1 <= rate <= 0xFFFFFFFF // 2:
        raise ValueError("sample rate %r Hz cannot be stored in a WAV header" % rate)
    data = _pcm_bytes(samples, gain)
    if len(data) > 0xFFFFFFFF - 36:
        raise ValueError("too many samples for a WAV file")
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + \
        b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, 2 * rate, 2, 16) + \
        b"data" + struct.pack("<I", len(data))

    target = os.path.realpath(os.fspath(path))
    folder = os.path.dirname(target)
    fd, temp = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(target) + ".",
                                suffix=".tmp")
    try:
        # mkstemp makes the file private: give it the permissions of the file it replaces, or
        # those an ordinary new file gets.
        os.fchmod(fd, _mode_for(target))
        with os.fdopen(fd, "wb") as f:
            fd = -1
            f.write(header)
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temp, target)
        temp = None
    finally:
        if fd >= 0:
            os.close(fd)
        if temp is not None:
            os.unlink(temp)
    # The rename itself reaches the disk with the folder's entry.
    try:
        dir_fd = os.open(folder, os.O_RDONLY)
    except OSError:
        return path
    try:
        os.fsync(dir_fd)
    except OSError:
        pass
    finally:
        os.close(dir_fd)
    return path
