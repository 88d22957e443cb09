"""What an opened unit is: identification, calibration record, ranges,
timebases; as the library describes it (velk_get_unit_info,
velk_list_timebases)."""

import dataclasses
from typing import Dict, Sequence, Tuple

from . import _lib


@dataclasses.dataclass(frozen=True)
class Calibration:
    """The unit's calibration record, decoded by the library.

    ``gains`` and ``offsets`` hold, per channel (A, B), one value for each of
    the eleven range indexes (10 mV to 20 V); a gain of 1.0 is 16384 in the
    record, an offset is in calibrated counts. ``record`` is the raw record;
    ``defaults`` is True when the unit's own record failed its check and
    these are the version's defaults.
    """
    format: int
    maker: str
    model: str
    interleave: bool
    channel_count: int
    memory_kwords: int
    relays: bool
    skew: int
    resolution_bits: int
    min_period_ns: int
    gains: Tuple[Tuple[float, ...], Tuple[float, ...]]
    offsets: Tuple[Tuple[int, ...], Tuple[int, ...]]
    record: bytes
    defaults: bool


@dataclasses.dataclass(frozen=True)
class Timebase:
    """One timebase the unit takes: its ``index``, the sample ``interval``
    in seconds (oversampling included), whether both converters take turns
    on the one channel (``interleaved``) and the most samples per channel
    one capture can take there (``max_samples``)."""
    index: int
    interval: float
    interleaved: bool
    max_samples: int


def timebases_from(entries: Sequence[_lib.TimebaseEntry]) -> Tuple[Timebase, ...]:
    """Timebase records from the library's velk_timebase entries."""
    return tuple(Timebase(index=e.timebase, interval=e.interval_ns * 1e-9,
                          interleaved=bool(e.interleaved), max_samples=e.max_samples)
                 for e in entries)


@dataclasses.dataclass(frozen=True)
class Info:
    """An opened unit, as plain Python values.

    ``variant`` names the hardware generation (old, relay, brisk, unified,
    pelk, tarn, quad, pelk_hs); ``ranges`` are the full scales in volts the
    unit takes, most sensitive first; ``full_scale`` the calibrated counts at
    a range's full scale, ``sample_min``..``sample_max`` what the readout
    clamps samples to (it flags overflow there). ``depth`` holds the samples
    per channel the trace memory takes in each channel mode.

    ``timebases`` maps each timebase index to its sample interval in seconds
    with both channels, ``timebases_one_channel`` with one (where the unit
    interleaves its converters, one channel samples twice as fast); both
    with oversample 1 and no trigger, as are ``max_samples`` and
    ``max_samples_one_channel`` (at the fastest timebase) and the
    ``timebase_list`` records behind them.
    """
    port: int
    key: int
    hw_version: int
    variant: str
    converter_bits: int
    channel_count: int
    product: int
    product_name: str
    status: int
    status_text: str
    microcontroller_version: int
    port_base: int
    memory_depth: int
    relays: bool
    ranges: Tuple[float, ...]
    full_scale: int
    sample_min: int
    sample_max: int
    reads_samples: bool
    channel_modes: int
    highest_trigger_source: int
    depth: Tuple[int, ...]
    timebases: Dict[int, float]
    timebases_one_channel: Dict[int, float]
    max_samples: int
    max_samples_one_channel: int
    timebase_list: Tuple[Timebase, ...]
    timebase_list_one_channel: Tuple[Timebase, ...]
    calibration: Calibration

    @property
    def family(self) -> str:
        """The same as ``variant`` (the name earlier releases used)."""
        return self.variant


def _text(raw: bytes) -> str:
    return raw.decode("ascii", "replace")


def calibration_from(c: _lib.CalibrationRecord, gain_one: int) -> Calibration:
    return Calibration(
        format=c.format, maker=_text(c.maker), model=_text(c.model), interleave=bool(c.interleave),
        channel_count=c.channel_count, memory_kwords=c.memory_kwords, relays=bool(c.relays),
        skew=c.interleave_skew, resolution_bits=c.resolution_bits, min_period_ns=c.min_period_ns,
        gains=(tuple(g / gain_one for g in c.gains[0]), tuple(g / gain_one for g in c.gains[1])),
        offsets=(tuple(c.offsets[0]), tuple(c.offsets[1])), record=bytes(c.raw),
        defaults=bool(c.defaults))


def info_from(u: _lib.UnitInfo, key: int, status_text: str, relays: bool,
              both: Tuple[Timebase, ...], one: Tuple[Timebase, ...], gain_one: int) -> Info:
    return Info(
        port=u.port, key=key, hw_version=u.hw_version, variant=_text(u.variant),
        converter_bits=u.converter_bits, channel_count=u.channels, product=u.product,
        product_name=_text(u.product_name), status=u.status, status_text=status_text,
        microcontroller_version=u.microcontroller_version, port_base=u.port_base,
        memory_depth=u.memory_depth, relays=relays,
        ranges=tuple(mv / 1000.0 for mv in u.ranges_mv[: u.range_count]),
        full_scale=u.full_scale, sample_min=u.sample_min, sample_max=u.sample_max,
        reads_samples=bool(u.reads_samples), channel_modes=u.channel_modes,
        highest_trigger_source=u.highest_trigger_source,
        depth=tuple(u.depth[: u.channel_modes]),
        timebases={t.index: t.interval for t in both},
        timebases_one_channel={t.index: t.interval for t in one},
        max_samples=both[0].max_samples if both else 0,
        max_samples_one_channel=one[0].max_samples if one else 0,
        timebase_list=both, timebase_list_one_channel=one,
        calibration=calibration_from(u.calibration, gain_one))
