"""Acquisition settings in a person's units, checked and handed to the library.

A setting is checked against what the library says of the opened unit and
of itself (velk_get_unit_info, velk_get_limits) before anything reaches the
block; the timebases come from velk_list_timebases. The settings are
applied in the order the library needs: the front end, channels,
oversampling and trigger first, the timebase last (the library derives the
memory layout and the sample interval from the others), the signal
generator after.

Every refusal is a ValueError that names the setting as the caller wrote
it (``range='3V'``, not the channel it stood for) and everything the unit
accepts for it.
"""

import ctypes
import dataclasses
import math
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple

from . import _client, _lib, units
from .info import Timebase, timebases_from

NAMES = ("channels", "range", "range_a", "range_b", "coupling", "coupling_a", "coupling_b",
         "interval", "sample_rate", "timebase", "oversample", "trigger", "edge", "level",
         "position", "generator")
_NAME_SET = frozenset(NAMES)
# Settings that choose the same thing: one of each group at a time.
_TIMING = ("interval", "sample_rate", "timebase")

# Without interval=, sample_rate= or timebase=, the timebase nearest to 1 us
# that the unit has.
DEFAULT_INTERVAL = 1e-6
DEFAULTS: Dict[str, Any] = {
    "channels": "ab", "range_a": 5.0, "range_b": 5.0, "coupling_a": "dc", "coupling_b": "dc",
    "oversample": 1, "trigger": None, "edge": "rising", "level": 0.0, "position": -50,
    "generator": None}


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

    def range_of(self, channel: str) -> float:
        """Full scale of channel 'a' or 'b' in volts."""
        return self.range_a if channel == "a" else self.range_b

    @property
    def sample_rate(self) -> float:
        """Samples per second per channel: 1 / interval."""
        return 1.0 / self.interval

    def as_dict(self) -> Dict[str, Any]:
        """The settings as a plain dict."""
        return dataclasses.asdict(self)


class Wanted(Dict[str, Any]):
    """Settings as merge() makes them: per channel, with ``names`` telling
    for each entry the name the caller gave it (``range`` for the
    ``range_a`` it stood for), so that a refusal names what was written."""

    def __init__(self, *args: Any, **kw: Any) -> None:
        super().__init__(*args, **kw)
        self.names: Dict[str, str] = {}

    def name(self, key: str) -> str:
        return self.names.get(key, key)


def merge(stored: Mapping[str, Any], changes: Mapping[str, Any]) -> Wanted:
    """``stored`` (settings kept so far) with ``changes`` laid over it.

    ``range`` and ``coupling`` stand for both channels unless the same call
    names one of them; ``interval``, ``sample_rate`` and ``timebase``
    replace each other.
    """
    if not _NAME_SET.issuperset(changes):
        unknown = sorted(set(changes) - _NAME_SET)
        raise TypeError("unknown setting%s %s; the settings are %s" % (
            "s" if len(unknown) > 1 else "", ", ".join(unknown), ", ".join(NAMES)))
    timing = [k for k in _TIMING if k in changes]
    if len(timing) > 1:
        raise ValueError("%s choose the same thing: give one of them" % " and ".join(
            "%s=" % k for k in timing))
    out = Wanted(stored)
    out.names = dict(getattr(stored, "names", {}))
    for key, value in changes.items():
        if key in ("range", "coupling"):
            continue
        out[key] = value
        out.names[key] = key
    for both in ("range", "coupling"):
        if both in changes:
            for ch in ("a", "b"):
                if both + "_" + ch not in changes:
                    out[both + "_" + ch] = changes[both]
                    out.names[both + "_" + ch] = both
    if timing:
        for other in _TIMING:
            if other != timing[0]:
                out.pop(other, None)
                out.names.pop(other, None)
    return out


@dataclasses.dataclass(frozen=True)
class Unit:
    """What checking settings needs to know of the opened unit and the
    library, all of it from the library."""
    hw_version: int
    ranges_mv: Tuple[int, ...]       # the full scales the unit takes
    channel_count: int               # analogue inputs: 2, or 4
    channel_modes: int               # velk_set_channels takes 0 to this - 1
    highest_trigger_source: int
    full_scale: int                  # calibrated counts at full scale
    limits: _lib.Limits

    @property
    def channel_letters(self) -> str:
        return "abcd"[: self.channel_count]

    def range_index(self, mv: int) -> int:
        return self.limits.ranges_mv.index(mv)

    def ranges_text(self) -> str:
        return ", ".join(units.format_range(mv) for mv in self.ranges_mv)


@dataclasses.dataclass
class Parsed:
    mode: int
    letters: str
    range_index: List[int]
    range_mv: List[int]
    dc: List[bool]
    interval: Optional[float]
    timebase: Optional[int]
    oversample: int
    trigger: Optional[int]
    falling: bool
    level: float
    position: int
    threshold: int
    generator: Optional[int]
    names: Dict[str, str]
    given: Dict[str, Any]  # the settings as given, defaults filled in

    def name(self, key: str) -> str:
        return self.names.get(key, key)

    def written(self, key: str) -> str:
        """``name=value`` of a setting as the caller gave it."""
        name = self.name(key)
        return units.setting_text(name, self.given.get(name, self.given.get(key)))


def _channels(value: Any, name: str, unit: Unit) -> Tuple[int, str]:
    letters = unit.channel_letters
    if not isinstance(value, str) or not value or any(c not in letters for c in value.lower()):
        if unit.channel_count == 4:
            accepted = "a set of the letters a, b, c, d (e.g. 'a', 'ab', 'abcd')"
        else:
            accepted = "'a', 'b' or 'ab'"
        raise ValueError("%s: this unit (hardware version %d) takes %s" % (
            units.setting_text(name, value), unit.hw_version, accepted))
    mask = 0
    for c in value.lower():
        mask |= 1 << "abcd".index(c)
    # The library's channel mode is the mask of the channels less one: 0 A,
    # 1 B, 2 both, and on the four-channel unit up to 14 for all four.
    mode = mask - 1
    if mode >= unit.channel_modes:
        raise ValueError("%s: this unit (hardware version %d) has no such channel mode" % (
            units.setting_text(name, value), unit.hw_version))
    return mode, "".join(c for c in "abcd" if mask & (1 << "abcd".index(c)))


def _range(value: Any, name: str, unit: Unit) -> Tuple[int, int]:
    accepted = unit.ranges_text()
    try:
        v = units.volts(value, name)
    except ValueError:
        raise ValueError("%s: a range is a full scale such as '5V' or '200mV'; this unit takes "
                         "%s" % (units.setting_text(name, value), accepted)) from None
    for mv in unit.ranges_mv:
        if abs(v * 1000 - mv) < 1e-6 * mv:
            return unit.range_index(mv), mv
    raise ValueError("%s: not a range of this unit (hardware version %d); it takes %s" % (
        units.setting_text(name, value), unit.hw_version, accepted))


def _coupling(value: Any, name: str) -> bool:
    if isinstance(value, str) and value.lower() in ("ac", "dc"):
        return value.lower() == "dc"
    raise ValueError("%s: coupling is 'ac' or 'dc'" % units.setting_text(name, value))


def _bounded_int(value: Any, name: str, low: int, high: int, what: str) -> int:
    try:
        number = units.whole(value, name)
    except ValueError:
        raise ValueError("%s: %s is a whole number from %d to %d" % (
            units.setting_text(name, value), what, low, high)) from None
    if not low <= number <= high:
        raise ValueError("%s: %s is %d to %d" % (units.setting_text(name, value), what, low, high))
    return number


def parse(settings: Mapping[str, Any], unit: Unit) -> Parsed:
    """Checks the settings (as merge() makes them) against the unit,
    without the library. Raises ValueError naming what the unit accepts."""
    s: Dict[str, Any] = dict(DEFAULTS)
    s.update(settings)
    names: Dict[str, str] = dict(getattr(settings, "names", {}))

    def name(key: str) -> str:
        return names.get(key, key)

    limits = unit.limits
    mode, letters = _channels(s["channels"], name("channels"), unit)
    ra = _range(s["range_a"], name("range_a"), unit)
    rb = _range(s["range_b"], name("range_b"), unit)
    dc = [_coupling(s["coupling_a"], name("coupling_a")),
          _coupling(s["coupling_b"], name("coupling_b"))]

    interval: Optional[float] = None
    timebase: Optional[int] = None
    if s.get("timebase") is not None:
        try:
            timebase = units.whole(s["timebase"], name("timebase"))
        except ValueError:
            raise ValueError("%s: a timebase is a whole number, 0 the fastest" % (
                units.setting_text(name("timebase"), s["timebase"]))) from None
    elif s.get("interval") is not None:
        interval = units.seconds(s["interval"], name("interval"))
        if interval <= 0:
            raise ValueError("%s: the sample interval is a time above 0" % (
                units.setting_text(name("interval"), s["interval"])))
    elif s.get("sample_rate") is not None:
        rate = units.hertz(s["sample_rate"], name("sample_rate"))
        if rate <= 0:
            raise ValueError("%s: the sample rate is a frequency above 0" % (
                units.setting_text(name("sample_rate"), s["sample_rate"])))
        interval = 1.0 / rate
        names["interval"] = name("sample_rate")

    oversample = _bounded_int(s["oversample"], name("oversample"), limits.oversample_min,
                              limits.oversample_max, "oversampling")

    trigger_letters = "abcd"[: min(unit.highest_trigger_source + 1, unit.channel_count)]
    trigger = s["trigger"]
    if isinstance(trigger, str) and trigger.lower() == "none":
        trigger = None
    if trigger is not None:
        if not isinstance(trigger, str) or len(trigger) != 1 or trigger.lower() not in trigger_letters:
            raise ValueError("%s: the trigger is None or one of %s" % (
                units.setting_text(name("trigger"), trigger),
                ", ".join(repr(c) for c in trigger_letters)))
        trigger = trigger_letters.index(trigger.lower())
    edge = s["edge"]
    if not isinstance(edge, str) or edge.lower() not in ("rising", "falling"):
        raise ValueError("%s: the edge is 'rising' or 'falling'" % units.setting_text(name("edge"),
                                                                                       edge))
    level = units.volts(s["level"], name("level"))
    position = s["position"]
    low, high = limits.trigger_delay_min, limits.trigger_delay_max
    try:
        p = units.quantity(position, "%", name("position"), "")
    except ValueError:
        p = math.nan
    if not low <= p <= high:
        raise ValueError("%s: the trigger position is %d to %d percent of the capture "
                         "(-50 puts the trigger in the middle)" % (
                             units.setting_text(name("position"), position), low, high))
    position = units.nearest_int(p)
    threshold = 0
    if trigger is not None:
        # Channels C and D trigger on their own range, which the library
        # sets with A's and B's.
        range_mv = (ra if trigger % 2 == 0 else rb)[1]
        full = range_mv / 1000.0
        # Compared before any product, so that no level is too large.
        if not -full <= level <= full:
            raise ValueError("%s: the trigger level on channel %s's range of \u00b1%s is %s to %s" % (
                units.setting_text(name("level"), s["level"]), "ABCD"[trigger],
                units.format_range(range_mv), units.format_si(-full, "V"),
                units.format_si(full, "V")))
        counts = units.nearest_int(level / full * unit.full_scale)
        threshold = max(-unit.full_scale, min(unit.full_scale, counts))
    else:
        # Kept for a trigger chosen later; no range of the unit reaches past
        # its largest.
        largest = max(unit.ranges_mv)
        if not -largest / 1000.0 <= level <= largest / 1000.0:
            raise ValueError("%s: the trigger level lies within a range of this unit: %s to %s "
                             "on its largest (\u00b1%s)" % (
                                 units.setting_text(name("level"), s["level"]),
                                 units.format_si(-largest / 1000.0, "V"),
                                 units.format_si(largest / 1000.0, "V"), units.format_range(largest)))

    generator = s["generator"]
    if generator is not None:
        if generator is False or (isinstance(generator, str) and generator.lower() == "off"):
            generator = 0
        else:
            gen_low, gen_high = limits.generator_min_hz, limits.generator_max_hz
            accepted = "the signal generator makes %s to %s (0 or 'off' switches it off)" % (
                units.format_si(gen_low, "Hz"), units.format_si(gen_high, "Hz"))
            try:
                hz = units.hertz(generator, name("generator"))
            except ValueError as e:
                raise ValueError("%s; %s" % (e, accepted)) from None
            if hz != 0 and not gen_low <= hz <= gen_high:
                raise ValueError("%s: %s" % (units.setting_text(name("generator"), generator),
                                             accepted))
            generator = units.nearest_int(hz)
    return Parsed(mode, letters, [ra[0], rb[0]], [ra[1], rb[1]], dc, interval, timebase,
                  oversample, trigger, edge.lower() == "falling", level, position, threshold,
                  generator, names, s)


def nearest_timebase(timebases: Sequence[Timebase], wanted: float,
                     bounded: bool = True) -> Optional[Timebase]:
    """The timebase whose interval is nearest to ``wanted`` seconds on a log
    scale (a tie goes to the shorter interval), chosen by velkcap's own code;
    when ``bounded``, None when the wish lies more than half a step (a
    factor of sqrt 2) beyond the shortest or the longest."""
    usable = [t for t in timebases if t.interval > 0]
    if not usable or not wanted > 0:
        return None
    if not bounded:
        # Beyond the ends, the end is the nearest.
        wanted = min(max(wanted, min(t.interval for t in usable)), max(t.interval for t in usable))
    at = _client.load().nearest_interval([t.interval * 1e9 for t in usable], wanted * 1e9)
    return None if at < 0 else usable[at]


def describe_timebases(timebases: Sequence[Timebase]) -> str:
    """'timebases 0 to 17 (20 ns to 2.62 ms)'."""
    if not timebases:
        return "no timebase"
    a, b = timebases[0], timebases[-1]
    return "timebases %d to %d (%s to %s)" % (a.index, b.index, units.format_si(a.interval, "s"),
                                              units.format_si(b.interval, "s"))


def apply(lib: _lib.Library, unit: Unit, p: Parsed) -> Tuple[Settings, int]:
    """Hands the parsed settings to the library (the current unit must be
    this one); returns the Settings applied and the most samples per
    channel one capture can take with them. Raises ValueError when the
    library refuses one; the block then holds part of the new settings."""
    for ch in (0, 1):
        # The index, not the millivolts: the library reads 10 and below as
        # an index, so 10 mV would select 20 V.
        if lib.velk_set_range(ch, p.range_index[ch]) != p.range_mv[ch]:
            raise ValueError("%s: refused by the unit; it takes %s" % (
                p.written("range_" + "ab"[ch]), unit.ranges_text()))
        lib.velk_set_dc(ch, 1 if p.dc[ch] else 0)
    if not lib.velk_set_channels(p.mode):
        raise ValueError("%s: refused by the unit (hardware version %d)" % (
            p.written("channels"), unit.hw_version))
    lib.velk_set_oversample(p.oversample)
    if p.trigger is None:
        lib.velk_set_trigger(0, 0, 0, 0, 0)
    elif not lib.velk_set_trigger(1, p.trigger, 1 if p.falling else 0, p.position, p.threshold):
        raise ValueError("%s, %s: this unit's logic array has no such trigger" % (
            p.written("trigger"), p.written("edge")))

    timebases = timebases_from(lib.timebases(p.mode))
    if not timebases:
        raise ValueError("the unit takes no timebase with these settings")
    chosen: Optional[Timebase]
    if p.timebase is not None:
        chosen = next((t for t in timebases if t.index == p.timebase), None)
        if chosen is None:
            raise ValueError("%s: this unit takes %s with these settings" % (
                p.written("timebase"), describe_timebases(timebases)))
    elif p.interval is not None:
        chosen = nearest_timebase(timebases, p.interval)
        if chosen is None:
            if p.name("interval") == "sample_rate":
                accepted = "sample rates %s to %s" % (
                    units.format_si(1.0 / timebases[-1].interval, "Hz"),
                    units.format_si(1.0 / timebases[0].interval, "Hz"))
            else:
                accepted = describe_timebases(timebases)
            raise ValueError("%s: outside what this unit takes with these settings: %s" % (
                p.written("interval"), accepted))
    else:
        chosen = nearest_timebase(timebases, DEFAULT_INTERVAL, bounded=False)
    assert chosen is not None
    interval = ctypes.c_uint32()
    unused = ctypes.c_uint8()
    lib.velk_set_timebase(ctypes.byref(interval), ctypes.byref(unused), chosen.index)

    generator = None
    if p.generator is not None:
        generator = lib.velk_set_frequency(p.generator)
    applied = Settings(
        channels=p.letters, range_a=p.range_mv[0] / 1000.0, range_b=p.range_mv[1] / 1000.0,
        coupling_a="dc" if p.dc[0] else "ac", coupling_b="dc" if p.dc[1] else "ac",
        timebase=chosen.index, interval=chosen.interval, oversample=p.oversample,
        trigger=None if p.trigger is None else "abcd"[p.trigger],
        edge="falling" if p.falling else "rising", level=p.level, position=p.position,
        threshold=p.threshold, generator=generator)
    return applied, chosen.max_samples
