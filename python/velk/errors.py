"""Exceptions of the velk package.

Every failure the library reports becomes an exception carrying the status
code and its meaning::

    VelkError                 any failure of the unit, the daemon or the library
      OpenError               the unit did not open (status 1 to 8, 11, 20 to 23)
        DaemonNotRunning      no daemon serves the key (status 20)
        DaemonBusy            another process holds the daemon (status 23)
      DaemonGone              the daemon ended or restarted during a call (24, 25)
      TriggerTimeout          no trigger within the timeout (also a TimeoutError)
      LibraryNotFound         libvelkapi.so.0 could not be loaded (also an OSError)

Settings the unit does not take raise ``ValueError`` naming what it accepts.
"""

# The open command's codes and the library's own, in words, for libraries
# that have no velk_status_text().
STATUS_TEXT = {
    0: "the unit was opened",
    1: "port number not 1 to 3, or no base address for it",
    2: "hardware version outside 3 to 12",
    3: "microcontroller firmware not accepted",
    4: "the logic array could not be loaded",
    5: "the logic array's trace address did not read back",
    6: "the calibration record failed its check; defaults in use",
    7: "no answer from the unit's microcontroller (no unit on the port?)",
    8: "the daemon and library disagree on the control block",
    11: "the system refused access to the printer port",
    20: "no daemon serves the key",
    21: "the segment's owner or mode is not the daemon's",
    22: "this user may not attach the daemon's segment",
    23: "another client process holds the daemon",
    24: "the daemon died while a call waited",
    25: "a restarted daemon ended the wait; the command did not run",
}

STATUS_NO_DAEMON = 20
STATUS_UNTRUSTED = 21
STATUS_NOT_PERMITTED = 22
STATUS_BUSY = 23
STATUS_DAEMON_GONE = 24
STATUS_DAEMON_RESTARTED = 25


class VelkError(Exception):
    """A failure of the unit, the daemon or the library.

    ``status`` is the status code (or None), ``meaning`` its text.
    """

    def __init__(self, message, status=None, meaning=None):
        super().__init__(message)
        self.status = status
        self.meaning = meaning


class OpenError(VelkError):
    """The unit did not open; ``status`` says why, ``port`` names the port."""

    def __init__(self, message, status=None, meaning=None, port=None):
        super().__init__(message, status, meaning)
        self.port = port


class DaemonNotRunning(OpenError):
    """No velklnx daemon serves the key; the message says how to start one."""

    def __init__(self, message, status=STATUS_NO_DAEMON, meaning=None, port=None, key=None):
        super().__init__(message, status, meaning, port)
        self.key = key


class DaemonBusy(OpenError):
    """Another client process holds the daemon; ``pid`` is that process."""

    def __init__(self, message, status=STATUS_BUSY, meaning=None, port=None, pid=None):
        super().__init__(message, status, meaning, port)
        self.pid = pid


class DaemonGone(VelkError):
    """The daemon ended (status 24) or was restarted (25) while a call waited.

    The unit's state is unknown: open it again once a daemon serves the key.
    """


class TriggerTimeout(VelkError, TimeoutError):
    """No trigger (or no complete capture) within the timeout.

    ``capture`` holds what the trace memory held when the capture was
    stopped, marked ``triggered=False``.
    """

    def __init__(self, message, capture=None):
        super().__init__(message)
        self.capture = capture


class LibraryNotFound(VelkError, OSError):
    """libvelkapi.so.0 could not be loaded from any of the places tried."""


class CalibrationWarning(UserWarning):
    """The unit opened on its default calibration: its record failed its check."""


class UnitWarning(UserWarning):
    """A limit of the unit or the library that the results are subject to."""
