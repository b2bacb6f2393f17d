"""The release of this package: the version in project() of the repository's top-level
CMakeLists.txt, the one place every part of the project takes its version from.

Run from the source tree, the file itself is read; once installed, the version that setup.py
read from it at build time is in the package's metadata."""

import os
import re

_PROJECT = re.compile(r"project\s*\(\s*kvdevice\s+VERSION\s+([0-9]+(?:\.[0-9]+)*)", re.I)


def version_in(cmake_lists):
    """The version in project() of the CMakeLists.txt at `cmake_lists`, or None."""
    try:
        with open(cmake_lists, encoding="utf-8") as f:
            found = _PROJECT.search(f.read())
    except OSError:
        return None
    return found.group(1) if found else None


def project_version():
    """The project's version: from the source tree when this file lies in one, else from the
    installed package's metadata; "0+unknown" when neither can be found."""
    here = os.path.dirname(os.path.abspath(__file__))
    found = version_in(os.path.join(here, "..", "..", "..", "CMakeLists.txt"))
    if found:
        return found
    try:
        from importlib import metadata
        return metadata.version("kvdevice")
    except Exception:  # not installed, or no metadata support
        return "0+unknown"
