"""velk: the printer-port oscilloscopes from Python.

Captures come back as numpy arrays in volts and seconds, settings are taken
in volts, seconds, hertz and percent, and failures raise exceptions::

    import velk
    with velk.open(port=1) as scope:
        cap = scope.capture(samples=2000, range="5V", interval=10e-6, trigger="a", level=0.1)
        print(cap.interval, cap.a.max(), cap.t[0])
        cap.to_csv("scope.csv")

The package drives the ``velkapi`` C library (libvelkapi.so.0) through
ctypes; the library talks to the ``velklnx`` daemon, which must be running.
Set VELK_LIBRARY to the library's path to use one that is not installed.
What a unit is and takes (``Scope.info``) comes from the library; a
capture's measurements and its files (CSV, JSON, SVG, sigrok sessions) come
from velkcap's own code in libvelkclient.so.0 (VELK_CLIENT_LIBRARY names
another).
"""

from typing import Any

from ._client import Measurements
from .capture import Capture, Reading, UnitSummary
from .errors import (CalibrationWarning, DaemonBusy, DaemonGone, DaemonNotRunning, DaemonTimeout,
                     LibraryNotFound, OpenError, Status, TriggerTimeout, UnitWarning, VelkError)
from .info import Calibration, Info, Timebase
from .scope import Scope, open, status_text
from .settings import Settings

from . import _version

__version__ = _version.version()

__all__ = [
    "open", "Scope", "Capture", "Measurements", "Reading", "Settings", "Info", "Calibration",
    "Timebase",
    "UnitSummary", "Status", "status_text", "VelkError", "OpenError", "DaemonNotRunning",
    "DaemonBusy", "DaemonGone", "DaemonTimeout", "TriggerTimeout", "LibraryNotFound",
    "CalibrationWarning", "UnitWarning", "DEFAULT_KEY",
]


def __getattr__(name: str) -> Any:
    # DEFAULT_KEY is the library's (velk_get_limits): looked up on first use.
    if name == "DEFAULT_KEY":
        from . import _lib
        return _lib.load().limits.default_key
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
