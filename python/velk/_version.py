"""The package's version: the one every program of velk reports.

``cmake --install`` and the wheel build write it into ``_release.py``
beside this file; a source tree takes it from the project's CMakeLists.txt,
whose ``project(velk VERSION ...)`` states it for the whole build.
"""

import os
import re
from typing import Optional

_PROJECT = re.compile(r"^\s*project\(\s*velk\s+VERSION\s+([0-9][0-9A-Za-z.+-]*)", re.M)


def from_project(top: str) -> Optional[str]:
    """The version in the CMakeLists.txt of the project at ``top``, or None."""
    try:
        with open(os.path.join(top, "CMakeLists.txt"), encoding="utf-8") as f:
            m = _PROJECT.search(f.read())
    except OSError:
        return None
    return m.group(1) if m else None


def version() -> str:
    try:
        from ._release import VERSION  # type: ignore[import]  # written by the install
        return str(VERSION)
    except ImportError:
        pass
    here = os.path.dirname(os.path.abspath(__file__))
    return from_project(os.path.dirname(os.path.dirname(here))) or "unknown"
