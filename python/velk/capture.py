"""A capture's samples in volts and seconds, and ways to save or show it."""

import io
import json
import mmap

import numpy as np

from . import units


_EXACT = 2 ** 53
_SMALL = 16384
_f64 = np.float64
# Time axes computed lately, by (samples, index of t = 0, interval in ns):
# captures in a row share them, each taking a copy of its own.
_AXES = {}
_AXES_KEPT = 4


def _time_axis(samples, start, ns):
    """The times of ``samples`` samples ``ns`` nanoseconds apart with t = 0
    at index ``start``, read-only; in the same steps as velkcap, so that
    both write the same digits: the index times the interval in whole
    nanoseconds, then times 1e-9."""
    key = (samples, start, ns)
    axis = _AXES.get(key)
    if axis is not None:
        return axis
    first, end = -start * ns, (samples - start) * ns
    if ns > 0 and max(-first, end) < _EXACT:
        # Below 2**53 the products are exact in float64: arange makes them.
        products = np.arange(first, end, ns, dtype=np.float64)
    else:
        products = np.arange(-start, samples - start, dtype=np.float64)
        products *= ns
    # Kept in a mapping of its own, apart from the heap: a long-lived array
    # amid the captures' arrays there makes the allocator hand the memory
    # freed with each capture back to the system, and fault it in again.
    axis = np.frombuffer(mmap.mmap(-1, max(products.nbytes, 1)), np.float64, samples)
    np.multiply(products, 1e-9, out=axis)
    axis.flags.writeable = False
    if len(_AXES) >= _AXES_KEPT:
        _AXES.clear()
    _AXES[key] = axis
    return axis


class _once:
    """A property computed on first use and then kept in the instance, like
    functools.cached_property without its lock (Python 3.11 takes one on
    every first use; a Capture is one thread's at a time)."""

    def __init__(self, fn):
        self.fn = fn
        self.name = fn.__name__
        self.__doc__ = fn.__doc__

    def __set_name__(self, owner, name):
        self.name = name

    def __get__(self, obj, owner=None):
        if obj is None:
            return self
        value = obj.__dict__[self.name] = self.fn(obj)
        return value


class Capture:
    """One capture: samples per channel with their times and settings.

    ``t`` is in seconds from the trigger (negative before it), or from the
    first sample when the capture was not triggered; ``a`` and ``b`` are in
    volts (None for a channel not taken) and ``counts`` holds the calibrated
    counts they come from (full scale = ``full_scale`` counts). ``overflow``
    tells per channel whether the input exceeded the range. ``triggered`` is
    False for a free-running capture and for one stopped at its timeout.
    """

    def __init__(self, counts, overflow, settings, samples, triggered, hw_version, port):
        self.counts = counts                # {'a': int16 array, 'b': ...}
        self.overflow = overflow            # {'a': bool, 'b': bool}
        self.settings = settings
        self.samples = samples
        self.triggered = triggered
        self.hw_version = hw_version
        self.port = port
        self.full_scale = units.full_scale_counts(hw_version)

    @property
    def interval(self):
        """Seconds between two samples."""
        return self.settings.interval

    @property
    def timebase(self):
        """The timebase index the capture was taken on."""
        return self.settings.timebase

    @property
    def channels(self):
        """The channels taken, e.g. 'ab'."""
        return "".join(c for c in "ab" if c in self.counts)

    @property
    def trigger_index(self):
        """Index of the trigger among the samples asked for (it may lie
        outside them); None without a trigger setting."""
        if self.settings.trigger is None:
            return None
        return units.nearest_int(self.samples * -self.settings.position / 100.0)

    @_once
    def t(self):
        """Time of each sample in seconds."""
        samples, settings = self.samples, self.settings
        # A capture the trigger did not end counts from its first sample.
        start = self.trigger_index if self.triggered and settings.trigger is not None else 0
        axis = _time_axis(samples, start, round(settings.interval * 1e9))
        # ndarray.copy() of a large array is slower than a ufunc's copy.
        return axis.copy() if samples <= _SMALL else np.positive(axis)

    def volts(self, channel):
        """Channel 'a' or 'b' in volts (a new float64 array)."""
        counts = self.counts.get(channel)
        if counts is None:
            return None
        return np.multiply(counts, self.settings.range_of(channel) / self.full_scale,
                           dtype=np.float64)

    @_once
    def a(self):
        """Channel A in volts, or None when not taken."""
        counts = self.counts.get("a")
        if counts is None:
            return None
        return np.multiply(counts, self.settings.range_a / self.full_scale, dtype=_f64)

    @_once
    def b(self):
        """Channel B in volts, or None when not taken."""
        counts = self.counts.get("b")
        if counts is None:
            return None
        return np.multiply(counts, self.settings.range_b / self.full_scale, dtype=_f64)

    def __len__(self):
        return self.samples

    def __repr__(self):
        return "<velk.Capture %d samples of %s at %s%s>" % (
            self.samples, self.channels.upper() or "none",
            units.format_si(self.interval, "s"),
            "" if self.triggered or self.settings.trigger is None else ", not triggered")

    def describe(self):
        """Lines describing the unit and the settings."""
        s = self.settings
        out = ["unit: port %d, hardware version %d" % (self.port, self.hw_version)]
        parts = []
        for c in self.channels:
            parts.append("%s %s %s" % (c.upper(), units.format_range(round(s.range_of(c) * 1000)),
                                       getattr(s, "coupling_" + c).upper()))
        out.append("channels: " + "; ".join(parts))
        out.append("sample interval: %s (%d ns, timebase %d, oversample %d)" % (
            units.format_si(s.interval, "s"), round(s.interval * 1e9), s.timebase, s.oversample))
        out.append("samples: %d per channel" % self.samples)
        if s.trigger is None:
            out.append("trigger: none (t = 0 at the first sample)")
        else:
            out.append("trigger: channel %s, %s edge at %s (threshold %d), position %d %%, at "
                       "sample %d (t = 0)%s" % (
                           s.trigger.upper(), s.edge, units.format_si(s.level, "V"), s.threshold,
                           s.position, self.trigger_index,
                           "" if self.triggered else "; not triggered"))
        if s.generator is not None:
            out.append("signal generator: " + ("off" if s.generator == 0 else "%d Hz" % s.generator))
        flagged = [c.upper() for c in self.channels if self.overflow.get(c)]
        out.append("overflow: " + (", ".join(flagged) if flagged else "none"))
        return out

    def to_csv(self, path=None, raw=False):
        """The capture as CSV, in velkcap's columns: ``time_s`` and per channel
        ``A_V``/``B_V`` (``A_counts``/``B_counts`` with ``raw``), after comment
        lines describing it. Written to ``path`` when given, else returned."""
        header = ["velk capture"] + self.describe()
        header.append("columns: time in seconds from %s, %s (full scale = %d counts)" % (
            "the start of the capture" if self.settings.trigger is None else "the trigger",
            "calibrated counts" if raw else "volts", self.full_scale))
        names = ["time_s"] + [c.upper() + ("_counts" if raw else "_V") for c in self.channels]
        columns = [self.t] + [self.counts[c] if raw else self.volts(c) for c in self.channels]
        formats = ["%.9g"] + [("%d" if raw else "%.8g")] * len(self.channels)
        out = io.StringIO()
        out.write("".join("# %s\n" % line for line in header))
        out.write(",".join(names) + "\n")
        np.savetxt(out, np.column_stack(columns), fmt=formats, delimiter=",")
        return _deliver(out.getvalue(), path)

    def to_dict(self, raw=False):
        """The capture as plain Python values, in the shape of ``to_json``."""
        s = self.settings
        channels = {}
        for c in self.channels:
            values = self.counts[c] if raw else self.volts(c)
            channels[c.upper()] = {
                "range_V": s.range_of(c), "coupling": getattr(s, "coupling_" + c),
                "overflow": bool(self.overflow.get(c)), "values": values.tolist()}
        trigger = None
        if s.trigger is not None:
            trigger = {"channel": s.trigger.upper(), "edge": s.edge, "level_V": s.level,
                       "threshold": s.threshold, "position_percent": s.position,
                       "sample": self.trigger_index}
        return {"unit": {"port": self.port, "hw_version": self.hw_version},
                "timebase": s.timebase, "interval_s": s.interval, "oversample": s.oversample,
                "samples": self.samples, "t0_s": float(self.t[0]) if self.samples else 0.0,
                "trigger": trigger, "triggered": bool(self.triggered),
                "generator_Hz": s.generator,
                "value_unit": "counts" if raw else "V", "full_scale_counts": self.full_scale,
                "channels": channels}

    def to_json(self, path=None, raw=False):
        """The capture as JSON (see to_dict); written to ``path`` or returned."""
        return _deliver(json.dumps(self.to_dict(raw)) + "\n", path)

    def plot(self, ax=None, show=False):
        """Draws the channels against time with matplotlib (imported here, so
        the package works without it) and returns the axes."""
        try:
            import matplotlib.pyplot as plt
        except ImportError as e:
            raise ImportError("Capture.plot() needs matplotlib (Debian: python3-matplotlib)") from e
        if ax is None:
            _, ax = plt.subplots()
        colours = {"a": "tab:orange", "b": "tab:blue"}
        for c in self.channels:
            ax.plot(self.t, self.volts(c), color=colours[c], linewidth=1,
                    label="%s (%s)" % (c.upper(), units.format_range(
                        round(self.settings.range_of(c) * 1000))))
        if self.settings.trigger is not None:
            ax.axvline(0.0, color="grey", linestyle=":", linewidth=1)
            ax.axhline(self.settings.level, color="grey", linestyle=":", linewidth=1)
        ax.set_xlabel("time (s)")
        ax.set_ylabel("volts")
        ax.grid(True, alpha=0.3)
        ax.legend(loc="upper right")
        if show:
            plt.show()
        return ax


class Reading:
    """A single averaged reading of both channels: ``a`` and ``b`` in volts
    (``a, b = scope.single()`` unpacks them), ``counts`` and ``overflow`` as
    (A, B) pairs, ``range`` the full scales in volts."""

    def __init__(self, counts, overflow, ranges, full_scale):
        self.counts = counts
        self.overflow = overflow
        self.range = ranges
        self.a = counts[0] * ranges[0] / full_scale
        self.b = counts[1] * ranges[1] / full_scale

    def __iter__(self):
        return iter((self.a, self.b))

    def __repr__(self):
        return "<velk.Reading A %.4f V, B %.4f V%s>" % (
            self.a, self.b, "".join(" (%s overflow)" % c for c, o in zip("AB", self.overflow) if o))


def _deliver(text, path):
    if path is None:
        return text
    with open(path, "w") as f:
        f.write(text)
    return None
