"""What the two ctypes bindings (kvdevice over libkvhost, phonemix over libphonemix) share:
finding the shared library, declaring its functions, and an object that owns one handle from
it."""

import ctypes
import ctypes.util
import os


def find_library(name, env_var, package_dir):
    """Where lib<name> is taken from: the environment variable `env_var` (a path), the build
    tree beside the source tree `package_dir` lies in (build/lib), the library folder of the
    prefix the package is installed under (prefix/lib/python3.X/site-packages/<package>), then
    the system's library path."""
    env = os.environ.get(env_var)
    if env:
        return env
    for rel in ("../../../build/lib/lib%s.so" % name, "../../../lib%s.so" % name):
        cand = os.path.normpath(os.path.join(package_dir, rel))
        if os.path.exists(cand):
            return cand
    found = ctypes.util.find_library(name)
    if found:
        return found
    raise OSError("lib%s not found: build it, or set %s to its path" % (name, env_var))


def declare(lib, name, res, args):
    """The function `name` of `lib`, with its result and argument types set."""
    f = getattr(lib, name)
    f.restype = res
    f.argtypes = list(args)
    return f


class Handle:
    """Owns one handle of a library object: usable as a context manager, freed by close()
    (twice is allowed) or when collected. A subclass sets self._h once the library has made
    the object, and gives _free(handle), the library's call that frees it."""

    _h = None
    _closed_message = "the object is closed"

    def close(self):
        """Frees the object; closing twice is allowed."""
        if self._h:
            self._free(self._h)
            self._h = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def _handle(self):
        if not self._h:
            raise ValueError(self._closed_message)
        return self._h
