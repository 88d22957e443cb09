"""Acquisition settings in a person's units, checked and handed to the library.

A setting is checked against the opened unit before anything reaches the
library; the library's own refusals become ValueError too. The settings are
applied in the order the library needs: the front end, channels,
oversampling and trigger first, the timebase last (the library derives the
memory layout and the sample interval from the others), the signal
generator after.
"""

import ctypes
import dataclasses
import math
from typing import Optional

from . import units

NAMES = ("channels", "range", "range_a", "range_b", "coupling", "coupling_a", "coupling_b",
         "interval", "timebase", "oversample", "trigger", "edge", "level", "position",
         "generator")
_NAME_SET = frozenset(NAMES)

# Without interval= or timebase=, the timebase nearest to 1 us that the unit has.
DEFAULT_INTERVAL = 1e-6
DEFAULTS = {"channels": "ab", "range_a": 5.0, "range_b": 5.0, "coupling_a": "dc",
            "coupling_b": "dc", "oversample": 1, "trigger": None,
            "edge": "rising", "level": 0.0, "position": -50, "generator": None}

POSITION_MIN, POSITION_MAX = -100, 1000
GENERATOR_MIN, GENERATOR_MAX = 3, 250000
HIGHEST_TIMEBASE = 20  # beyond every unit's slowest; the library refuses the rest


@dataclasses.dataclass(frozen=True)
class Settings:
    """The settings a capture was taken with, as the unit applied them.

    ``interval`` is the sample interval in seconds of the chosen
    ``timebase`` (the nearest to the one asked for); ``threshold`` the
    trigger level in calibrated counts; ``generator`` the frequency the
    signal generator reached in hertz (0 off, None: left as it was).
    """
    channels: str
    range_a: float
    range_b: float
    coupling_a: str
    coupling_b: str
    timebase: int
    interval: float
    oversample: int
    trigger: Optional[str]
    edge: str
    level: float
    position: int
    threshold: int
    generator: Optional[int]

    def range_of(self, channel):
        """Full scale of channel 'a' or 'b' in volts."""
        return self.range_a if channel == "a" else self.range_b

    def as_dict(self):
        """The settings as a plain dict."""
        return dataclasses.asdict(self)


def merge(stored, changes):
    """``stored`` (a dict of settings) with ``changes`` laid over it.

    ``range`` and ``coupling`` stand for both channels unless the same call
    names one of them; ``interval`` and ``timebase`` replace each other.
    """
    if not _NAME_SET.issuperset(changes):
        unknown = sorted(set(changes) - _NAME_SET)
        raise TypeError("unknown setting%s %s; the settings are %s" % (
            "s" if len(unknown) > 1 else "", ", ".join(unknown), ", ".join(NAMES)))
    if "interval" in changes and "timebase" in changes:
        raise ValueError("interval= and timebase= choose the same thing: give one of them")
    out = dict(stored)
    out.update(changes)
    for both in ("range", "coupling"):
        if both in changes:
            value = out.pop(both)
            for ch in ("a", "b"):
                if both + "_" + ch not in changes:
                    out[both + "_" + ch] = value
    if "interval" in changes:
        out.pop("timebase", None)
    if "timebase" in changes:
        out.pop("interval", None)
    return out


@dataclasses.dataclass
class Unit:
    """What validation needs to know about the opened unit."""
    hw_version: int
    ranges_mv: tuple      # the full scales the unit accepts
    channel_count: int    # 2, or 4 on the four-channel unit
    full_scale: int       # calibrated counts at full scale


@dataclasses.dataclass
class Parsed:
    mode: int
    letters: str
    range_index: list
    range_mv: list
    dc: list
    interval: Optional[float]
    timebase: Optional[int]
    oversample: int
    trigger: Optional[int]
    falling: bool
    level: float
    position: int
    threshold: int
    generator: Optional[int]


def _channels(value, unit):
    letters = "abcd"[: unit.channel_count]
    if not isinstance(value, str) or not value or any(c not in letters for c in value.lower()):
        if unit.channel_count == 4:
            accepted = "a set of the letters a, b, c, d (e.g. 'a', 'ab', 'abcd')"
        else:
            accepted = "'a', 'b' or 'ab'"
        raise ValueError("channels=%r: this unit (hardware version %d) takes %s" % (
            value, unit.hw_version, accepted))
    mask = 0
    for c in value.lower():
        mask |= 1 << "abcd".index(c)
    # The library's channel mode is the mask of the channels less one: 0 A,
    # 1 B, 2 both, and on the four-channel unit up to 14 for all four.
    return mask - 1, "".join(c for c in "abcd" if mask & (1 << "abcd".index(c)))


def _range(value, name, unit):
    accepted = ", ".join(units.format_range(mv) for mv in unit.ranges_mv)
    try:
        v = units.volts(value, name)
    except ValueError:
        raise ValueError("%s=%r: a range is a full scale such as '5V' or '200mV'; this unit "
                         "takes %s" % (name, value, accepted)) from None
    for i, mv in enumerate(units.RANGE_MILLIVOLTS):
        if abs(v * 1000 - mv) < 1e-6 * mv and mv in unit.ranges_mv:
            return i, mv
    raise ValueError("%s=%r: not a range of this unit (hardware version %d); it takes %s" % (
        name, value, unit.hw_version, accepted))


def _coupling(value, name):
    if isinstance(value, str) and value.lower() in ("ac", "dc"):
        return value.lower() == "dc"
    raise ValueError("%s=%r: coupling is 'ac' or 'dc'" % (name, value))


def _integer(value, name):
    if isinstance(value, bool) or not isinstance(value, int):
        try:
            if float(value) != int(value):
                raise ValueError
            value = int(value)
        except (TypeError, ValueError, OverflowError):
            raise ValueError("%s=%r: expected a whole number" % (name, value)) from None
    return int(value)


def parse(settings, unit):
    """Checks the settings (a dict as merge() makes it) against the unit,
    without the library. Raises ValueError naming what the unit accepts."""
    s = dict(DEFAULTS)
    s.update(settings)
    mode, letters = _channels(s["channels"], unit)
    ra = _range(s["range_a"], "range_a", unit)
    rb = _range(s["range_b"], "range_b", unit)
    dc = [_coupling(s["coupling_a"], "coupling_a"), _coupling(s["coupling_b"], "coupling_b")]

    interval = timebase = None
    if s.get("timebase") is None and s.get("interval") is None:
        pass
    elif s.get("timebase") is not None:
        timebase = _integer(s["timebase"], "timebase")
        if not 0 <= timebase <= HIGHEST_TIMEBASE:
            raise ValueError("timebase=%r: timebases run from 0 (the fastest) up" % s["timebase"])
    else:
        interval = units.seconds(s["interval"], "interval")
        if interval <= 0:
            raise ValueError("interval=%r: the sample interval must be above 0" % s["interval"])

    oversample = _integer(s["oversample"], "oversample")
    if not 1 <= oversample <= 16:
        raise ValueError("oversample=%r: oversampling is 1 to 16" % s["oversample"])

    trigger = s["trigger"]
    if isinstance(trigger, str) and trigger.lower() == "none":
        trigger = None
    if trigger is not None:
        if not isinstance(trigger, str) or trigger.lower() not in ("a", "b"):
            raise ValueError("trigger=%r: the trigger is None, 'a' or 'b'" % (trigger,))
        trigger = "ab".index(trigger.lower())
    edge = s["edge"]
    if not isinstance(edge, str) or edge.lower() not in ("rising", "falling"):
        raise ValueError("edge=%r: the edge is 'rising' or 'falling'" % (edge,))
    level = units.volts(s["level"], "level")
    position = s["position"]
    try:
        p = units.quantity(position, "%", "position", "")
    except ValueError:
        raise ValueError("position=%r: the trigger position is a percentage of the capture, "
                         "%d to %d" % (position, POSITION_MIN, POSITION_MAX)) from None
    if not POSITION_MIN <= p <= POSITION_MAX:
        raise ValueError("position=%r: the trigger position is %d to %d percent of the capture "
                         "(-50 puts the trigger in the middle)" % (position, POSITION_MIN,
                                                                   POSITION_MAX))
    position = units.nearest_int(p)
    threshold = 0
    if trigger is not None:
        range_mv = (ra if trigger == 0 else rb)[1]
        counts = units.nearest_int(level * 1000.0 / range_mv * unit.full_scale)
        if abs(counts) > unit.full_scale:
            raise ValueError("level=%r: outside channel %s's range of \u00b1%s" % (
                s["level"], "AB"[trigger], units.format_range(range_mv)))
        threshold = int(counts)

    generator = s["generator"]
    if generator is not None:
        if generator is False or (isinstance(generator, str) and generator.lower() == "off"):
            generator = 0
        else:
            hz = units.hertz(generator, "generator")
            if hz != 0 and not GENERATOR_MIN <= hz <= GENERATOR_MAX:
                raise ValueError("generator=%r: the signal generator makes %d Hz to %d kHz "
                                 "(0 or 'off' switches it off)" % (
                                     generator, GENERATOR_MIN, GENERATOR_MAX // 1000))
            generator = units.nearest_int(hz)
    return Parsed(mode, letters, [ra[0], rb[0]], [ra[1], rb[1]], dc, interval, timebase,
                  oversample, trigger, edge.lower() == "falling", level, position, threshold,
                  generator)


def unwrap_intervals(reported):
    """(timebase, ns) pairs as the library reports them, with the 32-bit
    wrap of the slowest settings undone: each step doubles the interval, so
    a wrapped value goes back to the 2**32 period nearest twice the last."""
    out = []
    for tb, ns in reported:
        value = float(ns)
        if out and out[-1][0] == tb - 1:
            expected = out[-1][1] * 2.0
            value += round((expected - value) / 4294967296.0) * 4294967296.0
        out.append((tb, value))
    return out


def nearest_timebase(timebases, wanted_ns, bounded=True):
    """The (timebase, ns) nearest to ``wanted_ns`` on a log scale (a tie goes to
    the shorter interval); when ``bounded``, None when the wish lies more than
    half a step (a factor of sqrt 2) beyond the shortest or the longest."""
    usable = [t for t in timebases if t[1] > 0]
    if not usable or wanted_ns <= 0:
        return None
    w = math.log2(wanted_ns)
    best = min(usable, key=lambda t: (round(abs(math.log2(t[1]) - w), 9), t[1]))
    lo = min(t[1] for t in usable)
    hi = max(t[1] for t in usable)
    if bounded and (w < math.log2(lo) - 0.5 - 1e-9 or w > math.log2(hi) + 0.5 + 1e-9):
        return None
    return best


def describe_timebases(timebases):
    if not timebases:
        return "no timebase"
    (t0, a), (t1, b) = timebases[0], timebases[-1]
    return "timebases %d to %d (%s to %s)" % (t0, t1, units.format_si(a * 1e-9, "s"),
                                              units.format_si(b * 1e-9, "s"))


def accepted_timebases(lib):
    """Every timebase the library takes with the settings now in the block,
    with its interval in ns. Leaves the block's timebase fields changed."""
    interval = ctypes.c_uint32()
    unused = ctypes.c_uint8()
    reported = []
    for tb in range(HIGHEST_TIMEBASE + 1):
        if lib.velk_set_timebase(ctypes.byref(interval), ctypes.byref(unused), tb):
            reported.append((tb, interval.value))
    return unwrap_intervals(reported)


def apply(lib, unit, p):
    """Hands the parsed settings to the library (the current unit must be
    this one) and returns the Settings applied. Raises ValueError when the
    library refuses one; the block then holds part of the new settings."""
    for ch in (0, 1):
        # The index, not the millivolts: the library reads 10 and below as
        # an index, so 10 mV would select 20 V.
        if lib.velk_set_range(ch, p.range_index[ch]) != p.range_mv[ch]:
            raise ValueError("range_%s=%s: refused by the unit" % (
                "ab"[ch], units.format_range(p.range_mv[ch])))
        lib.velk_set_dc(ch, 1 if p.dc[ch] else 0)
    if not lib.velk_set_channels(p.mode):
        raise ValueError("channels=%r: refused by the unit (hardware version %d)" % (
            p.letters, unit.hw_version))
    if not lib.velk_set_oversample(p.oversample):
        raise ValueError("oversample=%d: refused; oversampling is 1 to 16" % p.oversample)
    if p.trigger is None:
        lib.velk_set_trigger(0, 0, 0, 0, 0)
    elif not lib.velk_set_trigger(1, p.trigger, 1 if p.falling else 0, p.position, p.threshold):
        raise ValueError("trigger=%r, edge=%r: this unit's logic array has no such trigger" % (
            "ab"[p.trigger], "falling" if p.falling else "rising"))

    timebases = accepted_timebases(lib)
    if not timebases:
        raise ValueError("the unit takes no timebase with these settings")
    if p.timebase is None and p.interval is None:
        chosen = nearest_timebase(timebases, DEFAULT_INTERVAL * 1e9, bounded=False)
    elif p.timebase is not None:
        chosen = next((t for t in timebases if t[0] == p.timebase), None)
        if chosen is None:
            raise ValueError("timebase=%d: refused with these settings; this unit takes %s" % (
                p.timebase, describe_timebases(timebases)))
    else:
        chosen = nearest_timebase(timebases, p.interval * 1e9)
        if chosen is None:
            raise ValueError("interval=%s: outside what this unit takes with these settings: %s" % (
                units.format_si(p.interval, "s"), describe_timebases(timebases)))
    interval = ctypes.c_uint32()
    unused = ctypes.c_uint8()
    lib.velk_set_timebase(ctypes.byref(interval), ctypes.byref(unused), chosen[0])

    generator = None
    if p.generator is not None:
        generator = lib.velk_set_frequency(p.generator)
    return Settings(
        channels=p.letters, range_a=p.range_mv[0] / 1000.0, range_b=p.range_mv[1] / 1000.0,
        coupling_a="dc" if p.dc[0] else "ac", coupling_b="dc" if p.dc[1] else "ac",
        timebase=chosen[0], interval=chosen[1] * 1e-9, oversample=p.oversample,
        trigger=None if p.trigger is None else "ab"[p.trigger],
        edge="falling" if p.falling else "rising", level=p.level, position=p.position,
        threshold=p.threshold, generator=generator)
