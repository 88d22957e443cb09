"""What an opened unit is: identification, calibration record, ranges, timebases."""

import dataclasses
import struct
from typing import Dict, Optional, Tuple

# Calibration record offsets (bytes inside the 128-byte record; little-endian).
_MAKER, _FORMAT, _INTERLEAVE, _CHANNELS, _MODEL = 2, 4, 5, 6, 7
_OFFSETS, _GAINS, _MEMORY, _RELAY, _SKEW, _RESOLUTION, _MIN_PERIOD = 12, 56, 100, 110, 111, 113, 114
GAIN_ONE = 16384


@dataclasses.dataclass(frozen=True)
class Calibration:
    """The unit's calibration record, decoded.

    ``gains`` and ``offsets`` hold, per channel (A, B), one value for each of
    the eleven range indexes (10 mV to 20 V); a gain of 1.0 is 16384 in the
    record, an offset is in calibrated counts. ``record`` is the raw record.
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


def decode_record(r):
    """A Calibration from the 128 bytes of a record."""
    def text(raw):
        return "".join(chr(b) if 0x20 <= b < 0x7F else "." for b in raw)

    model = text(r[_MODEL:_MODEL + 5]).split("?", 1)[0]
    gains = tuple(tuple(struct.unpack_from("<H", r, _GAINS + 22 * ch + 2 * i)[0] / GAIN_ONE
                        for i in range(11)) for ch in range(2))
    offsets = tuple(tuple(struct.unpack_from("<h", r, _OFFSETS + 22 * ch + 2 * i)[0]
                          for i in range(11)) for ch in range(2))
    return Calibration(
        format=struct.unpack_from("<b", r, _FORMAT)[0], maker=text(r[_MAKER:_MAKER + 2]),
        model=model, interleave=r[_INTERLEAVE] != 0, channel_count=r[_CHANNELS],
        memory_kwords=struct.unpack_from("<H", r, _MEMORY)[0], relays=r[_RELAY] != 0,
        skew=struct.unpack_from("<b", r, _SKEW)[0], resolution_bits=r[_RESOLUTION],
        min_period_ns=struct.unpack_from("<h", r, _MIN_PERIOD)[0], gains=gains,
        offsets=offsets, record=bytes(r))


@dataclasses.dataclass(frozen=True)
class Info:
    """An opened unit, as plain Python values.

    ``timebases`` maps each timebase index to its sample interval in seconds
    with both channels, ``timebases_one_channel`` with one (where the unit
    interleaves its converters, one channel samples twice as fast); both
    with oversample 1 and no trigger, as are ``max_samples`` and
    ``max_samples_one_channel``. ``microcontroller_version``,
    ``memory_depth`` and ``calibration`` are None when the segment could not
    be read.
    """
    port: int
    key: int
    hw_version: int
    family: str
    converter_bits: int
    channel_count: int
    product: int
    product_name: str
    status: int
    status_text: str
    microcontroller_version: Optional[int]
    memory_depth: Optional[int]
    relays: bool
    ranges: Tuple[float, ...]
    timebases: Dict[int, float]
    timebases_one_channel: Dict[int, float]
    max_samples: int
    max_samples_one_channel: int
    calibration: Optional[Calibration]
