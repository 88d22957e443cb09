"""Exceptions of the velk package.

Every failure the library reports becomes an exception carrying the status
code and its meaning::

    VelkError                 any failure of the unit, the daemon or the library
      OpenError               the unit did not open (status 1 to 8, 11, 13, 20 to 23)
        DaemonNotRunning      no daemon serves the key (status 20)
        DaemonBusy            another process holds the daemon (status 23)
      DaemonGone              the daemon ended, or was restarted since the open
                              (24, 25, 12), or the unit is another process's (26)
      TriggerTimeout          no trigger within the timeout (also a TimeoutError)
      LibraryNotFound         libvelkapi.so.0 could not be loaded (also an OSError)

Settings the unit does not take raise ``ValueError`` naming what it accepts.
"""

# The daemon's status for a port it did not open (velkapi.h).
STATUS_NOT_OPENED = 12
# The open's status when the logic array's configuration data for the
# unit's hardware version is not installed (velkapi.h).
STATUS_NO_IMAGES = 13

# The library's own statuses (velkapi.h).
STATUS_NO_DAEMON = 20
STATUS_UNTRUSTED = 21
STATUS_NOT_PERMITTED = 22
STATUS_BUSY = 23
STATUS_DAEMON_GONE = 24
STATUS_DAEMON_RESTARTED = 25
STATUS_OTHER_PROCESS = 26
STATUS_TIMED_OUT = 27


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
    """The daemon ended (status 24), or was restarted since the unit was
    opened (25, or the new daemon's 12), or the unit was opened by the
    process this one was forked from (26).

    The Scope is done with; open the unit again once a daemon serves the key.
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
