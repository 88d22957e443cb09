"""Quantities as people write them, and what each hardware version is.

Numbers are taken in volts, seconds and hertz; strings may carry an SI
prefix and the unit: ``"200mV"``, ``"1.5us"``, ``"2 kHz"``.
"""

import math
import re

# Full scale of each range index in millivolts, as the library numbers them.
RANGE_MILLIVOLTS = (10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000)

# Hardware version: (family, converter bits, channels).
VERSIONS = {
    3: ("old", 8, 2), 4: ("old", 8, 2), 5: ("relay", 8, 2), 6: ("brisk", 8, 2),
    7: ("unified", 8, 2), 8: ("pelk", 12, 2), 9: ("tarn", 16, 2), 10: ("quad", 12, 4),
    11: ("pelk_hs", 12, 2), 12: ("unified", 8, 2),
}

PRODUCTS = {1: "8-bit unit", 2: "12-bit unit", 3: "16-bit unit", 4: "four-channel unit"}


def full_scale_counts(hw_version):
    """Calibrated counts at full scale: 32767 on the 16-bit unit (9), else 2048."""
    return 32767 if hw_version == 9 else 2048


_NUMBER = re.compile(r"^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*(.*?)\s*$")

_PREFIXES = {"": 1.0, "G": 1e9, "M": 1e6, "k": 1e3, "K": 1e3, "m": 1e-3, "u": 1e-6,
             "\u00b5": 1e-6, "n": 1e-9}


def quantity(value, unit, name, prefixes="mu\u00b5"):
    """``value`` as a float in the base unit: a number, or a string such as
    ``"500mV"`` (``unit`` "V") whose prefix is one of ``prefixes``.

    Raises ValueError (naming the setting) for anything else.
    """
    if isinstance(value, bool):
        raise ValueError("%s=%r: expected a number or a text such as '1.5%s'" % (name, value, unit))
    if isinstance(value, (int, float)):
        number = float(value)
    elif isinstance(value, str):
        m = _NUMBER.match(value)
        rest = m.group(2) if m else None
        if rest is not None and rest.lower().endswith(unit.lower()):
            rest = rest[: len(rest) - len(unit)].strip()
        if m is None or rest is None or (rest and rest not in prefixes) or rest not in _PREFIXES:
            raise ValueError("%s=%r: expected a number or a text such as '1.5%s'" % (name, value, unit))
        number = float(m.group(1)) * _PREFIXES[rest]
    else:
        try:
            number = float(value)  # numpy scalars and the like
        except (TypeError, ValueError):
            raise ValueError("%s=%r: expected a number" % (name, value)) from None
    if not math.isfinite(number):
        raise ValueError("%s=%r: not a finite number" % (name, value))
    return number


def volts(value, name):
    return quantity(value, "V", name, "mu\u00b5")


def seconds(value, name):
    return quantity(value, "s", name, "mu\u00b5nk")


def hertz(value, name):
    return quantity(value, "Hz", name, "kKM")


def nearest_int(x):
    """x rounded to a whole number, halves away from zero (as C's lround,
    where Python's round() takes halves to even)."""
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


def format_si(value, unit):
    """Three significant digits with an SI prefix: '12.8 µs', '-500 mV'."""
    if value == 0 or not math.isfinite(value):
        return "%g %s" % (value, unit)
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k"), (1.0, ""), (1e-3, "m"),
                           (1e-6, "\u00b5"), (1e-9, "n")):
        if abs(value) >= factor * 0.9995:
            break
    return "%.3g %s%s" % (value / factor, prefix, unit)


def format_range(millivolts):
    return "%d mV" % millivolts if millivolts < 1000 else "%g V" % (millivolts / 1000)
