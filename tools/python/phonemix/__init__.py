"""ctypes binding of libphonemix, the model of the SSI-263 phoneme speech chip.

The library is found as library_path() describes: the environment variable PHONEMIX_LIBRARY
(a path to the shared library) first, then the build tree, then the installed tree. Audio comes back as array('d') of samples in -1..1; pcm16() turns it into
array('h'). Where numpy is installed, every function that takes samples also takes an ndarray
and then answers with ndarrays, and run() / run_until_request() give an ndarray with
numpy=True.

    with Phonemix(44100) as chip:
        chip.write(CAA, CTL)                          # standby
        chip.write(DP, MODE_FRAME << DR_SHIFT)        # request mode: frame timing
        chip.write(FF, 0xE9)                          # filter frequency
        chip.write(CAA, 0x5F)                         # leave standby: articulation 5, amplitude 15
        chip.write(DP, AH1)                           # a vowel
        audio = chip.run(4410)
"""

import ctypes
import os
from array import array

from kvdevice._native import Handle, declare, find_library
from kvdevice._version import project_version

try:
    import numpy as _np
except ImportError:  # numpy is optional
    _np = None

__version__ = project_version()

__all__ = ["Phonemix", "default_params", "default_rom", "pcm16", "onepole", "fir_decimate",
           "library_version", "library_path", "phoneme_code", "PHONEMES",
           "PARAMS_SIZE", "ROM_SIZE", "STATE_SIZE", "__version__",
           "DP", "INF", "RI", "CAA", "FF", "REGISTER_NAMES",
           "DR_SHIFT", "PHONEME_MASK", "RATE_SHIFT", "INFLECTION_HIGH", "INFLECTION_LOW_MASK",
           "CTL", "ARTICULATION_SHIFT", "AMPLITUDE_MASK",
           "MODE_OFF", "MODE_FRAME", "MODE_PHONEME", "MODE_GLIDE"]

ROM_SIZE = 576
STATE_SIZE = 35

# --- the chip's registers, by the names of its data sheet -------------------------------------
#
#   0 DP   duration/phoneme   DR1 DR0 (bits 7-6) | phoneme code P5..P0 (bits 5-0)
#   1 INF  inflection         I10..I3
#   2 RI   rate/inflection    rate R3..R0 (bits 7-4) | I11 (bit 3) | I2..I0 (bits 2-0)
#   3 CAA  control/articulation/amplitude   CTL (bit 7) | T2..T0 (bits 6-4) | A3..A0 (bits 3-0)
#   4 FF   filter frequency   one internal tick lasts 2 * (256 - FF) / XCK seconds
DP = 0
INF = 1
RI = 2
CAA = 3
FF = 4
REGISTER_NAMES = ("DP", "INF", "RI", "CAA", "FF")

DR_SHIFT = 6
PHONEME_MASK = 0x3F
RATE_SHIFT = 4
INFLECTION_HIGH = 0x08       # register RI: inflection bit 11
INFLECTION_LOW_MASK = 0x07   # register RI: inflection bits 2..0
CTL = 0x80                   # register CAA: 1 = standby
ARTICULATION_SHIFT = 4
AMPLITUDE_MASK = 0x0F

# Request modes: the DR bits of register DP written while CTL is set, latched when standby ends.
MODE_OFF = 0      # no request
MODE_FRAME = 1    # frame timing: each phoneme lasts one frame, whatever its DR bits
MODE_PHONEME = 2  # phoneme timing: the DR bits give each phoneme's length
MODE_GLIDE = 3    # phoneme timing with the inflection gliding to each new value

# The 64 phonemes of the chip's table, by code. The ":" names are the German and French vowels.
PHONEMES = (
    "PA", "E", "E1", "Y", "YI", "AY", "IE", "I", "A", "AI", "EH", "EH1", "AE", "AE1", "AH", "AH1",
    "AW", "O", "OU", "OO", "IU", "IU1", "U", "U1", "UH", "UH1", "UH2", "UH3", "ER", "R", "R1", "R2",
    "L", "L1", "LF", "W", "B", "D", "KV", "P", "T", "K", "HV", "HVC", "HF", "HFC", "HN", "Z",
    "S", "J", "SCH", "V", "F", "THV", "TH", "M", "N", "NG", ":A", ":OH", ":U", ":UH", "E2", "LB",
)
# Each phoneme is also a module constant (PA = 0x00, ... LB = 0x3F); ":A" and its kin are XA,
# XOH, XU and XUH.
for _code, _name in enumerate(PHONEMES):
    globals()[_name.replace(":", "X")] = _code
    __all__.append(_name.replace(":", "X"))
del _code, _name


def phoneme_code(name):
    """The code (0..63) of the phoneme called `name` ("AH1", ":U" or "XU"); KeyError if none."""
    key = name.upper().replace("X", ":", 1) if name.upper().startswith("X") else name.upper()
    try:
        return PHONEMES.index(key)
    except ValueError:
        raise KeyError("no phoneme %r" % name) from None


def library_path():
    """Where the shared library is taken from: PHONEMIX_LIBRARY, the build tree beside this
    source tree, the library folder of the prefix this package is installed under (as
    prefix/lib/python3.X/site-packages/phonemix), then the system's library path."""
    return find_library("phonemix", "PHONEMIX_LIBRARY", os.path.dirname(os.path.abspath(__file__)))


_lib = ctypes.CDLL(library_path())
_P = ctypes.c_void_p
_D = ctypes.c_double
_I = ctypes.c_int
_DP = ctypes.POINTER(ctypes.c_double)


def _fn(name, res, *args):
    return declare(_lib, name, res, args)


_version = _fn("phonemix_version", ctypes.c_char_p)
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


def library_version():
    """The version of the loaded library (phonemix_version()), e.g. "0.1.0"."""
    return _version().decode("ascii")


def _is_ndarray(values):
    return _np is not None and isinstance(values, _np.ndarray)


class _Doubles:
    """Samples as a C array of doubles: an ndarray is used in place when it already is one
    (a contiguous float64 copy otherwise), anything else is copied into array('d')."""

    def __init__(self, values, copy=False):
        if _is_ndarray(values):
            if copy:
                a = _np.array(values, dtype=_np.float64, order="C")
            else:
                a = _np.ascontiguousarray(values, dtype=_np.float64)
            self.values = a
            self.pointer = a.ctypes.data_as(_DP)
        else:
            a = array("d", values)
            self.values = a
            self.pointer = (ctypes.c_double * len(a)).from_buffer(a) if len(a) else None
        self.count = len(a)


def _ndarray_module():
    if _np is None:
        raise RuntimeError("numpy is not installed")
    return _np


def default_params():
    """The library's built-in tuning block, as bytes (178 little-endian doubles)."""
    buf = ctypes.create_string_buffer(PARAMS_SIZE)
    _default_params(buf)
    return buf.raw


def default_rom():
    """The built-in phoneme table, as 576 bytes (64 rows of 9)."""
    return ctypes.string_at(_default_rom(), ROM_SIZE)


def pcm16(samples, gain=1.0):
    """Gain, clip to [-1, 1] and truncate to 16-bit PCM (-1 gives -32767, NaN gives 0).
    Returns array('h'), or an int16 ndarray for an ndarray."""
    src = _Doubles(samples)
    if _is_ndarray(samples):
        out = _np.zeros(src.count, dtype=_np.int16)
        dst = out.ctypes.data_as(ctypes.POINTER(ctypes.c_int16))
    else:
        out = array("h", bytes(2 * src.count))
        dst = (ctypes.c_int16 * len(out)).from_buffer(out) if len(out) else None
    if src.count:
        _pcm16(src.pointer, src.count, gain, dst)
    return out


def onepole(samples, b0, b1, a1, state=(0.0, 0.0)):
    """First-order section y = b0*x + b1*x1 - a1*y1 over the samples, starting from `state`
    (x1, y1). Returns (outputs, new state): array('d'), or a new ndarray for an ndarray (the
    input is left as it is)."""
    buf = _Doubles(samples, copy=True)
    st = _Doubles(state)
    if st.count != 2:
        raise ValueError("state must hold two values (x1, y1)")
    if buf.count:
        _onepole(buf.pointer, buf.count, b0, b1, a1, st.pointer)
    return buf.values, tuple(float(v) for v in st.values)


def fir_decimate(samples, taps, factor, hist=None, phase=0):
    """Decimating FIR with carried history: out[j] = sum taps[i] * x[pos - i] for pos = phase,
    phase + factor, ..., where x is `hist` (len(taps) - 1 values, oldest first; zeros when
    None) followed by the samples. Returns (outputs, new history, new phase); the outputs are
    array('d') and the history a list, or both ndarrays when the samples are an ndarray."""
    if factor < 1 or len(taps) == 0:
        raise ValueError("need at least one tap and a factor of at least 1")
    src = _Doubles(samples)
    tp = _Doubles(taps)
    h = _Doubles(hist if hist is not None else [0.0] * (tp.count - 1), copy=True)
    if h.count != tp.count - 1:
        raise ValueError("history must hold len(taps) - 1 values")
    ph = _I(phase)
    room = src.count // factor + 1
    numpy_out = _is_ndarray(samples)
    out = _np.zeros(room) if numpy_out else array("d", bytes(8 * room))
    dst = out.ctypes.data_as(_DP) if numpy_out else (ctypes.c_double * room).from_buffer(out)
    n = _fir(src.pointer, src.count, tp.pointer, tp.count, h.pointer, ctypes.byref(ph), factor,
             dst)
    if numpy_out:
        return out[:n].copy(), _np.array(h.values, dtype=_np.float64), ph.value
    return out[:n], list(h.values), ph.value


class Phonemix(Handle):
    """One instance of the chip model. Use as a context manager, or call close().

    sample_rate: output samples per second; params: a tuning block of PARAMS_SIZE bytes
    (default_params() when None); rom: a phoneme table of ROM_SIZE bytes (default_rom()).
    A new instance is in standby (register CAA = CTL)."""

    _closed_message = "the instance is closed"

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
        """Frees the instance; later calls raise ValueError. Closing twice is allowed."""
        Handle.close(self)

    @staticmethod
    def _free(h):
        _free(h)

    def write(self, reg, value):
        """Writes `value` (low 8 bits kept) to register `reg` (0..4: DP, INF, RI, CAA, FF)."""
        _write(self._handle(), reg, value)

    def reg(self, index):
        """The stored value of register `index` (0..4); 0 for any other index."""
        return _reg(self._handle(), index)

    def request(self):
        """True when the chip requests its next phoneme."""
        return bool(_request(self._handle()))

    def time(self):
        """Simulated seconds covered by the samples delivered so far."""
        return _time(self._handle())

    def mode(self):
        """The request mode (MODE_OFF .. MODE_GLIDE) latched when standby last ended; -1 before."""
        return _mode(self._handle())

    @property
    def snap_pitch(self):
        """One-shot pitch snap for the next inflection change in MODE_GLIDE (read and set)."""
        return bool(_get_snap(self._handle()))

    @snap_pitch.setter
    def snap_pitch(self, on):
        _set_snap(self._handle(), 1 if on else 0)

    def set_xck(self, hz):
        """Changes the chip's clock; a rate outside 1 Hz .. 1 GHz is ignored."""
        _set_xck(self._handle(), hz)

    def _render(self, fn, n, numpy):
        n = max(int(n), 0)
        if numpy:
            out = _ndarray_module().zeros(n)
            got = fn(self._handle(), n, out.ctypes.data_as(_DP)) if n else 0
            return out[:got].copy() if got < n else out
        out = array("d", bytes(8 * n))
        if n < 1:
            return out
        got = fn(self._handle(), n, (ctypes.c_double * n).from_buffer(out))
        return out[:got]

    def run(self, n, numpy=False):
        """The next n output samples: array('d'), or a float64 ndarray with numpy=True."""
        return self._render(_run, n, numpy)

    def run_until_request(self, n, numpy=False):
        """Up to n samples, stopping where the chip asks for its next phoneme (as run())."""
        return self._render(_run_until, n, numpy)

    def skip(self, seconds):
        """Advances time by at most `seconds` without audio, stopping at the next sequencing
        event (a phoneme's end, a request)."""
        _skip(self._handle(), seconds)

    def state(self):
        """The 35-value state snapshot, as a list of floats (positions as PHONEMIX_STATE_* in
        phonemix.h: 12 is done, 13 the mode, ...)."""
        buf = (ctypes.c_double * STATE_SIZE)()
        _state(self._handle(), buf, STATE_SIZE)
        return list(buf)
