"""Loading libvelkclient.so.0, the C face of velk's client layer: the
measurements, the writers (CSV, JSON, SVG, sigrok session files, the
summary) and the choice of a timebase for an interval that velkcap itself
uses, so that a capture taken from Python is set up, measured and written by
the same code.

The library is found at the path in VELK_CLIENT_LIBRARY, beside the
velkapi library this package loaded, at the path ``cmake --install`` wrote
into ``_paths.py``, and by the system's loader under its SONAME.
"""

import ctypes
import dataclasses
import importlib
import math
import os
import threading
from typing import TYPE_CHECKING, Any, Dict, List, Optional, Tuple

from . import _lib

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

    from .capture import Capture, UnitSummary

SONAME = "libvelkclient.so.0"

_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32

# velkclient.h
ENDING_COMPLETE = 0
ENDING_INTERRUPTED = 1
ENDING_NO_TRIGGER = 2
FORMAT_CSV = 0
FORMAT_CSV_RAW = 1
FORMAT_JSON = 2
FORMAT_JSON_RAW = 3
FORMAT_SVG = 4
FORMAT_DESCRIPTION = 5
FORMAT_SUMMARY = 6
PERIODICITY = ("flat", "periodic", "slow", "irregular")  # VELK_TRACE_FLAT ...


class MeasurementsRecord(ctypes.Structure):
    """struct velk_measurements"""
    _fields_ = [
        ("min_v", ctypes.c_double), ("max_v", ctypes.c_double), ("mean_v", ctypes.c_double),
        ("rms_v", ctypes.c_double), ("vpp_v", ctypes.c_double), ("periodicity", _i32),
        ("frequency_hz", ctypes.c_double), ("period_s", ctypes.c_double),
        ("duty_cycle", ctypes.c_double), ("rise_time_s", ctypes.c_double),
        ("below_hz", ctypes.c_double),
    ]


class ChannelRecord(ctypes.Structure):
    """struct velk_capture_channel"""
    _fields_ = [
        ("taken", _i32), ("range_mv", _i32), ("dc", _i32), ("overflow", _i32),
        ("counts", ctypes.c_void_p),
    ]


class CaptureRecord(ctypes.Structure):
    """struct velk_capture"""
    _fields_ = [
        ("size", _u32), ("port", _i32), ("hw_version", _i32), ("product", _i32), ("status", _i32),
        ("variant", ctypes.c_char * 8), ("converter_bits", _i32), ("full_scale", _i32),
        ("sample_min", _i32), ("sample_max", _i32), ("timebase", _i32), ("interval_ns", ctypes.c_double),
        ("oversample", _i32), ("trigger", _i32), ("trigger_channel", _i32),
        ("trigger_falling", _i32), ("trigger_level_v", ctypes.c_double),
        ("trigger_position", _i32), ("trigger_threshold", _i32), ("generator_hz", _i32),
        ("samples", _u32), ("count", _u32), ("ending", _i32), ("channel", ChannelRecord * 2),
    ]


@dataclasses.dataclass(frozen=True)
class Measurements:
    """What a trace shows, as velkcap's summary and the live screen report
    it: levels in volts, and where the trace holds whole periods
    (``periodicity`` 'periodic') its frequency, period, duty cycle (0 to 1,
    the share of each period above the middle) and rise time (10 % to 90 %).
    A flat trace (one that swings less than a fiftieth of its range) has no
    frequency; a slow one holds less than one whole period and is slower
    than ``below_hz``; an irregular one crosses its middle without a period.
    What was not measured is None."""
    min_v: float
    max_v: float
    mean_v: float
    rms_v: float
    vpp_v: float
    periodicity: str
    frequency_hz: Optional[float]
    period_s: Optional[float]
    duty_cycle: Optional[float]
    rise_time_s: Optional[float]
    below_hz: Optional[float]

    @property
    def amplitude_v(self) -> float:
        """Half the peak-to-peak."""
        return self.vpp_v / 2.0


def _value(x: float) -> Optional[float]:
    return None if math.isnan(x) else float(x)


def measurements_from(m: MeasurementsRecord) -> Measurements:
    p = m.periodicity
    return Measurements(
        min_v=m.min_v, max_v=m.max_v, mean_v=m.mean_v, rms_v=m.rms_v, vpp_v=m.vpp_v,
        periodicity=PERIODICITY[p] if 0 <= p < len(PERIODICITY) else "unknown",
        frequency_hz=_value(m.frequency_hz), period_s=_value(m.period_s),
        duty_cycle=_value(m.duty_cycle), rise_time_s=_value(m.rise_time_s),
        below_hz=_value(m.below_hz))


_CALLS: Dict[str, Tuple[Any, List[Any]]] = {
    "velk_format_capture": (ctypes.c_void_p, [ctypes.POINTER(CaptureRecord), _i32,
                                              ctypes.POINTER(ctypes.c_uint64)]),
    "velk_free_text": (None, [ctypes.c_void_p]),
    "velk_write_sigrok": (_i32, [ctypes.POINTER(CaptureRecord), ctypes.c_char_p,
                                 ctypes.c_char_p, _u32]),
    "velk_measure_channel": (_i32, [ctypes.POINTER(CaptureRecord), _i32,
                                    ctypes.POINTER(MeasurementsRecord)]),
    "velk_nearest_interval": (_i32, [ctypes.POINTER(ctypes.c_double), _u32, ctypes.c_double]),
    "velk_kept_overflow": (_i32, [_i32, ctypes.c_void_p, _u32, _u32, _i32, _i32]),
}


class ClientLibrary:
    """The loaded libvelkclient, its calls typed."""

    path: str

    def __init__(self, path: str) -> None:
        _lib.bind_calls(self, path, _CALLS)

    def __getattr__(self, name: str) -> Any:
        raise AttributeError(name)

    def format(self, record: CaptureRecord, fmt: int) -> str:
        """The capture in one of velkcap's formats."""
        length = ctypes.c_uint64()
        text = self.velk_format_capture(ctypes.byref(record), fmt, ctypes.byref(length))
        if not text:
            raise ValueError("the client layer refused this capture's description")
        try:
            return ctypes.string_at(text, length.value).decode("utf-8")
        finally:
            self.velk_free_text(text)

    def write_sigrok(self, record: CaptureRecord, path: str) -> None:
        why = ctypes.create_string_buffer(512)
        if not self.velk_write_sigrok(ctypes.byref(record), os.fsencode(path), why, len(why)):
            raise OSError("%s: %s" % (path, why.value.decode("utf-8", "replace")))

    def measure(self, record: CaptureRecord, channel: int) -> Optional[Measurements]:
        out = MeasurementsRecord()
        if not self.velk_measure_channel(ctypes.byref(record), channel, ctypes.byref(out)):
            return None
        return measurements_from(out)

    def nearest_interval(self, intervals_ns: List[float], wanted_ns: float) -> int:
        """The position in ``intervals_ns`` of the one nearest ``wanted_ns``,
        as velkcap chooses it; -1 beyond the ends by more than half a step."""
        array = (ctypes.c_double * len(intervals_ns))(*intervals_ns)
        return int(self.velk_nearest_interval(array, len(intervals_ns), wanted_ns))

    def kept_overflow(self, flagged: bool, kept: "npt.NDArray[np.int16]", asked: int,
                      unit: "UnitSummary") -> bool:
        """The library's overflow flag for the samples a capture stopped
        early kept of the ``asked`` it read, as velkcap decides it."""
        return bool(self.velk_kept_overflow(1 if flagged else 0, kept.ctypes.data, len(kept), asked,
                                            unit.sample_min, unit.sample_max))


def record_of(capture: "Capture") -> CaptureRecord:
    """The C description of a capture. It points into the capture's count
    arrays: keep the capture while the record is in use."""
    s, u = capture.settings, capture.unit
    r = CaptureRecord()
    r.size = ctypes.sizeof(r)
    r.port, r.hw_version, r.product, r.status = u.port, u.hw_version, u.product, u.status
    r.variant = u.variant.encode("ascii", "replace")[:7]
    r.converter_bits, r.full_scale = u.converter_bits, u.full_scale
    r.sample_min, r.sample_max = u.sample_min, u.sample_max
    r.timebase = s.timebase
    r.interval_ns = float(round(s.interval * 1e9))
    r.oversample = s.oversample
    if s.trigger is not None:
        r.trigger = 1
        r.trigger_channel = "abcd".index(s.trigger)
        r.trigger_falling = 1 if s.edge == "falling" else 0
        r.trigger_level_v = s.level
        r.trigger_position = s.position
        r.trigger_threshold = s.threshold
    r.generator_hz = -1 if s.generator is None else s.generator
    r.samples = capture.asked
    r.count = capture.samples
    r.ending = ENDING_COMPLETE if capture.complete else ENDING_NO_TRIGGER
    for i, c in enumerate("ab"):
        counts = capture.counts.get(c)
        if counts is None:
            continue
        ch = r.channel[i]
        ch.taken = 1
        ch.range_mv = round(s.range_of(c) * 1000)
        ch.dc = 1 if getattr(s, "coupling_" + c) == "dc" else 0
        ch.overflow = 1 if capture.overflow.get(c) else 0
        ch.counts = counts.ctypes.data
    return r


_lock = threading.Lock()
_library: Optional[ClientLibrary] = None


def candidates() -> List[str]:
    """The places looked at for the library, in order."""
    out = []
    env = os.environ.get("VELK_CLIENT_LIBRARY")
    if env:
        out.append(env)
    beside = os.path.dirname(_lib.load().path)
    if beside:
        out.append(os.path.join(beside, SONAME))
    try:
        paths = importlib.import_module(__name__.rsplit(".", 1)[0] + "._paths")
        out.append(str(getattr(paths, "CLIENT_LIBRARY")))
    except (ImportError, AttributeError):
        pass
    out.append(SONAME)
    return out


def load() -> ClientLibrary:
    """The library, loaded on first use (after velkapi, which it links).
    Raises LibraryNotFound."""
    global _library
    with _lock:
        if _library is not None:
            return _library
        _library = _lib.first_loadable(candidates(), ClientLibrary, "velkclient", "VELK_CLIENT_LIBRARY", SONAME)
        return _library
