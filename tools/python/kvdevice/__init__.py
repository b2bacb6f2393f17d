"""ctypes binding of libkvhost, the host core of the talking device: the device's firmware
running on its emulated board, with what it says to its speech chip turned into sound.

    from kvdevice import Device, write_wav
    with Device() as dev:               # the demo firmware, 44100 Hz
        audio = dev.say("hello")        # its greeting, then "hello"
    write_wav("hello.wav", audio, 44100)

The library is found as library_path() describes, the firmware image as default_firmware()
does. Samples come back as array('d') in -1..1, or as float64 ndarrays with numpy=True where
numpy is installed. The library is loaded on first use, so importing this package needs
nothing but Python.
"""

import collections
import ctypes
import os
from array import array

from ._native import Handle, declare, find_library
from ._version import project_version
from .wav import pcm16, write_wav

try:
    import numpy as _np
except ImportError:  # numpy is optional
    _np = None

__version__ = project_version()

__all__ = ["Device", "Event", "DeviceError", "write_wav", "pcm16", "library_path",
           "default_firmware", "CLOCK_HZ", "STEP_CLOCKS", "LINK_IN_PROCESS", "LINK_PROCESS",
           "__version__"]

CLOCK_HZ = 6144000          # processor clocks per emulated second
STEP_CLOCKS = 24576         # one exchange (Device.step): 4 ms
MAX_STEP_SAMPLES = 1024     # samples one exchange can yield
MAX_KEYS = 64               # keys by processor step given at creation
LINK_IN_PROCESS = 0         # the machine runs inside this process
LINK_PROCESS = 1            # the machine runs in a kv_live child process

# One thing exchanged with the machine, with the emulated time of the exchange it came in:
#   kind 'W' speech register write (a = register, b = value), 'T' serial byte the firmware sent
#   (a = byte), 'A' request line passed to the machine (a = 1 or 0), 'S' text sent to the serial
#   line (count = bytes), 'K' chord pressed (a = chord).
Event = collections.namedtuple("Event", "seconds kind a b count")


class DeviceError(RuntimeError):
    """A session could not be started, or failed; the message is the host core's."""


class _Options(ctypes.Structure):
    _fields_ = [("firmware", ctypes.c_char_p),
                ("state_in", ctypes.c_char_p),
                ("link", ctypes.c_int),
                ("kv_live", ctypes.c_char_p),
                ("rate", ctypes.c_int),
                ("key_steps", ctypes.POINTER(ctypes.c_uint64)),
                ("key_chords", ctypes.POINTER(ctypes.c_uint8)),
                ("key_count", ctypes.c_int)]


class _Event(ctypes.Structure):
    _fields_ = [("seconds", ctypes.c_double),
                ("kind", ctypes.c_char),
                ("a", ctypes.c_uint8),
                ("b", ctypes.c_uint8),
                ("count", ctypes.c_uint32)]


def library_path():
    """Where libkvhost is taken from: the environment variable KVHOST_LIBRARY (a path), the
    build tree beside this source tree (build/lib), the library folder of the prefix this
    package is installed under, then the system's library path."""
    return find_library("kvhost", "KVHOST_LIBRARY", os.path.dirname(os.path.abspath(__file__)))


def default_firmware():
    """The demo firmware image: the environment variable KVDEVICE_FIRMWARE, else demo.img
    beside the library (build/firmware in a build tree, share/kvdevice once installed), else
    under /usr/local/share/kvdevice or /usr/share/kvdevice."""
    env = os.environ.get("KVDEVICE_FIRMWARE")
    if env:
        return env
    lib = os.path.dirname(os.path.abspath(library_path()))
    candidates = [os.path.join(lib, "..", "firmware", "demo.img"),
                  os.path.join(lib, "..", "share", "kvdevice", "demo.img"),
                  os.path.join(lib, "..", "..", "share", "kvdevice", "demo.img"),
                  "/usr/local/share/kvdevice/demo.img", "/usr/share/kvdevice/demo.img"]
    for cand in candidates:
        if os.path.isfile(cand):
            return os.path.normpath(cand)
    raise OSError("no demo firmware image found: give one, or set KVDEVICE_FIRMWARE")


_lib = None


def _library():
    global _lib
    if _lib is not None:
        return _lib
    lib = ctypes.CDLL(library_path())
    P = ctypes.c_void_p
    I = ctypes.c_int
    DP = ctypes.POINTER(ctypes.c_double)
    U8P = ctypes.POINTER(ctypes.c_uint8)
    for name, res, args in [
            ("kvhost_default_options", None, [ctypes.POINTER(_Options)]),
            ("kvhost_new", P, [ctypes.POINTER(_Options), ctypes.c_char_p, ctypes.c_size_t]),
            ("kvhost_free", None, [P]),
            ("kvhost_error", ctypes.c_char_p, [P]),
            ("kvhost_send", I, [P, ctypes.c_char_p, ctypes.c_size_t]),
            ("kvhost_press", I, [P, ctypes.c_uint]),
            ("kvhost_press_at", I, [P, ctypes.c_double, ctypes.c_uint]),
            ("kvhost_step", I, [P, DP]),
            ("kvhost_finish", I, [P, DP]),
            ("kvhost_idle", I, [P]),
            ("kvhost_keys_pending", I, [P]),
            ("kvhost_next_event", I, [P, ctypes.POINTER(_Event)]),
            ("kvhost_clocks", ctypes.c_uint64, [P]),
            ("kvhost_samples", ctypes.c_uint64, [P]),
            ("kvhost_rate", I, [P]),
            ("kvhost_phonemes", I, [P]),
            ("kvhost_state", ctypes.c_long, [P, U8P, ctypes.c_size_t]),
            ("kvhost_peek", I, [P, ctypes.c_uint32, U8P, ctypes.c_size_t])]:
        declare(lib, name, res, args)
    _lib = lib
    return lib


def _joined(parts, numpy):
    """The exchanges' samples one after the other, as one ndarray or array('d')."""
    if numpy:
        return _np.concatenate(parts) if parts else _np.zeros(0)
    out = array("d")
    for p in parts:
        out.extend(p)
    return out


def _reading(function, doc):
    """A read-only property of the session that the library's `function` answers."""
    return property(lambda self: getattr(self._lib, function)(self._handle()), doc=doc)


def _path_bytes(path):
    return None if path is None else os.fsencode(os.fspath(path))


class Device(Handle):
    """One session: the device's machine paired with the speech chip model.

    firmware: device image (default_firmware() when None); rate: output samples per second
    (8000..192000); state: a state file to start from; keys: (step, chord) pairs pressed when
    the processor's step total reaches each step (at most 64); kv_live: run the machine in this
    kv_live program as a child process instead of in this process (the same samples either
    way). Use as a context manager, or call close(). The session starts at the device's reset,
    so the firmware's greeting comes first."""

    _closed_message = "the session is closed"

    def __init__(self, firmware=None, rate=44100, state=None, keys=(), kv_live=None):
        lib = _library()
        keys = list(keys)
        if len(keys) > MAX_KEYS:
            raise ValueError("at most %d keys by step" % MAX_KEYS)
        self._firmware = _path_bytes(default_firmware() if firmware is None else firmware)
        self._state = _path_bytes(state)
        self._kv_live = _path_bytes(kv_live)
        self._steps = (ctypes.c_uint64 * max(len(keys), 1))(*[int(s) for s, _ in keys])
        self._chords = (ctypes.c_uint8 * max(len(keys), 1))(*[int(c) & 0xFF for _, c in keys])
        o = _Options()
        lib.kvhost_default_options(ctypes.byref(o))
        o.firmware = self._firmware
        o.state_in = self._state
        o.link = LINK_PROCESS if kv_live is not None else LINK_IN_PROCESS
        o.kv_live = self._kv_live
        o.rate = int(rate)
        o.key_steps = self._steps
        o.key_chords = self._chords
        o.key_count = len(keys)
        message = ctypes.create_string_buffer(512)
        self._h = lib.kvhost_new(ctypes.byref(o), message, len(message))
        if not self._h:
            raise DeviceError(message.value.decode("utf-8", "replace"))
        self._lib = lib
        self._buffer = (ctypes.c_double * MAX_STEP_SAMPLES)()

    def close(self):
        """Ends the session (a kv_live child is told to quit); closing twice is allowed."""
        Handle.close(self)

    def _free(self, h):
        self._lib.kvhost_free(h)

    def _fail(self):
        raise DeviceError(self._lib.kvhost_error(self._h).decode("utf-8", "replace"))

    def send(self, text):
        """Queues text (str, sent as UTF-8, or bytes) for the firmware's serial line. It goes
        out once the firmware has announced its receiver (XON) or one emulated second has
        passed, whichever comes first."""
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        if self._lib.kvhost_send(self._handle(), data, len(data)) < 0:
            self._fail()

    def press(self, chord, at=None):
        """Presses a chord (the seven key bits, 0..0x7F): at the next exchange, or when
        emulated time reaches `at` seconds."""
        h = self._handle()
        rc = self._lib.kvhost_press(h, chord) if at is None else \
            self._lib.kvhost_press_at(h, float(at), chord)
        if rc < 0:
            self._fail()

    def _collect(self, fn, numpy):
        n = fn(self._handle(), self._buffer)
        if n < 0:
            self._fail()
        if numpy:
            if _np is None:
                raise RuntimeError("numpy is not installed")
            return _np.ctypeslib.as_array(self._buffer)[:n].copy()
        return array("d", self._buffer[:n])

    def step(self, numpy=False):
        """Runs one exchange (4 ms of emulated time, less up to a scheduled key) and returns
        the samples it produced."""
        return self._collect(self._lib.kvhost_step, numpy)

    def run(self, seconds=120.0, numpy=False):
        """Runs until the session is idle (text sent, keys pressed, the firmware quiet for
        0.6 s) or `seconds` more of emulated time have passed; returns the samples."""
        h = self._handle()
        cap = self._lib.kvhost_clocks(h) + int(seconds * CLOCK_HZ)
        parts = []
        while not self._lib.kvhost_idle(h) and self._lib.kvhost_clocks(h) < cap:
            parts.append(self.step(numpy))
        return _joined(parts, numpy)

    def say(self, text, seconds=120.0, numpy=False):
        """Sends `text` to the firmware and returns the samples of everything said until the
        session is idle again (at most `seconds` of emulated time): in a new session, the
        greeting and then the text. The session goes on; say more, or finish()."""
        self.send(text)
        return self.run(seconds, numpy)

    def finish(self, numpy=False):
        """Ends the session's audio: returns the samples still owed for the emulated time so
        far. No exchange can follow."""
        parts = []
        while True:
            got = self._collect(self._lib.kvhost_finish, numpy)
            if len(got) == 0:
                break
            parts.append(got)
        return _joined(parts, numpy)

    def events(self):
        """The events not yet taken, oldest first, as Event tuples (the session keeps a
        bounded number of the latest)."""
        h = self._handle()
        e = _Event()
        out = []
        while self._lib.kvhost_next_event(h, ctypes.byref(e)):
            out.append(Event(e.seconds, e.kind.decode("latin-1"), e.a, e.b, e.count))
        return out

    def idle(self):
        """True once the text is sent, every key pressed, and the firmware has been quiet for
        0.6 emulated seconds."""
        return bool(self._lib.kvhost_idle(self._handle()))

    keys_pending = _reading("kvhost_keys_pending", "Keys not yet taken by the machine.")
    clocks = _reading("kvhost_clocks", "The processor's clock total.")

    @property
    def seconds(self):
        """Emulated seconds so far."""
        return self.clocks / CLOCK_HZ

    samples = _reading("kvhost_samples", "Output samples produced so far.")
    rate = _reading("kvhost_rate", "Output samples per second.")
    phonemes = _reading("kvhost_phonemes", "Phonemes the firmware has started.")

    def state(self):
        """The device's memory as a state file (bytes): RAM, the whole flash, and the starting
        state's clock record when it had one. Only with the machine in this process."""
        h = self._handle()
        size = self._lib.kvhost_state(h, None, 0)
        if size < 0:
            self._fail()
        buf = (ctypes.c_uint8 * size)()
        if self._lib.kvhost_state(h, buf, size) < 0:
            self._fail()
        return bytes(buf)

    def peek(self, physical, count):
        """`count` bytes of physical memory from `physical`, as the processor sees them now.
        Only with the machine in this process."""
        buf = (ctypes.c_uint8 * max(count, 1))()
        if self._lib.kvhost_peek(self._handle(), physical, buf, count) < 0:
            self._fail()
        return bytes(buf[:count])
