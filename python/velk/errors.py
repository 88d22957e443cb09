"""Exceptions of the velk package, and the library's status codes.

Every failure the library reports becomes an exception carrying the status
code and its meaning::

    VelkError                 any failure of the unit, the daemon or the library
      OpenError               the unit did not open (status 1 to 8, 11, 13, 20 to 23)
        DaemonNotRunning      no daemon serves the key (status 20)
        DaemonBusy            another process holds the daemon (status 23)
      DaemonGone              the daemon ended, or was restarted since the open
                              (24, 25, 12), or the unit is another process's (26)
      DaemonTimeout           the daemon did not answer within the timeout (27;
                              also a TimeoutError)
      TriggerTimeout          no trigger within the timeout (also a TimeoutError)
      LibraryNotFound         libvelkapi.so.0 could not be loaded (also an OSError)

Settings the unit does not take raise ``ValueError`` naming the setting as
it was given and everything the unit accepts for it.
"""

import enum
from typing import TYPE_CHECKING, Optional

if TYPE_CHECKING:
    from .capture import Capture


class Status(enum.IntEnum):
    """The library's status codes (``enum velk_status`` in velkapi.h).

    0 to 13 come from the daemon's open and command handling, 20 and up are
    the library's own.
    """
    OPENED = 0
    BAD_PORT = 1
    BAD_HW_VERSION = 2
    BAD_FIRMWARE = 3
    NOT_LOADED = 4
    LOOPBACK_FAILED = 5
    DEFAULT_CALIBRATION = 6
    NO_ANSWER = 7
    BLOCK_SIZE = 8
    NO_PORT_ACCESS = 11
    NOT_OPENED = 12
    NO_IMAGES = 13
    NO_DAEMON = 20
    UNTRUSTED = 21
    NOT_PERMITTED = 22
    BUSY = 23
    DAEMON_GONE = 24
    DAEMON_RESTARTED = 25
    OTHER_PROCESS = 26
    TIMED_OUT = 27


# The names earlier releases of the package exported.
STATUS_NOT_OPENED = Status.NOT_OPENED
STATUS_NO_IMAGES = Status.NO_IMAGES
STATUS_NO_DAEMON = Status.NO_DAEMON
STATUS_UNTRUSTED = Status.UNTRUSTED
STATUS_NOT_PERMITTED = Status.NOT_PERMITTED
STATUS_BUSY = Status.BUSY
STATUS_DAEMON_GONE = Status.DAEMON_GONE
STATUS_DAEMON_RESTARTED = Status.DAEMON_RESTARTED
STATUS_OTHER_PROCESS = Status.OTHER_PROCESS
STATUS_TIMED_OUT = Status.TIMED_OUT


class VelkError(Exception):
    """A failure of the unit, the daemon or the library.

    ``status`` is the status code (or None), ``meaning`` its text.
    """

    def __init__(self, message: str, status: Optional[int] = None,
                 meaning: Optional[str] = None) -> None:
        super().__init__(message)
        self.status = status
        self.meaning = meaning


class OpenError(VelkError):
    """The unit did not open; ``status`` says why, ``port`` names the port."""

    def __init__(self, message: str, status: Optional[int] = None, meaning: Optional[str] = None,
                 port: Optional[int] = None) -> None:
        super().__init__(message, status, meaning)
        self.port = port


class DaemonNotRunning(OpenError):
    """No velklnx daemon serves the key; the message says how to start one."""

    def __init__(self, message: str, status: Optional[int] = Status.NO_DAEMON,
                 meaning: Optional[str] = None, port: Optional[int] = None,
                 key: Optional[int] = None) -> None:
        super().__init__(message, status, meaning, port)
        self.key = key


class DaemonBusy(OpenError):
    """Another client process holds the daemon; ``pid`` is that process."""

    def __init__(self, message: str, status: Optional[int] = Status.BUSY,
                 meaning: Optional[str] = None, port: Optional[int] = None,
                 pid: Optional[int] = None) -> None:
        super().__init__(message, status, meaning, port)
        self.pid = pid


class DaemonGone(VelkError):
    """The daemon ended (status 24), or was restarted since the unit was
    opened (25, or the new daemon's 12), or the unit was opened by the
    process this one was forked from (26).

    The Scope is done with; open the unit again once a daemon serves the key.
    """


class DaemonTimeout(VelkError, TimeoutError):
    """The daemon did not finish a command within the timeout (status 27):
    it lives but does not answer (stopped, or held up).

    The command stays the daemon's; once the daemon answers again, the
    Scope's next call waits for it first and goes on as usual.
    """


class TriggerTimeout(VelkError, TimeoutError):
    """No trigger (or no complete capture) within the timeout.

    ``capture`` holds what the capture had taken when it was stopped,
    marked ``triggered=False``.
    """

    def __init__(self, message: str, capture: "Optional[Capture]" = None) -> None:
        super().__init__(message)
        self.capture = capture


class LibraryNotFound(VelkError, OSError):
    """libvelkapi.so.0 could not be loaded from any of the places tried."""


class CalibrationWarning(UserWarning):
    """The unit opened on its default calibration: its record failed its check."""


class UnitWarning(UserWarning):
    """A limit of the unit or the library that the results are subject to."""
