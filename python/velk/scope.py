"""A unit as a Python object: open, configure, capture, close.

The C library keeps one control block per printer port and makes one of
them current; every call of a Scope makes its own port current first, so
several units can be used side by side. The library is for one thread: a
process-wide lock keeps the calls of different threads apart.

Waiting: a capture is started with one library command and then polled with
ready commands from here, so a timeout needs no help from the library. The
library ends every call within about a second when the daemon has gone
(statuses 24 and 25), and each command's status is looked at afterwards.
"""

import ctypes
import os
import struct
import threading
import time
import warnings
import weakref

import numpy as np

from . import _lib, _segment, errors, settings as _settings, units
from .capture import Capture, Reading
from .info import Info, decode_record

DEFAULT_KEY = 8976
DEFAULT_SAMPLES = 1000
# The sample buffer holds 65536 values, shared by two channels.
BUFFER_TWO_CHANNELS = 32768
BUFFER_ONE_CHANNEL = 65536
AUTO = "auto"  # timeout: the capture's own length plus AUTO_MARGIN seconds
AUTO_MARGIN = 5.0
_KEY_MAX = 2 ** 31 - 1

_lock = threading.RLock()
_pinned_key = None
_open_ports = {}
# The port whose block the library holds as the current one, as far as this
# module knows (None: unknown). Only _select() changes it to a port; the open
# and close calls select units of their own, so they make it unknown.
_selected = None
_GONE = (errors.STATUS_DAEMON_GONE, errors.STATUS_DAEMON_RESTARTED,
         errors.STATUS_NOT_OPENED, errors.STATUS_OTHER_PROCESS)
_c_int16 = ctypes.c_int16
_address = ctypes.addressof


def status_text(status):
    """The meaning of a status code (the open command's 0 to 13, the
    library's 20 to 25)."""
    return _lib.load().velk_status_text(status).decode("utf-8", "replace")


def _key_from(key):
    if key is None:
        text = os.environ.get("VELK_KEY")
        if text is None:
            return DEFAULT_KEY
        if not text.isdigit() or not 0 < int(text) <= _KEY_MAX:
            raise ValueError("VELK_KEY must be a decimal number > 0, not %r" % text)
        return int(text)
    if isinstance(key, bool) or not isinstance(key, int) or not 0 < key <= _KEY_MAX:
        raise ValueError("key=%r: the segment key is a whole number from 1 to %d" % (key, _KEY_MAX))
    return key


def _start_hint(key):
    k = "" if key == DEFAULT_KEY else " -k %d" % key
    return "start one with `sudo velklnx%s` (or `velklnx%s --sim=1=7` for a simulated unit)" % (k, k)


def _library_status_error(status, port, key, lib):
    """The exception for one of the library's own statuses, else None."""
    meaning = status_text(status)
    if status == errors.STATUS_NO_DAEMON:
        return errors.DaemonNotRunning("no velklnx daemon serves key %d: %s" % (key, _start_hint(key)),
                                       status, meaning, port, key)
    if status == errors.STATUS_BUSY:
        pid = lib.velk_busy_pid()
        return errors.DaemonBusy("the daemon on key %d is in use by PID %d" % (key, pid) if pid else
                                 "the daemon on key %d is in use by another process" % key,
                                 status, meaning, port, pid or None)
    if status in (errors.STATUS_UNTRUSTED, errors.STATUS_NOT_PERMITTED):
        return errors.OpenError("the segment on key %d: %s" % (key, meaning), status, meaning, port)
    return None


def open(port=1, key=None):
    """Opens the unit on printer port ``port`` (1 to 3) and returns a Scope.

    ``key`` is the daemon's segment key (its ``velklnx -k``); by default the
    environment's VELK_KEY, else 8976. The C library attaches one segment
    per process, so every unit of a process must be reached through the
    same key: another key raises ValueError.

    Raises DaemonNotRunning when no daemon serves the key, DaemonBusy when
    another process holds it, OpenError (with ``status``) when the unit did
    not open. A unit that opened on its default calibration (status 6) gives
    a CalibrationWarning.
    """
    global _pinned_key, _selected
    if isinstance(port, bool) or not isinstance(port, int) or not 1 <= port <= 3:
        raise ValueError("port=%r: the printer port is 1, 2 or 3" % (port,))
    key = _key_from(key)
    lib = _lib.load()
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
        opened = lib.velk_open_unit(port)
        status = lib.velk_get_status()
        if status not in (errors.STATUS_NO_DAEMON, errors.STATUS_UNTRUSTED,
                          errors.STATUS_NOT_PERMITTED):
            _pinned_key = key
        failure = _library_status_error(status, port, key, lib)
        if failure is not None:
            raise failure
        if status in (errors.STATUS_DAEMON_GONE, errors.STATUS_DAEMON_RESTARTED):
            raise errors.DaemonGone("the daemon on key %d went away during the open: %s" % (
                key, status_text(status)), status, status_text(status))
        if not opened:
            meaning = status_text(status)
            if status == errors.STATUS_NO_IMAGES:
                meaning += " (hardware version %d; the daemon looks in %s)" % (
                    lib.velk_get_hw_version(), lib.velk_image_dir().decode("utf-8", "replace"))
            raise errors.OpenError("the unit on port %d did not open: status %d, %s" % (
                port, status, meaning), status, meaning, port)
        scope = Scope(lib, port, key, status)
        _open_ports[port] = weakref.ref(scope)
    if status == 6:
        warnings.warn("the unit on port %d opened on its default calibration: its record failed "
                      "its check" % port, errors.CalibrationWarning, stacklevel=2)
    if scope.hw_version == 10:
        warnings.warn("the four-channel unit (hardware version 10) delivers no converted samples "
                      "through this library: its values read 0", errors.UnitWarning, stacklevel=2)
    return scope


class _Handle:
    """The part of a Scope its finalizer may hold: closing needs no Scope."""

    def __init__(self, lib, port, key):
        self.lib = lib
        self.port = port
        self.key = key
        self.closed = False
        self.gone = False

    def command(self, fn, *args):
        """Runs a library command; DaemonGone when the daemon went away."""
        if self.gone:
            raise errors.DaemonGone("the daemon on key %d has gone; open the unit again" % self.key,
                                    errors.STATUS_DAEMON_GONE, status_text(24))
        result = fn(*args)
        self.check()
        return result

    def check(self):
        """DaemonGone when the last command found the daemon gone."""
        status = self.lib.velk_get_status()
        if status in _GONE:
            self.gone = True
            raise errors.DaemonGone("the daemon on key %d: %s" % (self.key, status_text(status)),
                                    status, status_text(status))

    def close(self):
        global _selected
        with _lock:
            if self.closed:
                return
            self.closed = True
            _selected = None
            ref = _open_ports.get(self.port)
            if ref is not None and (ref() is None or ref()._handle is self):
                del _open_ports[self.port]
            # Also after the daemon has gone: the library then sends nothing
            # and returns at once, but forgets the unit.
            self.lib.velk_close_unit(self.port)


class Scope:
    """An opened unit. Use it in a ``with`` block, or call close().

    Settings (see configure) are kept by the Scope and reach the unit with
    the next capture; capture(), single() and frames() take the same
    keywords for themselves alone.
    """

    def __init__(self, lib, port, key, status):
        self._lib = lib
        self._handle = _Handle(lib, port, key)
        self._finalizer = weakref.finalize(self, self._handle.close)
        self.port = port
        self.key = key
        self.status = status
        self.hw_version = lib.velk_get_hw_version()
        self.product = lib.velk_get_product()
        facts = units.VERSIONS.get(self.hw_version, ("unknown", 0, 2))
        self.family = facts[0]
        # The ranges as the library takes them: an index below the unit's
        # lowest reads as millivolts and finds nothing.
        ranges = tuple(mv for mv in (lib.velk_set_range(0, i) for i in range(11)) if mv)
        self._unit = _settings.Unit(self.hw_version, ranges, facts[2],
                                    units.full_scale_counts(self.hw_version))
        self._stored = {}
        self._applied = None  # (merged settings, Settings, sample limit)
        self._dirty = True
        self._info = None
        self._single_values = (ctypes.c_int16 * 2)()
        self._last_merge = None  # (kept settings, a capture's own, merged)

    # --- life -------------------------------------------------------------

    def close(self):
        """Closes the unit (stops a running capture). Safe to call twice,
        and after the daemon has gone."""
        self._finalizer()

    @property
    def closed(self):
        """True once the unit was closed."""
        return self._handle.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "<velk.Scope port %d, hardware version %d (%s)%s>" % (
            self.port, self.hw_version, self.family, ", closed" if self.closed else "")

    def _select(self):
        global _selected
        handle = self._handle
        if handle.closed:
            raise errors.VelkError("the unit on port %d is closed" % self.port)
        if handle.gone:
            raise errors.DaemonGone("the daemon on key %d has gone; open the unit again" % self.key,
                                    errors.STATUS_DAEMON_GONE, status_text(24))
        # Selecting the unit already current is a no-op in the library: the
        # call is left out then.
        if _selected != self.port:
            _selected = None
            if self._lib.velk_set_unit(self.port) == 1:
                _selected = self.port

    # --- settings ---------------------------------------------------------

    def _prepare(self, merged):
        """Applies the merged settings unless the block holds them already;
        returns (Settings, largest sample count)."""
        kept = self._applied
        if kept is not None and not self._dirty and (kept[0] is merged or kept[0] == merged):
            return kept[1], kept[2]
        parsed = _settings.parse(merged, self._unit)
        self._dirty = True
        try:
            applied = _settings.apply(self._lib, self._unit, parsed)
        except ValueError:
            # Some settings have reached the block already: put back the
            # ones in force before, so that a refusal changes nothing.
            if self._applied is not None:
                _settings.apply(self._lib, self._unit, _settings.parse(self._applied[0], self._unit))
                self._dirty = False
            raise
        memory = self._lib.velk_max_samples()
        limit = min(memory, BUFFER_TWO_CHANNELS if parsed.mode == 2 else BUFFER_ONE_CHANNEL)
        self._applied = (merged, applied, limit)
        self._dirty = False
        return applied, limit

    def configure(self, **settings):
        """Keeps settings for later captures and returns the Settings applied.

        ``channels`` 'a', 'b' or 'ab' (a set of a-d on the four-channel unit);
        ``range`` (or ``range_a``, ``range_b``) a full scale: '5V', '200mV'
        or volts; ``coupling`` (``coupling_a``, ``coupling_b``) 'ac' or 'dc';
        ``interval`` seconds (the nearest timebase is taken, see the result)
        or ``timebase`` an index; ``oversample`` 1 to 16; ``trigger`` None,
        'a' or 'b'; ``edge`` 'rising' or 'falling'; ``level`` volts on the
        trigger channel's range; ``position`` percent of the capture (-50 puts
        the trigger in the middle, 0 starts the capture at it); ``generator``
        hertz (3 to 250000; 0 or 'off' switches it off; None leaves it).

        A setting the unit does not take raises ValueError naming what it
        accepts, and the kept settings stay as they were.
        """
        with _lock:
            self._select()
            merged = _settings.merge(self._stored, settings)
            applied, _ = self._prepare(merged)
            self._stored = merged
            return applied

    def reset(self):
        """Forgets the kept settings: later captures use the defaults again
        (both channels, 5 V DC, about 1 us, no trigger; the signal generator
        is left as it is)."""
        with _lock:
            self._select()
            self._stored = {}

    @property
    def settings(self):
        """The kept settings, as applied to the unit."""
        with _lock:
            self._select()
            return self._prepare(self._stored)[0]

    def max_samples(self, **settings):
        """The most samples per channel one capture can take with the kept
        settings and these."""
        with _lock:
            self._select()
            return self._prepare(_settings.merge(self._stored, settings))[1]

    # --- captures ---------------------------------------------------------

    def _count(self, samples, duration, applied, limit):
        if duration is None and type(samples) is int and 1 <= samples <= limit:
            return samples
        if samples is not None and duration is not None:
            raise ValueError("samples= and duration= choose the same thing: give one of them")
        if duration is not None:
            d = units.seconds(duration, "duration")
            n = max(1, units.nearest_int(d / applied.interval))
            what = "duration=%r needs %d samples at %s" % (duration, n,
                                                          units.format_si(applied.interval, "s"))
        else:
            n = DEFAULT_SAMPLES if samples is None else samples
            if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 1:
                raise ValueError("samples=%r: the sample count is a whole number from 1" % (samples,))
            n = int(n)
            what = "samples=%d" % n
        if n > limit:
            raise ValueError("%s: at most %d samples per channel with these settings" % (what, limit)
                             if limit > 0 else
                             "%s: the unit's memory holds no capture with these settings" % what)
        return n

    def _wait(self, expected, timeout, start):
        """Polls until the capture is complete (True) or the timeout passes;
        the first ready command, asked at ``start``, found it running."""
        ready, handle = self._lib.velk_ready, self._handle
        # Looks at least `poll` apart; a ready command that itself waited
        # that long for the daemon needs no sleep after it.
        poll = min(max(expected / 50.0, 0.0005), 0.05)
        asked = start
        while True:
            now = time.monotonic()
            if timeout is not None and now - start >= timeout:
                return False
            pause = poll - (now - asked)
            if timeout is not None:
                pause = min(pause, timeout - (now - start))
            if pause > 0:
                time.sleep(pause)
            asked = time.monotonic()
            # The run and ready commands answer 1 only when the daemon took
            # them: the status needs a look after a 0 alone.
            if ready():
                return True
            handle.check()

    def _take(self, n, applied, timeout, on_timeout):
        lib, handle = self._lib, self._handle
        mode = applied.channels
        # The arrays the samples are read into, and their addresses (taken
        # here, while the caches are warm, not after the wait).
        if mode == "ab":
            a, b = np.empty(n, np.int16), np.empty(n, np.int16)
            counts = {"a": a, "b": b}
            pa, pb = _address(_c_int16.from_buffer(a)), _address(_c_int16.from_buffer(b))
        elif mode == "a":
            a, b = np.empty(n, np.int16), None
            counts = {"a": a}
            pa, pb = _address(_c_int16.from_buffer(a)), None
        elif mode == "b":
            a, b = None, np.empty(n, np.int16)
            counts = {"b": b}
            pa, pb = None, _address(_c_int16.from_buffer(b))
        else:
            raise errors.VelkError("channels=%r: the library reads no samples for this channel set "
                                   "of the four-channel unit; take 'a', 'b' or 'ab'" % mode)
        # The unit was selected just before, with the daemon not known gone.
        if not lib.velk_run(n):
            handle.check()
            raise errors.VelkError("the capture did not start: the unit's logic array could not be "
                                   "loaded")
        expected = n * applied.interval
        if timeout == AUTO:
            timeout = expected + AUTO_MARGIN
        elif timeout is not None:
            timeout = units.seconds(timeout, "timeout")
        try:
            start = time.monotonic()
            complete = lib.velk_ready()
            if not complete:
                handle.check()
                complete = self._wait(expected, timeout, start)
        except KeyboardInterrupt:
            handle.command(lib.velk_stop)
            raise
        # get-values stops a capture still running and reads what the memory
        # holds up to where it stopped.
        lib.velk_get_values(pa, pb, n)
        handle.check()
        overflow = lib.velk_get_overflow
        if b is None:
            overflow = {"a": bool(overflow(0))}
        elif a is None:
            overflow = {"b": bool(overflow(1))}
        else:
            overflow = {"a": bool(overflow(0)), "b": bool(overflow(1))}
        samples = n
        if not complete:
            # Stopped before its end, the capture took only the samples at
            # the end of the arrays; the words before them are from earlier,
            # and so is an overflow flag raised by them alone.
            samples = max(0, min(n, lib.velk_samples_taken()))
            fs = units.full_scale_counts(self.hw_version)
            for ch in counts:
                counts[ch] = counts[ch][n - samples:]
                overflow[ch] = overflow[ch] and bool(
                    ((counts[ch] >= fs) | (counts[ch] <= (-fs + 1 if fs == 2048 else -fs))).any())
        capture = Capture(counts, overflow, applied, samples, complete and applied.trigger is not None,
                          self.hw_version, self.port)
        if not complete and on_timeout == "raise":
            if applied.trigger is None:
                message = "the capture did not complete within %s" % units.format_si(timeout, "s")
            else:
                message = "no trigger within %s (channel %s, %s edge at %s)" % (
                    units.format_si(timeout, "s"), applied.trigger.upper(), applied.edge,
                    units.format_si(applied.level, "V"))
            raise errors.TriggerTimeout(message, capture)
        return capture

    @staticmethod
    def _check_on_timeout(on_timeout):
        if on_timeout not in ("raise", "return"):
            raise ValueError("on_timeout=%r: 'raise' or 'return'" % (on_timeout,))

    def capture(self, samples=None, duration=None, timeout=AUTO, on_timeout="raise", **settings):
        """Takes one capture and returns a Capture.

        ``samples`` per channel (default 1000), or ``duration`` in seconds.
        ``timeout`` in seconds bounds the wait for the trigger (default: the
        capture's length plus 5 s; None waits as long as the daemon lives).
        When it passes, TriggerTimeout (a TimeoutError) is raised carrying
        what the memory held, or with ``on_timeout='return'`` that capture is
        returned with ``triggered`` False. The keyword settings of
        configure() apply to this capture alone.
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

    def frames(self, samples=None, count=None, duration=None, timeout=AUTO, on_timeout="raise",
               rapid=True, **settings):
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

    def _frames(self, merged, n, count, timeout, on_timeout, rapid):
        armed = False
        try:
            k = 0
            while count is None or k < count:
                with _lock:
                    self._select()
                    if self._dirty or not armed:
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
                    self._select()
                    try:
                        self._handle.command(self._lib.velk_set_rapid, 0)
                    except errors.DaemonGone:
                        pass

    def single(self, **settings):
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
            for ch in (0, 1):
                if self._lib.velk_set_range(ch, p.range_index[ch]) != p.range_mv[ch]:
                    raise ValueError("range_%s=%s: refused by the unit" % (
                        "ab"[ch], units.format_range(p.range_mv[ch])))
                self._lib.velk_set_dc(ch, 1 if p.dc[ch] else 0)
            values = self._single_values
            self._handle.command(self._lib.velk_get_single, ctypes.addressof(values))
            overflow = (bool(self._lib.velk_get_overflow(0)), bool(self._lib.velk_get_overflow(1)))
            return Reading((values[0], values[1]), overflow,
                           (p.range_mv[0] / 1000.0, p.range_mv[1] / 1000.0), self._unit.full_scale)

    def led(self, on):
        """Switches the unit's LED on or off."""
        with _lock:
            self._select()
            self._handle.command(self._lib.velk_test, 0, 1 if on else 0)

    # --- what the unit is -------------------------------------------------

    @property
    def info(self):
        """The unit's identification, calibration record, ranges and
        timebases (an Info), read once."""
        with _lock:
            self._select()
            if self._info is None:
                self._info = self._read_info()
            return self._info

    def _read_info(self):
        lib = self._lib
        block = _segment.read_block(self.key)
        calibration = pic = depth = None
        if block is not None:
            calibration = decode_record(block[_segment.OFF_NVR:_segment.OFF_NVR + 128])
            pic = block[_segment.OFF_PIC_VERSION]
            depth = struct.unpack_from("<I", block, _segment.OFF_MEMORY_DEPTH)[0]
        # Intervals for both channels and for channel A alone, free running:
        # the second shows interleaving where the unit has it.
        self._dirty = True
        lib.velk_set_oversample(1)
        lib.velk_set_trigger(0, 0, 0, 0, 0)
        found = []
        for mode, cap in ((2, BUFFER_TWO_CHANNELS), (0, BUFFER_ONE_CHANNEL)):
            lib.velk_set_channels(mode)
            timebases = _settings.accepted_timebases(lib)
            largest = 0
            if timebases:
                iv, unused = ctypes.c_uint32(), ctypes.c_uint8()
                lib.velk_set_timebase(ctypes.byref(iv), ctypes.byref(unused), timebases[0][0])
                largest = min(lib.velk_max_samples(), cap)
            found.append(({tb: ns * 1e-9 for tb, ns in timebases}, largest))
        facts = units.VERSIONS.get(self.hw_version, ("unknown", 0, 2))
        return Info(
            port=self.port, key=self.key, hw_version=self.hw_version, family=facts[0],
            converter_bits=facts[1], channel_count=facts[2], product=self.product,
            product_name=units.PRODUCTS.get(self.product, "unknown"), status=self.status,
            status_text=status_text(self.status), microcontroller_version=pic, memory_depth=depth,
            relays=(lib.velk_has_relays() & 0xFFFF) != 0,
            ranges=tuple(mv / 1000.0 for mv in self._unit.ranges_mv),
            timebases=found[0][0], timebases_one_channel=found[1][0], max_samples=found[0][1],
            max_samples_one_channel=found[1][1], calibration=calibration)
