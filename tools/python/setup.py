"""Build script beside pyproject.toml: only the version is worked out here, from project() in
the repository's CMakeLists.txt, so that the package, the library and the programs carry the
same version."""

import os
import sys

from setuptools import setup

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "kvdevice"))
from _version import version_in  # noqa: E402

here = os.path.dirname(os.path.abspath(__file__))
version = version_in(os.path.join(here, "..", "..", "CMakeLists.txt"))
if version is None:
    # Built from an unpacked source distribution: the version is in its metadata.
    try:
        with open(os.path.join(here, "PKG-INFO"), encoding="utf-8") as f:
            version = next(line.split(":", 1)[1].strip() for line in f
                           if line.startswith("Version:"))
    except (OSError, StopIteration):
        sys.exit("setup.py: no version: build from the repository (tools/python)")

setup(version=version)
