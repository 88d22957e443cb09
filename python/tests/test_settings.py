"""Settings in a person's units, accepted and refused per version family."""

import pytest

import velk
from conftest import read_block

FAMILIES = {7: "1=7", 8: "1=8", 9: "1=9", 10: "1=10"}

# Legend: settings, then the applied values they must give (accepted
# everywhere).
ACCEPTED = [
    ({"range": "200mV"}, {"range_a": 0.2, "range_b": 0.2}),
    ({"range_a": 0.05, "range_b": "20 V"}, {"range_a": 0.05, "range_b": 20.0}),
    ({"coupling": "AC", "coupling_b": "dc"}, {"coupling_a": "ac", "coupling_b": "dc"}),
    ({"channels": "ba"}, {"channels": "ab"}),
    ({"channels": "B"}, {"channels": "b"}),
    ({"oversample": 16}, {"oversample": 16}),
    ({"trigger": "b", "edge": "falling", "level": "-200mV", "range_b": "1V", "position": 1000},
     {"trigger": "b", "edge": "falling", "level": -0.2, "position": 1000}),
    ({"trigger": "a", "position": "-100%"}, {"position": -100}),
    ({"trigger": None}, {"trigger": None, "threshold": 0}),
    ({"generator": "1kHz"}, {"generator": 1000}),
    ({"generator": 3000}, {"generator": 3030}),  # the nearest the generator makes
    ({"generator": "off"}, {"generator": 0}),
    ({"timebase": 3}, {"timebase": 3}),
]

# Legend: settings, pieces of the message (refused everywhere): the
# setting as it was written, and the whole of what the unit accepts.
REFUSED = [
    ({"range": "3V"}, "range='3V': not a range of this unit", "mV, 100 mV, 200 mV, 500 mV, 1 V, "
     "2 V, 5 V, 10 V, 20 V"),
    ({"range": "loud"}, "range='loud': a range is a full scale such as '5V'", "10 V, 20 V"),
    ({"range_b": 2 ** 2000}, "range_b=%d: a range is a full scale" % 2 ** 2000),
    ({"coupling": "gnd"}, "coupling='gnd': coupling is 'ac' or 'dc'"),
    ({"channels": ""}, "channels='': this unit", "takes"),
    ({"oversample": 0}, "oversample=0: oversampling is 1 to 16"),
    ({"oversample": 17}, "oversample=17: oversampling is 1 to 16"),
    ({"oversample": 2.5}, "oversample=2.5: oversampling is a whole number from 1 to 16"),
    ({"oversample": float("inf")}, "oversample=inf: oversampling is a whole number from 1 to 16"),
    ({"trigger": "x"}, "trigger='x': the trigger is None or one of 'a', 'b'"),
    ({"edge": "up"}, "edge='up': the edge is 'rising' or 'falling'"),
    ({"trigger": "a", "level": "6V", "range": "5V"},
     "level='6V': the trigger level on channel A's range of \u00b15 V is -5 V to 5 V"),
    ({"trigger": "b", "level": -1.5, "range_b": "1V"},
     "level=-1.5: the trigger level on channel B's range of \u00b11 V is -1 V to 1 V"),
    ({"trigger": "a", "level": 1e308}, "level=1e+308: the trigger level", "±2 V is -2 V to 2 V"),
    ({"trigger": "a", "level": float("nan")}, "level=nan: not a finite number"),
    ({"level": 1e308}, "level=1e+308: the trigger level lies within a range of this unit: ",
     "-20 V to 20 V on its largest"),
    ({"position": -101}, "position=-101: the trigger position is -100 to 1000 percent"),
    ({"position": 1e308}, "position=1e+308: the trigger position is -100 to 1000 percent"),
    ({"position": float("nan")}, "position=nan: the trigger position is -100 to 1000 percent"),
    ({"generator": 2}, "generator=2: the signal generator makes 3 Hz to 250 kHz"),
    ({"generator": "300kHz"}, "generator='300kHz': the signal generator makes 3 Hz to 250 kHz"),
    ({"generator": 1e308}, "generator=1e+308: the signal generator makes 3 Hz to 250 kHz"),
    ({"generator": float("-inf")}, "generator=-inf: not a finite number", "3 Hz to 250 kHz"),
    ({"interval": 1e-10}, "interval=1e-10: outside what this unit takes with these settings: "
     "timebases 0 to "),
    ({"interval": 100.0}, "interval=100.0: outside what this unit takes", "s to "),
    ({"interval": 1e308}, "interval=1e+308: outside what this unit takes"),
    ({"interval": 0}, "interval=0: the sample interval is a time above 0"),
    ({"interval": -1e-6}, "interval=-1e-06: the sample interval is a time above 0"),
    ({"interval": "fast"}, "interval='fast': expected a number"),
    ({"sample_rate": "1GHz"}, "sample_rate='1GHz': outside what this unit takes", "sample rates "),
    ({"sample_rate": 0}, "sample_rate=0: the sample rate is a frequency above 0"),
    ({"timebase": 99}, "timebase=99: this unit takes timebases 0 to "),
    ({"timebase": -1}, "timebase=-1: this unit takes timebases 0 to "),
    ({"timebase": 2 ** 40}, "timebase=%d: this unit takes timebases 0 to " % 2 ** 40),
    ({"timebase": 1.5}, "timebase=1.5: a timebase is a whole number"),
    ({"interval": 1e-6, "timebase": 2}, "interval= and timebase= choose the same thing"),
]

# Legend: settings, the versions that take them (refused elsewhere with the
# message piece).
DEPENDS = [
    ({"range": "10mV"}, {8, 9, 10}, "it takes 50 mV, 100 mV"),
    ({"range_b": "20mV"}, {8, 9, 10}, "it takes 50 mV, 100 mV"),
    ({"channels": "abcd"}, {10}, "'a', 'b' or 'ab'"),
    ({"channels": "cd"}, {10}, "'a', 'b' or 'ab'"),
    ({"timebase": 15}, {7, 8, 10}, "this unit takes timebases 0 to 14"),
]


def outcome(scope, settings):
    try:
        return "ok", scope.configure(**settings).as_dict()
    except (ValueError, TypeError) as e:
        return type(e).__name__, str(e)


def run_tables():
    with velk.open(1) as scope:
        plain = scope.settings

        def each(table):
            for row in table:
                scope.reset()
                yield row[0]

        results = [outcome(scope, s) for s in each(ACCEPTED)]
        refused = []
        for s in each(REFUSED):
            scope.configure(range="2V")
            before = read_block(scope.key)
            refused.append(outcome(scope, s) + (read_block(scope.key) == before,
                                                scope.settings.range_a))
        depends = [outcome(scope, s) for s in each(DEPENDS)]
        unknown = outcome(scope, {"colour": "red"})
        # The interval picks the nearest timebase (on a log scale).
        scope.reset()
        tb = scope.info.timebases
        nearest = [scope.configure(interval=tb[4] * f).timebase for f in (1.3, 1.6, 0.8)]
        nearest.append(scope.configure(sample_rate="%gHz" % (1 / tb[6])).timebase)
        return plain, results, refused, depends, unknown, nearest


@pytest.mark.parametrize("version", sorted(FAMILIES))
def test_settings_tables_per_version_family(daemon, client, version):
    daemon(FAMILIES[version])
    plain, results, refused, depends, unknown, nearest = client(run_tables)

    assert plain.channels == "ab" and plain.range_a == 5.0 and plain.trigger is None
    for (settings, expected), (how, applied) in zip(ACCEPTED, results):
        assert how == "ok", (settings, applied)
        assert {k: applied[k] for k in expected} == pytest.approx(expected), settings
    full = 32767 if version == 9 else 2048
    assert results[6][1]["threshold"] == round(-0.2 * full)
    for (settings, *pieces), (how, message, untouched, kept) in zip(REFUSED, refused):
        assert how == "ValueError" and all(p in message for p in pieces), (settings, message)
        # Nothing of a refused setting stays in the unit's block.
        assert untouched, settings
        assert kept == 2.0
    for (settings, takers, piece), (how, result) in zip(DEPENDS, depends):
        if version in takers:
            assert how == "ok", (settings, result)
        else:
            assert how == "ValueError" and piece in result, (settings, result)
    assert unknown[0] == "TypeError" and "colour" in unknown[1]
    assert nearest == [4, 5, 4, 6]


def per_capture_settings():
    with velk.open(1) as scope:
        scope.configure(range_a="1V", trigger="a", level=0.5)
        cap = scope.capture(samples=100, range="2V", trigger=None)
        return cap.settings, scope.settings


def test_capture_settings_apply_to_that_capture_alone(daemon, client):
    daemon("1=8,a=dc/0.1")
    used, kept = client(per_capture_settings)

    assert (used.range_a, used.range_b, used.trigger) == (2.0, 2.0, None)
    assert (kept.range_a, kept.range_b, kept.trigger, kept.level) == (1.0, 5.0, "a", 0.5)
    assert kept.threshold == round(0.5 / 1.0 * 2048)


def four_channel_capture():
    with velk.open(1) as scope:
        applied = scope.configure(channels="abcd")
        try:
            scope.capture(samples=100)
        except velk.VelkError as e:
            return applied.channels, str(e)


def test_a_four_channel_set_is_refused_for_captures_the_library_cannot_read(daemon, client):
    daemon("1=10")
    channels, message = client(four_channel_capture)
    assert channels == "abcd" and "take 'a', 'b' or 'ab'" in message
