"""A unit as a Python object: open, configure, capture, close.

The C library keeps one control block per printer port and makes one of
them current; every call of a Scope makes its own port current first, so
several units can be used side by side. The library is for one thread: a
process-wide lock keeps the calls of different threads apart.

Waiting: a capture is started with one library command and then polled with
ready commands from here. Every command's wait for the daemon is bounded by
the library's command timeout, which the Scope sets to what is left of the
caller's time (a capture's ``timeout``, the Scope's ``timeout``), so that a
daemon that lives but does not answer (stopped, held up) ends the call
with DaemonTimeout. The library ends every wait within about 50 ms when
the daemon has gone (statuses 24 and 25); each command's status is looked
at afterwards.
"""

import ctypes
import datetime
import math
import os
import threading
import time
import warnings
import weakref
from typing import (Any, Callable, Dict, Generator, Iterator, Mapping, Optional, Tuple, TypeVar,
                    Union)

import numpy as np

from . import _client, _lib, errors, settings as _settings, units
from .capture import Capture, CountArray, Reading, UnitSummary
from .errors import Status
from .info import Info, info_from, timebases_from

DEFAULT_SAMPLES = 1000
AUTO = "auto"  # timeout: the capture's own length plus AUTO_MARGIN seconds
AUTO_MARGIN = 5.0
# The least a command of a capture is given, also when the capture's time
# is nearly up: a daemon that serves answers well within it, and a capture
# on a daemon that does not ends this much after its time at the latest
# (the library's own look at the daemon's life comes as often).
COMMAND_FLOOR = 0.05
# A capture's readout after its time ran out: the daemon answered a moment
# before, and stopping and reading the memory takes it this long at most
# (a second, or 20 us a sample for long captures on a slow port).
READOUT_GRACE = 1.0
READOUT_PER_SAMPLE = 20e-6
_KEY_MAX = 2 ** 31 - 1
_INT32_MIN, _INT32_MAX = -2 ** 31, 2 ** 31 - 1
_UINT32_MS_MAX = 2 ** 32 - 1

Seconds = Union[float, int, str]
Timeout = Union[Seconds, None]
T = TypeVar("T")

_lock = threading.RLock()
_pinned_key: Optional[int] = None
_open_ports: Dict[int, "weakref.ref[Scope]"] = {}
# The port whose block the library holds as the current one, as far as this
# module knows (None: unknown). Only _select() changes it to a port; the open
# and close calls select units of their own, so they make it unknown.
_selected: Optional[int] = None
# The command timeout last handed to the library, in ms (0: none).
_command_timeout_ms = 0
_GONE = (Status.DAEMON_GONE, Status.DAEMON_RESTARTED, Status.NOT_OPENED, Status.OTHER_PROCESS)


def __getattr__(name: str) -> Any:
    if name == "DEFAULT_KEY":
        return _lib.load().limits.default_key
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def status_text(status: int) -> str:
    """The meaning of a status code (see velk.Status); an unknown code is
    said to be unknown."""
    if isinstance(status, bool) or not isinstance(status, int):
        raise TypeError("status=%r: a status is a whole number" % (status,))
    if _INT32_MIN <= status <= _INT32_MAX:
        text = _lib.load().velk_status_text(status).decode("utf-8", "replace")
        if not text.startswith("unknown"):
            return str(text)
    return "unknown status %d" % status


def _key_from(key: Optional[int]) -> int:
    if key is None:
        text = os.environ.get("VELK_KEY")
        if text is None:
            return int(_lib.load().limits.default_key)
        if not text.isdigit() or not 0 < int(text) <= _KEY_MAX:
            raise ValueError("VELK_KEY must be a decimal number from 1 to %d, not %r" % (
                _KEY_MAX, text))
        return int(text)
    if isinstance(key, bool) or not isinstance(key, int) or not 0 < key <= _KEY_MAX:
        raise ValueError("key=%r: the segment key is a whole number from 1 to %d" % (key, _KEY_MAX))
    return key


def _seconds_or_none(value: Timeout, name: str) -> Optional[float]:
    """A timeout in seconds (None: no limit); ValueError for a negative one."""
    if value is None:
        return None
    s = units.seconds(value, name)
    if s < 0:
        raise ValueError("%s: a timeout is 0 seconds or more, or None to wait as long as the "
                         "daemon lives" % units.setting_text(name, value))
    return s


def _set_command_timeout(lib: _lib.Library, seconds: Optional[float]) -> None:
    """The library's command timeout: ``seconds`` (at least 1 ms), or none."""
    global _command_timeout_ms
    if seconds is None:
        ms = 0
    else:
        ms = int(min(max(1.0, math.ceil(seconds * 1000.0)), _UINT32_MS_MAX))
    if ms != _command_timeout_ms:
        lib.velk_set_command_timeout(ms)
        _command_timeout_ms = ms


def _start_hint(key: int, default_key: int) -> str:
    k = "" if key == default_key else " -k %d" % key
    return "start one with `sudo velklnx%s` (or `velklnx%s --sim=1=7` for a simulated unit)" % (k, k)


def _timeout_error(key: int, seconds: Optional[float]) -> errors.DaemonTimeout:
    within = "" if seconds is None else " within %s" % units.format_si(seconds, "s")
    return errors.DaemonTimeout(
        "the daemon on key %d did not answer%s: it lives but does not serve (stopped, or held "
        "up); the call was given up, and the next one waits for the daemon first" % (key, within),
        Status.TIMED_OUT, status_text(Status.TIMED_OUT))


def _library_status_error(status: int, port: int, key: int,
                          lib: _lib.Library) -> Optional[errors.VelkError]:
    """The exception for one of the library's own statuses, else None."""
    meaning = status_text(status)
    if status == Status.NO_DAEMON:
        return errors.DaemonNotRunning("no velklnx daemon serves key %d: %s" % (
            key, _start_hint(key, lib.limits.default_key)), status, meaning, port, key)
    if status == Status.BUSY:
        pid = lib.velk_busy_pid()
        return errors.DaemonBusy("the daemon on key %d is in use by PID %d" % (key, pid) if pid else
                                 "the daemon on key %d is in use by another process" % key,
                                 status, meaning, port, pid or None)
    if status in (Status.UNTRUSTED, Status.NOT_PERMITTED):
        return errors.OpenError("the segment on key %d: %s" % (key, meaning), status, meaning, port)
    if status in _GONE:
        return errors.DaemonGone("the daemon on key %d went away during the open: %s" % (
            key, meaning), status, meaning)
    return None


def open(port: int = 1, key: Optional[int] = None, timeout: Timeout = None) -> "Scope":
    """Opens the unit on printer port ``port`` (1 to 3) and returns a Scope.

    ``key`` is the daemon's segment key (its ``velklnx -k``); by default the
    environment's VELK_KEY, else the library's default (8976). The C
    library attaches one segment per process, so every unit of a process
    must be reached through the same key: another key raises ValueError.
    ``timeout`` bounds, in seconds, every wait of the Scope for the daemon
    (the open's too; ``Scope.timeout`` changes it later); None waits as
    long as the daemon lives.

    Raises DaemonNotRunning when no daemon serves the key, DaemonBusy when
    another process holds it, OpenError (with ``status``) when the unit did
    not open, DaemonTimeout when the daemon did not answer in time. A unit
    that opened on its default calibration (status 6) gives a
    CalibrationWarning.
    """
    global _pinned_key, _selected
    lib = _lib.load()
    low, high = lib.limits.port_min, lib.limits.port_max
    if isinstance(port, bool) or not isinstance(port, int) or not low <= port <= high:
        raise ValueError("port=%r: the printer port is %d to %d" % (port, low, high))
    key = _key_from(key)
    wait = _seconds_or_none(timeout, "timeout")
    with _lock:
        if _pinned_key is not None and key != _pinned_key:
            raise ValueError(
                "key=%d: this process already uses the daemon on key %d; the library reaches "
                "one daemon per process (use another process for key %d)" % (key, _pinned_key, key))
        if port in _open_ports:
            raise ValueError("the unit on port %d is already open in this process" % port)
        # The library reads VELK_KEY when it attaches the segment, and keeps
        # the segment for the life of the process.
        os.environ["VELK_KEY"] = str(key)
        _selected = None
        _set_command_timeout(lib, wait)
        opened = lib.velk_open_unit(port)
        status = lib.velk_get_status()
        if status not in (Status.NO_DAEMON, Status.UNTRUSTED, Status.NOT_PERMITTED):
            _pinned_key = key
        if status == Status.TIMED_OUT:
            raise _timeout_error(key, wait)
        failure = _library_status_error(status, port, key, lib)
        if failure is not None:
            raise failure
        if not opened:
            meaning = status_text(status)
            if status == Status.NO_IMAGES:
                meaning += " (hardware version %d; the daemon looks in %s)" % (
                    lib.velk_get_hw_version(), lib.velk_image_dir().decode("utf-8", "replace"))
            raise errors.OpenError("the unit on port %d did not open: status %d, %s" % (
                port, status, meaning), status, meaning, port)
        scope = Scope(lib, port, key, status, wait)
        _open_ports[port] = weakref.ref(scope)
    if status == Status.DEFAULT_CALIBRATION:
        warnings.warn("the unit on port %d opened on its default calibration: its record failed "
                      "its check" % port, errors.CalibrationWarning, stacklevel=2)
    if not scope._described.reads_samples:
        warnings.warn("the %s (hardware version %d) delivers no converted samples through this "
                      "library: its values read 0" % (scope._described.product_name,
                                                       scope.hw_version),
                      errors.UnitWarning, stacklevel=2)
    return scope


class _Handle:
    """The part of a Scope its finalizer may hold: closing needs no Scope."""

    def __init__(self, lib: _lib.Library, port: int, key: int, timeout: Optional[float]) -> None:
        self.lib = lib
        self.port = port
        self.key = key
        self.timeout = timeout
        self.closed = False
        self.gone = False

    def bound(self, seconds: Optional[float]) -> Optional[float]:
        """Sets the library's command timeout to ``seconds`` or the Scope's
        own, whichever is shorter; returns the one set."""
        if seconds is None or (self.timeout is not None and self.timeout < seconds):
            seconds = self.timeout
        _set_command_timeout(self.lib, seconds)
        return seconds

    def command(self, fn: Callable[..., T], *args: Any, within: Optional[float] = None) -> T:
        """Runs a library command bounded by ``within`` seconds (and the
        Scope's timeout); DaemonGone or DaemonTimeout when it could not."""
        if self.gone:
            raise self.gone_error(Status.DAEMON_GONE)
        limit = self.bound(within)
        result = fn(*args)
        self.check(limit)
        return result

    def gone_error(self, status: int) -> errors.DaemonGone:
        return errors.DaemonGone("the daemon on key %d: %s; open the unit again" % (
            self.key, status_text(status)), status, status_text(status))

    def check(self, limit: Optional[float] = None) -> None:
        """DaemonGone when the last call found the daemon gone, DaemonTimeout
        when it did not answer within ``limit``."""
        status = self.lib.velk_get_status()
        if status in _GONE:
            self.gone = True
            raise self.gone_error(status)
        if status == Status.TIMED_OUT:
            raise _timeout_error(self.key, limit)

    def close(self) -> None:
        global _selected
        with _lock:
            if self.closed:
                return
            self.closed = True
            _selected = None
            ref = _open_ports.get(self.port)
            if ref is not None:
                owner = ref()
                if owner is None or owner._handle is self:
                    del _open_ports[self.port]
            # Also after the daemon has gone: the library then sends nothing
            # and returns at once, but forgets the unit.
            self.bound(None)
            self.lib.velk_close_unit(self.port)


_Applied = Tuple[Mapping[str, Any], _settings.Settings, int]


class Scope:
    """An opened unit. Use it in a ``with`` block, or call close().

    Settings (see configure) are kept by the Scope and reach the unit with
    the next capture; capture(), single() and frames() take the same
    keywords for themselves alone. ``timeout`` bounds every wait for the
    daemon in seconds (None: as long as the daemon lives).
    """

    def __init__(self, lib: _lib.Library, port: int, key: int, status: int,
                 timeout: Optional[float] = None) -> None:
        self._lib = lib
        self._handle = _Handle(lib, port, key, timeout)
        self._finalizer = weakref.finalize(self, self._handle.close)
        self.port = port
        self.key = key
        self.status = status
        described = lib.unit_info()
        if described is None:
            raise errors.OpenError("the unit on port %d opened but the library does not describe "
                                   "it: status %d" % (port, lib.velk_get_status()),
                                   lib.velk_get_status(), None, port)
        self._described = described
        self.hw_version: int = described.hw_version
        self.product: int = described.product
        self.variant: str = described.variant.decode("ascii", "replace")
        self._unit = _settings.Unit(
            hw_version=described.hw_version,
            ranges_mv=tuple(described.ranges_mv[: described.range_count]),
            channel_count=described.channels, channel_modes=described.channel_modes,
            highest_trigger_source=described.highest_trigger_source,
            full_scale=described.full_scale, limits=lib.limits)
        self._summary = UnitSummary(
            port=port, hw_version=described.hw_version, variant=self.variant,
            converter_bits=described.converter_bits, product=described.product, status=status,
            full_scale=described.full_scale, sample_min=described.sample_min,
            sample_max=described.sample_max)
        self._stored: Mapping[str, Any] = _settings.Wanted()
        self._applied: Optional[_Applied] = None
        self._dirty = True
        self._info: Optional[Info] = None
        self._single_values = (ctypes.c_int16 * 2)()
        self._last_merge: Optional[Tuple[Mapping[str, Any], Dict[str, Any], Mapping[str, Any]]] = None

    # --- life -------------------------------------------------------------

    def close(self) -> None:
        """Closes the unit (stops a running capture). Safe to call twice,
        and after the daemon has gone."""
        self._finalizer()

    @property
    def closed(self) -> bool:
        """True once the unit was closed."""
        return self._handle.closed

    @property
    def timeout(self) -> Optional[float]:
        """The longest, in seconds, that any call of this Scope waits for the
        daemon to finish a command (None: as long as the daemon lives)."""
        return self._handle.timeout

    @timeout.setter
    def timeout(self, value: Timeout) -> None:
        self._handle.timeout = _seconds_or_none(value, "timeout")

    def __enter__(self) -> "Scope":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return "<velk.Scope port %d, hardware version %d (%s)%s>" % (
            self.port, self.hw_version, self.variant, ", closed" if self.closed else "")

    def _select(self) -> None:
        global _selected
        handle = self._handle
        if handle.closed:
            raise errors.VelkError("the unit on port %d is closed" % self.port)
        if handle.gone:
            raise handle.gone_error(Status.DAEMON_GONE)
        # Selecting the unit already current is a no-op in the library: the
        # call is left out then.
        if _selected != self.port:
            _selected = None
            handle.bound(None)
            if self._lib.velk_set_unit(self.port) == 1:
                _selected = self.port
            else:
                self._dirty = True
                handle.check(handle.timeout)

    # --- settings ---------------------------------------------------------

    def _prepare(self, merged: Mapping[str, Any]) -> Tuple[_settings.Settings, int]:
        """Applies the merged settings unless the block holds them already;
        returns (Settings, largest sample count)."""
        kept = self._applied
        if kept is not None and not self._dirty and (kept[0] is merged or kept[0] == merged):
            return kept[1], kept[2]
        parsed = _settings.parse(merged, self._unit)
        self._dirty = True
        self._handle.bound(None)
        try:
            applied, limit = _settings.apply(self._lib, self._unit, parsed)
        except ValueError:
            # A refusal may come from a daemon that did not answer in time.
            self._handle.check(self._handle.timeout)
            # Some settings have reached the block already: put back the
            # ones in force before, so that a refusal changes nothing.
            if self._applied is not None:
                _settings.apply(self._lib, self._unit,
                                _settings.parse(self._applied[0], self._unit))
                self._dirty = False
            raise
        self._applied = (merged, applied, limit)
        self._dirty = False
        return applied, limit

    def configure(self, **settings: Any) -> _settings.Settings:
        """Keeps settings for later captures and returns the Settings applied.

        ``channels`` 'a', 'b' or 'ab' (a set of a-d on the four-channel unit);
        ``range`` (or ``range_a``, ``range_b``) a full scale: '5V', '200mV'
        or volts; ``coupling`` (``coupling_a``, ``coupling_b``) 'ac' or 'dc';
        ``interval`` seconds or ``sample_rate`` hertz (the nearest timebase
        is taken, see the result) or ``timebase`` an index; ``oversample`` 1
        to 16; ``trigger`` None, 'a' or 'b'; ``edge`` 'rising' or 'falling';
        ``level`` volts on the trigger channel's range; ``position`` percent
        of the capture (-50 puts the trigger in the middle, 0 starts the
        capture at it); ``generator`` hertz (3 to 250000; 0 or 'off' switches
        it off; None leaves it).

        A setting the unit does not take raises ValueError naming the
        setting as given and what the unit accepts, and the kept settings
        stay as they were.
        """
        with _lock:
            self._select()
            merged = _settings.merge(self._stored, settings)
            applied, _ = self._prepare(merged)
            self._stored = merged
            return applied

    def reset(self) -> None:
        """Forgets the kept settings: later captures use the defaults again
        (both channels, 5 V DC, about 1 us, no trigger; the signal generator
        is left as it is)."""
        with _lock:
            self._select()
            self._stored = _settings.Wanted()

    @property
    def settings(self) -> _settings.Settings:
        """The kept settings, as applied to the unit."""
        with _lock:
            self._select()
            return self._prepare(self._stored)[0]

    def max_samples(self, **settings: Any) -> int:
        """The most samples per channel one capture can take with the kept
        settings and these."""
        with _lock:
            self._select()
            return self._prepare(_settings.merge(self._stored, settings))[1]

    # --- captures ---------------------------------------------------------

    def _count(self, samples: Any, duration: Any, applied: _settings.Settings, limit: int) -> int:
        if duration is None and type(samples) is int and 1 <= samples <= limit:
            return samples
        if samples is not None and duration is not None:
            raise ValueError("samples= and duration= choose the same thing: give one of them")
        most = ("at most %d samples per channel with these settings (%s at %s)" % (
            limit, units.format_si(limit * applied.interval, "s"),
            units.format_si(applied.interval, "s")) if limit > 0 else
            "the unit's memory holds no capture with these settings")
        if duration is not None:
            d = units.seconds(duration, "duration")
            # Compared before any rounding, so that no duration is too large.
            longest = limit * applied.interval
            if not 0 < d <= longest * (1 + 1e-9) + applied.interval / 2:
                raise ValueError("%s: a duration above 0 and up to %s: %s" % (
                    units.setting_text("duration", duration), units.format_si(longest, "s"), most))
            n = max(1, units.nearest_int(d / applied.interval))
            return min(n, limit)
        if samples is None:
            n = DEFAULT_SAMPLES
        else:
            if isinstance(samples, bool) or not isinstance(samples, (int, np.integer)):
                raise ValueError("%s: the sample count is a whole number from 1 to %d" % (
                    units.setting_text("samples", samples), limit))
            n = int(samples)
        if not 1 <= n <= limit:
            raise ValueError("%s: %s" % (units.setting_text("samples", samples if samples is not None
                                                             else n), most))
        return n

    def _wait(self, expected: float, deadline: Optional[float], start: float,
              told: Optional[float]) -> bool:
        """Polls until the capture is complete (True) or the deadline passes;
        the first ready command, asked at ``start``, found it running.
        ``told`` is the capture's timeout, as a DaemonTimeout names it."""
        ready, handle = self._lib.velk_ready, self._handle
        # Looks at least `poll` apart; a ready command that itself waited
        # that long for the daemon needs no sleep after it.
        poll = min(max(expected / 50.0, 0.0005), 0.05)
        asked = start
        while True:
            now = time.monotonic()
            if deadline is not None and now >= deadline:
                return False
            pause = poll - (now - asked)
            if deadline is not None:
                pause = min(pause, deadline - now)
            if pause > 0:
                time.sleep(pause)
            asked = time.monotonic()
            handle.bound(None if deadline is None else max(deadline - asked, COMMAND_FLOOR))
            # The run and ready commands answer 1 only when the daemon took
            # them: the status needs a look after a 0 alone.
            if ready():
                return True
            handle.check(told)

    def _take(self, n: int, applied: _settings.Settings, timeout: Any,
              on_timeout: str) -> Capture:
        lib, handle = self._lib, self._handle
        mode = applied.channels
        # The arrays the samples are read into, and their addresses (taken
        # here, while the caches are warm, not after the wait).
        a: Optional[CountArray] = None
        b: Optional[CountArray] = None
        if mode not in ("ab", "a", "b"):
            raise errors.VelkError("channels=%r: the library reads no samples for this channel set "
                                   "of the four-channel unit; take 'a', 'b' or 'ab'" % mode)
        if "a" in mode:
            a = np.empty(n, np.int16)
        if "b" in mode:
            b = np.empty(n, np.int16)
        pa = None if a is None else a.ctypes.data
        pb = None if b is None else b.ctypes.data
        expected = n * applied.interval
        if timeout == AUTO:
            seconds: Optional[float] = expected + AUTO_MARGIN
        else:
            seconds = _seconds_or_none(timeout, "timeout")
        start = time.monotonic()
        deadline = None if seconds is None else start + seconds
        stamp = datetime.datetime.now(datetime.timezone.utc)
        # The unit was selected just before, with the daemon not known gone.
        handle.bound(None if seconds is None else max(seconds, COMMAND_FLOOR))
        if not lib.velk_run(n):
            handle.check(seconds)
            raise errors.VelkError("the capture did not start: the unit's logic array could not be "
                                   "loaded")
        try:
            handle.bound(None if deadline is None else
                         max(deadline - time.monotonic(), COMMAND_FLOOR))
            complete = bool(lib.velk_ready())
            if not complete:
                handle.check(seconds)
                complete = self._wait(expected, deadline, start, seconds)
        except KeyboardInterrupt:
            handle.command(lib.velk_stop, within=READOUT_GRACE)
            raise
        except errors.DaemonTimeout:
            self._dirty = True
            raise
        # get-values stops a capture still running and reads what the memory
        # holds up to where it stopped.
        left = None if deadline is None else max(deadline - time.monotonic(), READOUT_GRACE,
                                                  n * READOUT_PER_SAMPLE)
        try:
            handle.command(lib.velk_get_values, pa, pb, n, within=left)
        except errors.DaemonTimeout:
            self._dirty = True
            raise
        taken = n if complete else max(0, min(n, lib.velk_samples_taken()))
        counts: Dict[str, CountArray] = {}
        overflow: Dict[str, bool] = {}
        for c, array in (("a", a), ("b", b)):
            if array is None:
                continue
            flagged = bool(lib.velk_get_overflow("ab".index(c)))
            if taken < n:
                # Stopped before its end, the capture took only the samples
                # at the end of the arrays; the words before them are from
                # earlier, and so may be the overflow flag.
                array = np.ascontiguousarray(array[n - taken:])
                flagged = _client.load().kept_overflow(flagged, array, n, self._summary)
            counts[c], overflow[c] = array, flagged
        capture = Capture(counts, overflow, applied, taken, complete and applied.trigger is not None,
                          self._summary, stamp, complete, asked=n)
        if not complete and on_timeout == "raise":
            waited = units.format_si(seconds or 0.0, "s")
            if applied.trigger is None:
                message = "the capture did not complete within %s" % waited
            else:
                message = "no trigger within %s (channel %s, %s edge at %s)" % (
                    waited, applied.trigger.upper(), applied.edge,
                    units.format_si(applied.level, "V"))
            raise errors.TriggerTimeout(message, capture)
        return capture

    @staticmethod
    def _check_on_timeout(on_timeout: str) -> None:
        if on_timeout not in ("raise", "return"):
            raise ValueError("on_timeout=%r: 'raise' or 'return'" % (on_timeout,))

    def capture(self, samples: Optional[int] = None, duration: Optional[Seconds] = None,
                timeout: Union[Timeout, str] = AUTO, on_timeout: str = "raise",
                **settings: Any) -> Capture:
        """Takes one capture and returns a Capture.

        ``samples`` per channel (default 1000), or ``duration`` in seconds.
        ``timeout`` in seconds bounds the whole capture, the wait for the
        trigger and for the daemon (default: the capture's length plus 5 s;
        None waits as long as the daemon lives). When no trigger came in
        time, TriggerTimeout (a TimeoutError) is raised carrying what the
        capture had taken, or with ``on_timeout='return'`` that capture is
        returned with ``triggered`` False; a daemon that did not answer in
        time raises DaemonTimeout. The keyword settings of configure() apply
        to this capture alone.
        """
        if on_timeout != "raise" and on_timeout != "return":
            self._check_on_timeout(on_timeout)
        with _lock:
            self._select()
            # The kept settings are never changed in place: without settings
            # of its own the capture compares them by identity alone, and
            # with the same ones as the capture before it takes the same merge.
            merged = self._stored
            if settings:
                last = self._last_merge
                if last is not None and last[0] is merged and last[1] == settings:
                    merged = last[2]
                else:
                    merged = _settings.merge(merged, settings)
                    self._last_merge = (self._stored, settings, merged)
            applied, limit = self._prepare(merged)
            n = self._count(samples, duration, applied, limit)
            return self._take(n, applied, timeout, on_timeout)

    def frames(self, samples: Optional[int] = None, count: Optional[int] = None,
               duration: Optional[Seconds] = None, timeout: Union[Timeout, str] = AUTO,
               on_timeout: str = "raise", rapid: bool = True,
               **settings: Any) -> Iterator[Capture]:
        """Yields captures one after the other: ``count`` of them, or until
        the loop stops. Rapid mode holds the front end and the signal
        generator as the first capture set them, so captures follow each other
        closely; it ends when the generator does. Arguments as for capture().
        """
        self._check_on_timeout(on_timeout)
        if count is not None and (isinstance(count, bool) or not isinstance(count, int) or count < 0):
            raise ValueError("count=%r: a whole number of captures, or None for no end" % (count,))
        with _lock:
            self._select()
            merged = _settings.merge(self._stored, settings)
            applied, limit = self._prepare(merged)
            n = self._count(samples, duration, applied, limit)
        return self._frames(merged, n, count, timeout, on_timeout, rapid)

    def _frames(self, merged: Mapping[str, Any], n: int, count: Optional[int], timeout: Any,
                on_timeout: str, rapid: bool) -> Generator[Capture, None, None]:
        armed = False
        try:
            k = 0
            applied: Optional[_settings.Settings] = None
            while count is None or k < count:
                with _lock:
                    self._select()
                    if self._dirty or not armed or applied is None:
                        applied, _ = self._prepare(merged)
                        if rapid:
                            self._handle.command(self._lib.velk_set_rapid, 1)
                            armed = True
                    capture = self._take(n, applied, timeout, on_timeout)
                yield capture
                k += 1
        finally:
            if armed and not self._handle.closed and not self._handle.gone:
                with _lock:
                    try:
                        self._select()
                        self._handle.command(self._lib.velk_set_rapid, 0)
                    except (errors.DaemonGone, errors.DaemonTimeout):
                        pass

    def single(self, **settings: Any) -> Reading:
        """One averaged reading of both channels (the unit averages ten
        samples of a short capture of its own); returns a Reading with ``a``
        and ``b`` in volts. Takes the range and coupling settings."""
        front = {"range", "range_a", "range_b", "coupling", "coupling_a", "coupling_b"}
        other = sorted(set(settings) - front)
        if other:
            raise TypeError("single() takes range and coupling settings, not %s" % ", ".join(other))
        with _lock:
            self._select()
            merged = _settings.merge(self._stored, settings)
            merged["trigger"] = None  # a kept trigger level need not fit a new range here
            p = _settings.parse(merged, self._unit)
            self._dirty = True  # the reading leaves settings of its own in the block
            self._handle.bound(None)
            for ch in (0, 1):
                if self._lib.velk_set_range(ch, p.range_index[ch]) != p.range_mv[ch]:
                    self._handle.check(self._handle.timeout)
                    raise ValueError("%s: refused by the unit; it takes %s" % (
                        p.written("range_" + "ab"[ch]), self._unit.ranges_text()))
                self._lib.velk_set_dc(ch, 1 if p.dc[ch] else 0)
            values = self._single_values
            self._handle.command(self._lib.velk_get_single, ctypes.addressof(values))
            overflow = (bool(self._lib.velk_get_overflow(0)), bool(self._lib.velk_get_overflow(1)))
            return Reading((values[0], values[1]), overflow,
                           (p.range_mv[0] / 1000.0, p.range_mv[1] / 1000.0), self._unit.full_scale)

    def led(self, on: bool) -> None:
        """Switches the unit's LED on or off."""
        with _lock:
            self._select()
            self._handle.command(self._lib.velk_test, 0, 1 if on else 0)

    # --- what the unit is -------------------------------------------------

    @property
    def info(self) -> Info:
        """The unit's identification, calibration record, ranges and
        timebases (an Info), as the library describes it; read once."""
        with _lock:
            self._select()
            if self._info is None:
                self._info = self._read_info()
            return self._info

    def _read_info(self) -> Info:
        lib = self._lib
        described = lib.unit_info()
        if described is None:
            self._handle.check(self._handle.timeout)
            raise errors.VelkError("the unit on port %d is no longer open: status %d" % (
                self.port, lib.velk_get_status()), lib.velk_get_status())
        # Intervals for both channels and for channel A alone, free running
        # and without oversampling: the second shows interleaving where the
        # unit has it. The listing itself leaves the block alone; these two
        # settings do not.
        self._dirty = True
        lib.velk_set_oversample(1)
        lib.velk_set_trigger(0, 0, 0, 0, 0)
        both = timebases_from(lib.timebases(2))
        one = timebases_from(lib.timebases(0))
        return info_from(described, self.key, status_text(self.status),
                         (lib.velk_has_relays() & 0xFFFF) != 0, both, one, lib.limits.gain_one)
