"""What an opened unit reports about itself, as plain Python values: the
facts of each hardware version, and the same description velkcap gives."""

import json
import os
import subprocess
import warnings

import pytest

import velk
from conftest import ROOT

# Legend: version, variant, converter bits, product code, ranges, whether one
# channel samples faster than two (interleaving, or one word per sample),
# full scale in counts.
UNITS = [
    (3, "old", 8, 1, 9, False, 2048),
    (4, "old", 8, 1, 9, True, 2048),
    (5, "relay", 8, 1, 9, False, 2048),
    (6, "brisk", 8, 1, 9, True, 2048),
    (7, "unified", 8, 1, 9, True, 2048),
    (8, "pelk", 12, 2, 11, True, 2048),
    (9, "tarn", 16, 3, 11, True, 32767),
    (10, "quad", 12, 4, 11, False, 2048),
    (11, "pelk_hs", 12, 2, 11, True, 2048),
    (12, "unified", 8, 1, 9, False, 2048),
]


def velkcap(key, *args):
    exe = os.environ.get("VELKCAP", os.path.join(ROOT, "build", "velkcap"))
    if not os.path.exists(exe):
        pytest.skip("velkcap is not built")
    return subprocess.run([exe, "-q", "-k", str(key), *args], capture_output=True, text=True,
                          timeout=30).stdout


def read_info():
    warnings.simplefilter("ignore", velk.UnitWarning)
    with velk.open(1) as scope:
        info = scope.info
        # Reading the timebases moved settings in the block: a capture
        # afterwards still gets the ones it asks for.
        cap = scope.capture(samples=100, channels="a", interval=info.timebases[5])
        return info, cap.settings


@pytest.mark.parametrize("version,variant,bits,product,ranges,faster,full", UNITS)
def test_info_describes_the_unit_as_velkcap_does(daemon, client, version, variant, bits, product,
                                                 ranges, faster, full):
    d = daemon("1=%d,fw=0x3d" % version)
    info, used = client(read_info)
    theirs = json.loads(velkcap(d.key, "info", "-f", "json"))

    assert (info.hw_version, info.variant, info.family, info.converter_bits, info.product) == (
        version, variant, variant, bits, product)
    assert info.status == 0 and info.port == 1 and info.full_scale == full
    assert info.microcontroller_version == 0x3D
    assert len(info.ranges) == ranges and info.ranges[-1] == 20.0
    assert (0.01 in info.ranges) == (ranges == 11)
    cal = info.calibration
    assert cal.resolution_bits == bits and cal.model == "SV%d" % version and not cal.defaults
    assert info.memory_depth == cal.memory_kwords * 1024
    assert len(cal.gains[0]) == len(cal.offsets[1]) == 11 and 0.5 < cal.gains[0][8] < 2
    steps = sorted(info.timebases.items())
    assert all(b == pytest.approx(2 * a) for (_, a), (_, b) in zip(steps, steps[1:]))
    assert (info.timebases_one_channel[0] < info.timebases[0]) == faster
    assert 0 < info.max_samples <= info.max_samples_one_channel
    assert used.channels == "a" and used.interval == pytest.approx(info.timebases[5])

    # velkcap, on the same daemon a moment later, says the same.
    assert theirs["opened"] and theirs["status"] == info.status
    assert (theirs["hw_version"], theirs["variant"], theirs["converter_bits"], theirs["channels"],
            theirs["product"], theirs["relays"], theirs["microcontroller_version"],
            theirs["memory_words"]) == (
        info.hw_version, info.variant, info.converter_bits, info.channel_count, info.product,
        info.relays, info.microcontroller_version, info.memory_depth)
    assert theirs["ranges_mV"] == [round(r * 1000) for r in info.ranges]
    c = theirs["calibration"]
    assert (c["defaults"], c["format"], c["maker"], c["model"], c["resolution_bits"],
            c["memory_kwords"], c["interleave"], c["interleave_skew"], c["min_period_ns"]) == (
        cal.defaults, cal.format, cal.maker, cal.model, cal.resolution_bits, cal.memory_kwords,
        cal.interleave, cal.skew, cal.min_period_ns)
    first = 11 - ranges  # the range index of the most sensitive range
    for i, row in enumerate(c["ranges"]):
        assert row["gain"] == [cal.gains[0][first + i], cal.gains[1][first + i]]
        assert row["offset"] == [cal.offsets[0][first + i], cal.offsets[1][first + i]]
    both = {t.index: t for t in info.timebase_list}
    one = {t.index: t for t in info.timebase_list_one_channel}
    for row in theirs["timebases"]:
        for side, mine in (("both", both), ("one", one)):
            t = mine.get(row["index"])
            if row[side + "_interval_s"] is None:
                assert t is None, (side, row)
            else:
                assert (t.interval, t.max_samples) == (
                    pytest.approx(row[side + "_interval_s"], rel=1e-12), row[side + "_max_samples"])
    assert sorted(both) == [r["index"] for r in theirs["timebases"] if r["both_interval_s"]]
