"""Thin ctypes binding of libphonemix, the SSI-263 speech chip model.

The library is found through the environment variable PHONEMIX_LIBRARY (a path to the shared
library), then in the build tree next to this file (build/lib), then on the system's library
path. Audio comes back as array('d') of samples in -1..1; pcm16() turns it into array('h').

    with Phonemix(44100) as chip:
        chip.write(3, 0x80); chip.write(0, 0x40)      # standby, request mode 1
        chip.write(4, 0xE9); chip.write(3, 0x5F)      # filter frequency; leave standby
        chip.write(0, 0x0F)                           # a vowel
        audio = chip.run(4410)
"""

import ctypes
import ctypes.util
import os
from array import array

__all__ = ["Phonemix", "default_params", "default_rom", "pcm16", "onepole", "fir_decimate",
           "PARAMS_SIZE", "ROM_SIZE", "STATE_SIZE", "library_path"]

ROM_SIZE = 576
STATE_SIZE = 35


def library_path():
    """Where the shared library is taken from."""
    env = os.environ.get("PHONEMIX_LIBRARY")
    if env:
        return env
    here = os.path.dirname(os.path.abspath(__file__))
    for rel in ("../../build/lib/libphonemix.so", "../lib/libphonemix.so"):
        cand = os.path.normpath(os.path.join(here, rel))
        if os.path.exists(cand):
            return cand
    found = ctypes.util.find_library("phonemix")
    if found:
        return found
    raise OSError("libphonemix not found: build it, or set PHONEMIX_LIBRARY to its path")


_lib = ctypes.CDLL(library_path())
_P = ctypes.c_void_p
_D = ctypes.c_double
_I = ctypes.c_int
_DP = ctypes.POINTER(ctypes.c_double)


def _fn(name, res, *args):
    f = getattr(_lib, name)
    f.restype = res
    f.argtypes = list(args)
    return f


_params_size = _fn("phonemix_params_size", _I)
_default_params = _fn("phonemix_default_params", _P, _P)
_default_rom = _fn("phonemix_default_rom", ctypes.POINTER(ctypes.c_uint8))
_new = _fn("phonemix_new", _P, ctypes.c_char_p, ctypes.c_char_p, _D)
_free = _fn("phonemix_free", None, _P)
_write = _fn("phonemix_write", None, _P, _I, _I)
_reg = _fn("phonemix_reg", _I, _P, _I)
_request = _fn("phonemix_request", _I, _P)
_time = _fn("phonemix_time", _D, _P)
_mode = _fn("phonemix_mode", _I, _P)
_set_snap = _fn("phonemix_set_snap_pitch", None, _P, _I)
_get_snap = _fn("phonemix_get_snap_pitch", _I, _P)
_set_xck = _fn("phonemix_set_xck", None, _P, _D)
_run = _fn("phonemix_run", _I, _P, _I, _DP)
_run_until = _fn("phonemix_run_until_request", _I, _P, _I, _DP)
_skip = _fn("phonemix_skip", None, _P, _D)
_state = _fn("phonemix_state", _I, _P, _DP, _I)
_fir = _fn("pmx_fir_decimate", _I, _DP, _I, _DP, _I, _DP, ctypes.POINTER(_I), _I, _DP)
_onepole = _fn("pmx_onepole", None, _DP, _I, _D, _D, _D, _DP)
_pcm16 = _fn("pmx_pcm16", None, _DP, _I, _D, ctypes.POINTER(ctypes.c_int16))

PARAMS_SIZE = _params_size()


def _doubles(values):
    """A ctypes double array holding values (any iterable of numbers)."""
    a = array("d", values)
    return (ctypes.c_double * len(a)).from_buffer(a), a


def default_params():
    """The library's built-in tuning block, as bytes (178 little-endian doubles)."""
    buf = ctypes.create_string_buffer(PARAMS_SIZE)
    _default_params(buf)
    return buf.raw


def default_rom():
    """The built-in phoneme table, as 576 bytes (64 rows of 9)."""
    return ctypes.string_at(_default_rom(), ROM_SIZE)


def pcm16(samples, gain=1.0):
    """Gain, clip and truncate to 16-bit PCM: array('h')."""
    src, keep = _doubles(samples)
    out = array("h", bytes(2 * len(keep)))
    dst = (ctypes.c_int16 * len(out)).from_buffer(out)
    _pcm16(src, len(keep), gain, dst)
    return out


def onepole(samples, b0, b1, a1, state=(0.0, 0.0)):
    """First-order section y = b0*x + b1*x1 - a1*y1. Returns (array('d'), new state)."""
    buf, keep = _doubles(samples)
    st, st_keep = _doubles(state)
    _onepole(buf, len(keep), b0, b1, a1, st)
    return keep, tuple(st_keep)


def fir_decimate(samples, taps, factor, hist=None, phase=0):
    """Decimating FIR with carried history (len(taps) - 1 values, oldest first).
    Returns (array('d') outputs, new history list, new phase)."""
    if factor < 1 or not taps:
        raise ValueError("need at least one tap and a factor of at least 1")
    src, keep = _doubles(samples)
    tp, _ = _doubles(taps)
    h, hist_keep = _doubles(hist if hist is not None else [0.0] * (len(taps) - 1))
    if len(hist_keep) != len(taps) - 1:
        raise ValueError("history must hold len(taps) - 1 values")
    ph = _I(phase)
    out = array("d", bytes(8 * (len(keep) // factor + 1)))
    n = _fir(src, len(keep), tp, len(taps), h, ctypes.byref(ph), factor,
             (ctypes.c_double * len(out)).from_buffer(out))
    return out[:n], list(hist_keep), ph.value


class Phonemix:
    """One instance of the chip model. Use as a context manager, or call close()."""

    def __init__(self, sample_rate=44100, params=None, rom=None):
        params = default_params() if params is None else bytes(params)
        rom = default_rom() if rom is None else bytes(rom)
        if len(params) != PARAMS_SIZE:
            raise ValueError("params must be %d bytes" % PARAMS_SIZE)
        if len(rom) != ROM_SIZE:
            raise ValueError("rom must be %d bytes" % ROM_SIZE)
        self._h = _new(params, rom, float(sample_rate))
        if not self._h:
            raise ValueError("phonemix refused the parameters or the sample rate %r" % sample_rate)
        self.sample_rate = sample_rate

    def close(self):
        if self._h:
            _free(self._h)
            self._h = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def _handle(self):
        if not self._h:
            raise ValueError("the instance is closed")
        return self._h

    def write(self, reg, value):
        _write(self._handle(), reg, value)

    def reg(self, index):
        return _reg(self._handle(), index)

    def request(self):
        return bool(_request(self._handle()))

    def time(self):
        return _time(self._handle())

    def mode(self):
        return _mode(self._handle())

    @property
    def snap_pitch(self):
        return bool(_get_snap(self._handle()))

    @snap_pitch.setter
    def snap_pitch(self, on):
        _set_snap(self._handle(), 1 if on else 0)

    def set_xck(self, hz):
        _set_xck(self._handle(), hz)

    def _render(self, fn, n):
        out = array("d", bytes(8 * max(n, 0)))
        if n < 1:
            return out
        got = fn(self._handle(), n, (ctypes.c_double * n).from_buffer(out))
        return out[:got]

    def run(self, n):
        """n output samples."""
        return self._render(_run, n)

    def run_until_request(self, n):
        """Up to n samples, stopping where the chip asks for its next phoneme."""
        return self._render(_run_until, n)

    def skip(self, seconds):
        _skip(self._handle(), seconds)

    def state(self):
        """The 35-value state snapshot, as a list of floats."""
        buf = (ctypes.c_double * STATE_SIZE)()
        _state(self._handle(), buf, STATE_SIZE)
        return list(buf)
