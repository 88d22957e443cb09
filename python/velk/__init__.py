"""velk: the printer-port oscilloscopes from Python.

Captures come back as numpy arrays in volts and seconds, settings are taken
in volts, seconds, hertz and percent, and failures raise exceptions::

    import velk
    with velk.open(port=1) as scope:
        cap = scope.capture(samples=2000, range="2V", interval=10e-6, trigger="a", level=0.1)
        print(cap.interval, cap.a.max(), cap.t[0])
        cap.to_csv("scope.csv")

The package drives the ``velkapi`` C library (libvelkapi.so.0) through
ctypes; the library talks to the ``velklnx`` daemon, which must be running.
Set VELK_LIBRARY to the library's path to use one that is not installed.
"""

from .capture import Capture, Reading
from .errors import (CalibrationWarning, DaemonBusy, DaemonGone, DaemonNotRunning,
                     LibraryNotFound, OpenError, TriggerTimeout, UnitWarning, VelkError)
from .info import Calibration, Info
from .scope import DEFAULT_KEY, Scope, open, status_text
from .settings import Settings

from . import _version

__version__ = _version.version()

__all__ = [
    "open", "Scope", "Capture", "Reading", "Settings", "Info", "Calibration", "status_text",
    "VelkError", "OpenError", "DaemonNotRunning", "DaemonBusy", "DaemonGone", "TriggerTimeout",
    "LibraryNotFound", "CalibrationWarning", "UnitWarning", "DEFAULT_KEY",
]
