"""A capture's samples in volts and seconds, and ways to save or show it."""

import dataclasses
import datetime
import html
import io
import json
import mmap
import os
from typing import (IO, Any, Callable, Dict, Generic, Iterator, List, Optional, Tuple, TypeVar,
                    Union, overload)

import numpy as np
import numpy.typing as npt

from . import _client, units
from ._client import Measurements
from .settings import Settings

T = TypeVar("T")
_EXACT = 2 ** 53
_SMALL = 16384
_f64 = np.float64
FloatArray = npt.NDArray[np.float64]
CountArray = npt.NDArray[np.int16]
# A path, or a file object opened for writing.
Destination = Union[str, "os.PathLike[str]", IO[str]]
# Time axes computed lately, by (samples, index of t = 0, interval in ns):
# captures in a row share them, each taking a copy of its own.
_AXES: Dict[Tuple[int, int, int], FloatArray] = {}
_AXES_KEPT = 4
# The channel colours of velkcap's plot and live screen, and its screen.
COLOURS = {"a": "#ffd23c", "b": "#3cd2ff"}
SCREEN = "#050a07"
TRIGGER_COLOUR = "#ff8a3c"


@dataclasses.dataclass(frozen=True)
class UnitSummary:
    """The unit a capture was taken on, as its writers name it and scale its
    counts (from the library's description of the unit)."""
    port: int
    hw_version: int
    variant: str
    converter_bits: int
    product: int
    status: int
    full_scale: int     # calibrated counts at a range's full scale
    sample_min: int     # the readout clamps to sample_min..sample_max
    sample_max: int


def _time_axis(samples: int, start: int, ns: int) -> FloatArray:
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


class _once(Generic[T]):
    """A property computed on first use and then kept in the instance, like
    functools.cached_property without its lock (Python 3.11 takes one on
    every first use; a Capture is one thread's at a time)."""

    def __init__(self, fn: Callable[[Any], T]) -> None:
        self.fn = fn
        self.name = fn.__name__
        self.__doc__ = fn.__doc__

    def __set_name__(self, owner: type, name: str) -> None:
        self.name = name

    @overload
    def __get__(self, obj: None, owner: Optional[type] = None) -> "_once[T]": ...

    @overload
    def __get__(self, obj: object, owner: Optional[type] = None) -> T: ...

    def __get__(self, obj: Optional[object], owner: Optional[type] = None) -> Any:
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
    False for a free-running capture and for one stopped at its timeout;
    ``complete`` is False for one stopped before its end, which keeps only
    the ``samples`` per channel it took of the ``asked`` (the earlier words
    of the memory are not samples of it). ``timestamp`` is when the capture
    was started (UTC). In a notebook a capture shows as its plot (PNG), or
    as velkcap's scope screen and a table of its settings (HTML).
    """

    def __init__(self, counts: Dict[str, CountArray], overflow: Dict[str, bool],
                 settings: Settings, samples: int, triggered: bool, unit: UnitSummary,
                 timestamp: Optional[datetime.datetime] = None, complete: bool = True,
                 asked: Optional[int] = None) -> None:
        self.counts = counts                # {'a': int16 array, 'b': ...}
        self.overflow = overflow            # {'a': bool, 'b': bool}
        self.settings = settings
        self.samples = samples
        self.asked = samples if asked is None else asked
        self.triggered = triggered
        self.complete = complete
        self.unit = unit
        self.timestamp = timestamp or datetime.datetime.now(datetime.timezone.utc)

    def __getstate__(self) -> Dict[str, Any]:
        # The C description points into this process's arrays: made again
        # where it is needed.
        state = dict(self.__dict__)
        state.pop("_c_record", None)
        return state

    @property
    def hw_version(self) -> int:
        """The hardware version of the unit."""
        return self.unit.hw_version

    @property
    def port(self) -> int:
        """The printer port of the unit."""
        return self.unit.port

    @property
    def full_scale(self) -> int:
        """Calibrated counts at the full scale of a range."""
        return self.unit.full_scale

    @property
    def interval(self) -> float:
        """Seconds between two samples."""
        return self.settings.interval

    @property
    def sample_rate(self) -> float:
        """Samples per second per channel: 1 / interval."""
        return 1.0 / self.settings.interval

    @property
    def timebase(self) -> int:
        """The timebase index the capture was taken on."""
        return self.settings.timebase

    @property
    def channels(self) -> str:
        """The channels taken, e.g. 'ab'."""
        return "".join(c for c in "ab" if c in self.counts)

    @property
    def duration(self) -> float:
        """The time the samples span, in seconds: samples times interval."""
        return self.samples * self.settings.interval

    @property
    def trigger_index(self) -> Optional[int]:
        """Index of the trigger among the samples (it may lie outside them);
        None when time is not counted from a trigger."""
        if self.settings.trigger is None or not self.triggered:
            return None
        return units.nearest_int(self.samples * -self.settings.position / 100.0)

    @_once
    def t(self) -> FloatArray:
        """Time of each sample in seconds."""
        start = self.trigger_index or 0
        axis = _time_axis(self.samples, start, round(self.settings.interval * 1e9))
        # ndarray.copy() of a large array is slower than a ufunc's copy.
        return axis.copy() if self.samples <= _SMALL else np.positive(axis)

    def volts(self, channel: str) -> Optional[FloatArray]:
        """Channel 'a' or 'b' in volts (a new float64 array), or None when it
        was not taken."""
        counts = self.counts.get(channel)
        if counts is None:
            return None
        return np.multiply(counts, self.settings.range_of(channel) / self.unit.full_scale,
                           dtype=_f64)

    @_once
    def a(self) -> Optional[FloatArray]:
        """Channel A in volts, or None when not taken."""
        return self.volts("a")

    @_once
    def b(self) -> Optional[FloatArray]:
        """Channel B in volts, or None when not taken."""
        return self.volts("b")

    def __len__(self) -> int:
        """The number of samples per channel."""
        return self.samples

    def __repr__(self) -> str:
        return "<velk.Capture %d samples of %s at %s%s>" % (
            self.samples, self.channels.upper() or "none",
            units.format_si(self.interval, "s"),
            "" if self.triggered or self.settings.trigger is None else ", not triggered")

    def _record(self) -> "_client.CaptureRecord":
        record = self.__dict__.get("_c_record")
        if record is None:
            record = self.__dict__["_c_record"] = _client.record_of(self)
        return record

    def _format(self, fmt: int) -> str:
        return _client.load().format(self._record(), fmt)

    def describe(self) -> str:
        """The unit and the settings in words, a line each, as velkcap
        describes a capture at the head of its CSV (``to_dict(values=False)``
        holds the same for programs)."""
        return self._format(_client.FORMAT_DESCRIPTION).rstrip("\n")

    def measurements(self) -> Dict[str, Measurements]:
        """Per channel taken ('a', 'b'): its levels, frequency, duty cycle
        and rise time, measured by velkcap's own code (its ``--summary``
        and the live screen's readouts). Empty for a capture that took no
        samples."""
        lib = _client.load()
        out: Dict[str, Measurements] = {}
        for i, c in enumerate("ab"):
            if c in self.counts:
                m = lib.measure(self._record(), i)
                if m is not None:
                    out[c] = m
        return out

    def summary(self) -> str:
        """A line per channel, as ``velkcap capture --summary`` prints it:
        "A: frequency 1 kHz, amplitude 2 V (4 Vpp), mean 0 V, ..."."""
        return self._format(_client.FORMAT_SUMMARY)

    def to_csv(self, path: Optional[Destination] = None, raw: bool = False) -> Optional[str]:
        """The capture as CSV, as velkcap writes it (by velkcap's own
        writer): comment lines describing it, then ``time_s`` and per
        channel ``A_V``/``B_V`` (``A_counts``/``B_counts`` with ``raw``).
        Written to ``path`` (a path, or a text file object opened for
        writing) when given, else returned."""
        return _deliver(self._format(_client.FORMAT_CSV_RAW if raw else _client.FORMAT_CSV), path)

    def to_json(self, path: Optional[Destination] = None, raw: bool = False) -> Optional[str]:
        """The capture as JSON, as ``velkcap capture -f json`` writes it:
        the unit, the settings, the trigger, how the capture ended, and per
        channel its overflow flag, its measurements and its samples in volts
        (counts with ``raw``). Written to ``path`` (a path or a text file
        object) or returned."""
        return _deliver(self._format(_client.FORMAT_JSON_RAW if raw else _client.FORMAT_JSON),
                        path)

    def to_dict(self, raw: bool = False, values: bool = True) -> Dict[str, Any]:
        """The capture as plain Python values: ``to_json`` read back, with a
        ``timestamp`` (ISO 8601, UTC); without the samples when ``values``
        is False."""
        out: Dict[str, Any] = json.loads(self._format(_client.FORMAT_JSON_RAW if raw else
                                                      _client.FORMAT_JSON))
        out["timestamp"] = self.timestamp.isoformat()
        if not values:
            for capture in out.get("captures", []):
                for channel in capture.values():
                    channel.pop("values", None)
        return out

    def to_svg(self, path: Optional[Destination] = None) -> Optional[str]:
        """The capture drawn as a scope screen in SVG, as ``velkcap capture
        --svg`` draws it; written to ``path`` or returned."""
        return _deliver(self._format(_client.FORMAT_SVG), path)

    def to_sr(self, path: Union[str, "os.PathLike[str]"]) -> None:
        """Writes the capture as a sigrok session file (.sr) for PulseView and
        sigrok-cli, as ``velkcap capture -f sr`` does. Raises OSError when
        the file cannot be written."""
        if not isinstance(path, (str, os.PathLike)):
            raise TypeError("path=%r: give a path (a str or os.PathLike)" % (path,))
        _client.load().write_sigrok(self._record(), os.fspath(path))

    def to_dataframe(self) -> Any:
        """The samples as a pandas DataFrame indexed by ``time_s``, with a
        column of volts per channel (``A_V``, ``B_V``). Needs pandas
        (Debian: python3-pandas)."""
        try:
            import pandas as pd
        except ImportError as e:
            raise ImportError("Capture.to_dataframe() needs pandas (Debian: python3-pandas)") from e
        data = {c.upper() + "_V": self.volts(c) for c in self.channels}
        frame = pd.DataFrame(data, index=pd.Index(self.t, name="time_s"))
        frame.attrs.update(self.to_dict(values=False))
        return frame

    def plot(self, ax: Any = None, show: bool = False) -> Any:
        """Draws the channels against time with matplotlib (imported here, so
        the package works without it) and returns the axes: A yellow and B
        cyan on a dark screen, as velkcap's plot and live screen show them,
        with the time axis in the unit that suits the capture's span."""
        try:
            import matplotlib.pyplot as plt
        except ImportError as e:
            raise ImportError("Capture.plot() needs matplotlib (Debian: python3-matplotlib)") from e
        if ax is None:
            _, ax = plt.subplots()
            ax.set_facecolor(SCREEN)
        factor, unit = units.time_scale(max(abs(float(self.t[0])), abs(float(self.t[-1])))
                                        if self.samples else 0.0)
        times = self.t * factor
        for c in self.channels:
            ax.plot(times, self.volts(c), color=COLOURS[c], linewidth=1,
                    label="%s (%s)" % (c.upper(), units.format_range(
                        round(self.settings.range_of(c) * 1000))))
        if self.trigger_index is not None:
            ax.axvline(0.0, color=TRIGGER_COLOUR, linestyle=":", linewidth=1)
            ax.axhline(self.settings.level, color=TRIGGER_COLOUR, linestyle=":", linewidth=1)
        ax.set_xlabel("time (%s)" % unit)
        ax.set_ylabel("volts")
        ax.grid(True, alpha=0.3)
        ax.legend(loc="upper right")
        if show:
            plt.show()
        return ax

    def _repr_png_(self) -> Optional[bytes]:
        """The plot as PNG, for notebooks; None without matplotlib."""
        try:
            import matplotlib
            matplotlib.use("Agg", force=False)
            from matplotlib.figure import Figure
        except ImportError:
            return None
        figure = Figure(figsize=(8, 4.5))
        ax = figure.add_subplot()
        ax.set_facecolor(SCREEN)
        self.plot(ax=ax)
        buffer = io.BytesIO()
        figure.savefig(buffer, format="png", dpi=96, bbox_inches="tight")
        return buffer.getvalue()

    def _repr_html_(self) -> str:
        """The scope screen (velkcap's SVG) and a table of the settings, for
        notebooks."""
        rows = "".join("<tr><th style='text-align:left'>%s</th><td style='text-align:left'>%s"
                       "</td></tr>" % (html.escape(k), html.escape(v.strip()))
                       for k, _, v in (line.partition(":") for line in self.describe().split("\n")))
        svg = self._format(_client.FORMAT_SVG)
        # Without its XML prologue, and as wide as the notebook's cell at most.
        svg = svg[svg.find("<svg"):].replace("<svg ", "<svg style='max-width:100%;height:auto' ", 1) \
            if "<svg" in svg else ""
        return "<div>%s<table><caption>%s</caption>%s</table></div>" % (
            svg, html.escape(repr(self)), rows)


class Reading:
    """A single averaged reading of both channels: ``a`` and ``b`` in volts
    (``a, b = scope.single()`` unpacks them), ``counts`` and ``overflow`` as
    (A, B) pairs, ``range`` the full scales in volts."""

    def __init__(self, counts: Tuple[int, int], overflow: Tuple[bool, bool],
                 ranges: Tuple[float, float], full_scale: int) -> None:
        self.counts = counts
        self.overflow = overflow
        self.range = ranges
        self.a: float = counts[0] * ranges[0] / full_scale
        self.b: float = counts[1] * ranges[1] / full_scale

    def __iter__(self) -> Iterator[float]:
        """A and B in volts: ``a, b = scope.single()``."""
        return iter((self.a, self.b))

    def __repr__(self) -> str:
        return "<velk.Reading A %.4f V, B %.4f V%s>" % (
            self.a, self.b, "".join(" (%s overflow)" % c for c, o in zip("AB", self.overflow) if o))


def _deliver(text: str, path: Optional[Destination]) -> Optional[str]:
    """``text`` returned (no path), written to a file object, or to a file
    at a path. Anything else, a number above all (open() would take it for
    a file descriptor and close it), is a TypeError."""
    if path is None:
        return text
    if isinstance(path, (str, os.PathLike)):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return None
    if callable(getattr(path, "write", None)):
        path.write(text)
        return None
    raise TypeError("path=%r: give a path (a str or os.PathLike) or a file object opened for "
                    "writing" % (path,))
