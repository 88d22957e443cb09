"""Loading libvelkapi.so.0 and declaring its calls and structures for ctypes.

The library is found, in this order, at the path in the environment variable
VELK_LIBRARY (a build tree, a test), at the path written into ``_paths.py``
when ``cmake --install`` installed this package, and by the system's dynamic
loader under its SONAME (ldconfig's cache, LD_LIBRARY_PATH).
``ctypes.util.find_library`` is no help: it looks for the unversioned
development link, which a runtime install does not have.

The structures mirror ``velkapi.h``; each carries its size in its first
field, and the library says how much of it it filled, so a library whose
structures differ from these is found out at once.
"""

import ctypes
import dataclasses
import importlib
import os
import threading
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, TypeVar

from .errors import LibraryNotFound

SONAME = "libvelkapi.so.0"

_i32 = ctypes.c_int32
_u32 = ctypes.c_uint32
_p_int16 = ctypes.c_void_p  # numpy buffers are passed by address

RANGE_COUNT = 11  # VELK_RANGE_COUNT: range indexes 0 to 10
CHANNEL_MODES_MAX = 15  # VELK_CHANNEL_MODES_MAX
CALIBRATION_BYTES = 128  # VELK_CALIBRATION_BYTES
TIMEBASES_MAX = 20  # VELK_TIMEBASES_MAX


class CalibrationRecord(ctypes.Structure):
    """struct velk_calibration"""
    _fields_ = [
        ("defaults", _i32), ("format", _i32), ("maker", ctypes.c_char * 3),
        ("model", ctypes.c_char * 6), ("resolution_bits", _i32), ("channel_count", _i32),
        ("memory_kwords", _i32), ("interleave", _i32), ("interleave_skew", _i32),
        ("relays", _i32), ("min_period_ns", _i32),
        ("gains", (_i32 * RANGE_COUNT) * 2), ("offsets", (_i32 * RANGE_COUNT) * 2),
        ("raw", ctypes.c_uint8 * CALIBRATION_BYTES),
    ]


class UnitInfo(ctypes.Structure):
    """struct velk_unit_info"""
    _fields_ = [
        ("size", _u32), ("status", _i32), ("port", _i32), ("hw_version", _i32),
        ("variant", ctypes.c_char * 8), ("product_name", ctypes.c_char * 24),
        ("product", _i32), ("microcontroller_version", _i32), ("port_base", _i32),
        ("converter_bits", _i32), ("channels", _i32), ("full_scale", _i32),
        ("sample_min", _i32), ("sample_max", _i32), ("reads_samples", _i32),
        ("lowest_range", _i32), ("range_count", _i32), ("ranges_mv", _i32 * RANGE_COUNT),
        ("channel_modes", _i32), ("highest_trigger_source", _i32), ("memory_depth", _u32),
        ("depth", _u32 * CHANNEL_MODES_MAX), ("calibration", CalibrationRecord),
    ]


class TimebaseEntry(ctypes.Structure):
    """struct velk_timebase"""
    _fields_ = [
        ("timebase", _i32), ("interleaved", _i32), ("interval_ns", ctypes.c_uint64),
        ("reported_ns", _u32), ("max_samples", _i32),
    ]


class LimitsRecord(ctypes.Structure):
    """struct velk_limits"""
    _fields_ = [
        ("size", _u32), ("buffer_values", _i32), ("max_samples_one_channel", _i32),
        ("max_samples_two_channels", _i32), ("channel_modes_max", _i32), ("range_count", _i32),
        ("ranges_mv", _i32 * RANGE_COUNT), ("oversample_min", _i32), ("oversample_max", _i32),
        ("trigger_delay_min", _i32), ("trigger_delay_max", _i32), ("generator_min_hz", _i32),
        ("generator_max_hz", _i32), ("timebases_max", _i32), ("gain_one", _i32),
        ("calibration_bytes", _i32), ("port_min", _i32), ("port_max", _i32),
        ("default_key", _i32),
    ]


@dataclasses.dataclass(frozen=True)
class Limits:
    """The library's limits (velk_get_limits), as Python values."""
    buffer_values: int
    max_samples_one_channel: int
    max_samples_two_channels: int
    channel_modes_max: int
    ranges_mv: Tuple[int, ...]       # the full scale of each range index
    oversample_min: int
    oversample_max: int
    trigger_delay_min: int
    trigger_delay_max: int
    generator_min_hz: int
    generator_max_hz: int
    timebases_max: int
    gain_one: int
    port_min: int
    port_max: int
    default_key: int


_Argtypes = List[Any]

# name: (result, argument types)
_CALLS: Dict[str, Tuple[Any, _Argtypes]] = {
    "velk_open_unit": (_i32, [_i32]),
    "velk_set_unit": (_i32, [_i32]),
    "velk_close_unit": (None, [_i32]),
    "velk_get_status": (_i32, []),
    "velk_get_product": (_i32, []),
    "velk_get_hw_version": (_i32, []),
    "velk_test": (_i32, [_i32, _i32]),
    "velk_has_relays": (_i32, []),
    "velk_set_range": (_i32, [_i32, _i32]),
    "velk_set_dc": (_i32, [_i32, _i32]),
    "velk_set_channels": (_i32, [_i32]),
    "velk_set_timebase": (_i32, [ctypes.POINTER(_u32), ctypes.POINTER(ctypes.c_uint8), _i32]),
    "velk_set_oversample": (_i32, [_i32]),
    "velk_set_trigger": (_i32, [_i32] * 5),
    "velk_set_frequency": (_i32, [_i32]),
    "velk_run": (_i32, [_u32]),
    "velk_ready": (_i32, []),
    "velk_stop": (None, []),
    "velk_get_values": (None, [_p_int16, _p_int16, _u32]),
    "velk_samples_taken": (_i32, []),
    "velk_get_single": (None, [_p_int16]),
    "velk_get_overflow": (_i32, [_i32]),
    "velk_max_samples": (_i32, []),
    "velk_set_rapid": (_i32, [_i32]),
    "velk_status_text": (ctypes.c_char_p, [_i32]),
    "velk_busy_pid": (_i32, []),
    "velk_image_dir": (ctypes.c_char_p, []),
    "velk_get_unit_info": (_i32, [ctypes.POINTER(UnitInfo)]),
    "velk_list_timebases": (_i32, [_i32, ctypes.POINTER(TimebaseEntry), _i32]),
    "velk_get_limits": (_i32, [ctypes.POINTER(LimitsRecord)]),
    "velk_version": (ctypes.c_char_p, []),
    "velk_set_command_timeout": (_i32, [_u32]),
}


def bind_calls(target: Any, path: str, calls: Dict[str, Tuple[Any, _Argtypes]]) -> None:
    """Load the shared library at path and set each of its calls, typed, as
    an attribute of target; a library that lacks one is older than this
    package."""
    target.path = path
    target._dll = ctypes.CDLL(path)
    for name, (restype, argtypes) in calls.items():
        try:
            fn = getattr(target._dll, name)
        except AttributeError:
            raise OSError("%s lacks %s: it is older than this package" % (path, name)) from None
        fn.restype = restype
        fn.argtypes = argtypes
        setattr(target, name, fn)


class Library:
    """The loaded library: ``lib.velk_run(...)`` and friends, typed."""

    path: str

    def __init__(self, path: str) -> None:
        bind_calls(self, path, _CALLS)
        self.limits = self._read_limits()

    def __getattr__(self, name: str) -> Callable[..., Any]:
        # The calls are set in __init__; this is for the type checker, which
        # cannot see them.
        raise AttributeError(name)

    def _read_limits(self) -> Limits:
        raw = LimitsRecord()
        raw.size = ctypes.sizeof(raw)
        if not self.velk_get_limits(ctypes.byref(raw)) or raw.size != ctypes.sizeof(raw):
            raise OSError("%s describes its limits in a layout this package does not know"
                          % self.path)
        return Limits(
            buffer_values=raw.buffer_values, max_samples_one_channel=raw.max_samples_one_channel,
            max_samples_two_channels=raw.max_samples_two_channels,
            channel_modes_max=raw.channel_modes_max,
            ranges_mv=tuple(raw.ranges_mv[: raw.range_count]),
            oversample_min=raw.oversample_min, oversample_max=raw.oversample_max,
            trigger_delay_min=raw.trigger_delay_min, trigger_delay_max=raw.trigger_delay_max,
            generator_min_hz=raw.generator_min_hz, generator_max_hz=raw.generator_max_hz,
            timebases_max=raw.timebases_max, gain_one=raw.gain_one, port_min=raw.port_min,
            port_max=raw.port_max, default_key=raw.default_key)

    def unit_info(self) -> Optional[UnitInfo]:
        """The current unit's description, or None when it is not open."""
        info = UnitInfo()
        info.size = ctypes.sizeof(info)
        if not self.velk_get_unit_info(ctypes.byref(info)):
            return None
        if info.size != ctypes.sizeof(info):
            raise OSError("%s describes a unit in a layout this package does not know" % self.path)
        return info

    def timebases(self, channels: int) -> Sequence[TimebaseEntry]:
        """velk_list_timebases for channel mode ``channels``, fastest first."""
        entries = (TimebaseEntry * TIMEBASES_MAX)()
        n = self.velk_list_timebases(channels, entries, TIMEBASES_MAX)
        return entries[: min(n, TIMEBASES_MAX)]


_lock = threading.Lock()
_library: Optional[Library] = None


def candidates() -> List[str]:
    """The places looked at for the library, in order."""
    out = []
    env = os.environ.get("VELK_LIBRARY")
    if env:
        out.append(env)
    try:
        # Written by cmake --install beside this file.
        paths = importlib.import_module(__name__.rsplit(".", 1)[0] + "._paths")
        out.append(str(getattr(paths, "LIBRARY")))
    except (ImportError, AttributeError):
        pass
    out.append(SONAME)
    return out


def load() -> Library:
    """The library, loaded on first use. Raises LibraryNotFound."""
    global _library
    with _lock:
        if _library is not None:
            return _library
        _library = first_loadable(candidates(), Library, "velkapi", "VELK_LIBRARY", SONAME)
        return _library


T = TypeVar("T")


def first_loadable(paths: List[str], make: Callable[[str], T], name: str, variable: str, soname: str) -> T:
    """The first of paths that make() loads; LibraryNotFound naming every
    path tried and why, when none does."""
    tried = []
    for path in paths:
        try:
            return make(path)
        except OSError as e:
            tried.append("%s (%s)" % (path, e))
    raise LibraryNotFound(
        "the %s library was not found; looked at: " % name + "; ".join(tried) +
        ". Install velk (cmake --install) or set %s to the path of %s" % (variable, soname))
