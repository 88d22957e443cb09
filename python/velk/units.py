"""Quantities as people write them, and as people read them.

Numbers are taken in volts, seconds and hertz; strings may carry an SI
prefix and the unit: ``"200mV"``, ``"1.5us"``, ``"2 kHz"``. What a unit is
and takes comes from the library (``Scope.info``), not from here.
"""

import math
import re
from typing import Any, Tuple

_NUMBER = re.compile(r"^\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*(.*?)\s*$")

_PREFIXES = {"": 1.0, "G": 1e9, "M": 1e6, "k": 1e3, "K": 1e3, "m": 1e-3, "u": 1e-6,
             "\u00b5": 1e-6, "n": 1e-9}


def setting_text(name: str, value: Any) -> str:
    """``name=value`` as the caller wrote it: ``range='3V'``, ``level=1e+308``."""
    return "%s=%r" % (name, value)


def quantity(value: Any, unit: str, name: str, prefixes: str = "mu\u00b5") -> float:
    """``value`` as a finite float in the base unit: a number, or a string
    such as ``"500mV"`` (``unit`` "V") whose prefix is one of ``prefixes``.

    Raises ValueError (naming the setting) for anything else, also for a
    number too large for a float or one that is not finite.
    """
    example = "expected a number or a text such as '1.5%s'" % unit
    if isinstance(value, bool):
        raise ValueError("%s: %s" % (setting_text(name, value), example))
    try:
        if isinstance(value, (int, float)):
            number = float(value)
        elif isinstance(value, str):
            m = _NUMBER.match(value)
            rest = m.group(2) if m else None
            if rest is not None and rest.lower().endswith(unit.lower()):
                rest = rest[: len(rest) - len(unit)].strip()
            if m is None or rest is None or (rest and rest not in prefixes) or rest not in _PREFIXES:
                raise ValueError("%s: %s" % (setting_text(name, value), example))
            number = float(m.group(1)) * _PREFIXES[rest]
        else:
            try:
                number = float(value)  # numpy scalars and the like
            except (TypeError, ValueError):
                raise ValueError("%s: expected a number" % setting_text(name, value)) from None
    except OverflowError:
        raise ValueError("%s: too large a number" % setting_text(name, value)) from None
    if not math.isfinite(number):
        raise ValueError("%s: not a finite number" % setting_text(name, value))
    return number


def volts(value: Any, name: str) -> float:
    return quantity(value, "V", name, "mu\u00b5")


def seconds(value: Any, name: str) -> float:
    return quantity(value, "s", name, "mu\u00b5nk")


def hertz(value: Any, name: str) -> float:
    return quantity(value, "Hz", name, "kKMG")


def whole(value: Any, name: str) -> int:
    """``value`` as an int: an int, or a float or numpy number with no
    fraction. Raises ValueError naming the setting otherwise."""
    if isinstance(value, bool):
        raise ValueError("%s: expected a whole number" % setting_text(name, value))
    if isinstance(value, int):
        return value
    try:
        number = float(value)
        if not math.isfinite(number) or number != int(number):
            raise ValueError
    except (TypeError, ValueError, OverflowError):
        raise ValueError("%s: expected a whole number" % setting_text(name, value)) from None
    return int(number)


def nearest_int(x: float) -> int:
    """x rounded to a whole number, halves away from zero (as C's lround,
    where Python's round() takes halves to even)."""
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


def format_si(value: float, unit: str) -> str:
    """Three significant digits with an SI prefix: '12.8 µs', '-500 mV'."""
    if value == 0 or not math.isfinite(value):
        return "%g %s" % (value, unit)
    factor, prefix = 1e-9, "n"
    for factor, prefix in ((1e9, "G"), (1e6, "M"), (1e3, "k"), (1.0, ""), (1e-3, "m"),
                           (1e-6, "\u00b5"), (1e-9, "n")):
        if abs(value) >= factor * 0.9995:
            break
    return "%.3g %s%s" % (value / factor, prefix, unit)


def format_range(millivolts: float) -> str:
    return "%d mV" % millivolts if millivolts < 1000 else "%g V" % (millivolts / 1000)


def time_scale(seconds_span: float) -> Tuple[float, str]:
    """The factor and unit to show times of this span in: (1e3, 'ms') for
    a few milliseconds, as a scope labels its time axis."""
    span = abs(seconds_span)
    for factor, unit in ((1.0, "s"), (1e3, "ms"), (1e6, "\u00b5s"), (1e9, "ns")):
        if span * factor >= 1.0:
            return factor, unit
    return 1e9, "ns"
