"""What an opened unit reports about itself, as plain Python values."""

import warnings

import pytest

import velk

# Legend: version, family, converter bits, product code, ranges, whether one
# channel samples faster than two (interleaving, or one word per sample).
UNITS = [
    (3, "old", 8, 1, 9, False),
    (4, "old", 8, 1, 9, True),
    (7, "unified", 8, 1, 9, True),
    (8, "pelk", 12, 2, 11, True),
    (9, "tarn", 16, 3, 11, True),
    (10, "quad", 12, 4, 11, False),
    (12, "unified", 8, 1, 9, False),
]


def read_info():
    warnings.simplefilter("ignore", velk.UnitWarning)
    with velk.open(1) as scope:
        info = scope.info
        # Reading the timebases moved settings in the block: a capture
        # afterwards still gets the ones it asks for.
        cap = scope.capture(samples=100, channels="a", interval=info.timebases[5])
        return info, cap.settings


@pytest.mark.parametrize("version,family,bits,product,ranges,faster", UNITS)
def test_info_describes_the_unit_and_its_calibration(daemon, client, version, family, bits,
                                                     product, ranges, faster):
    daemon("1=%d,fw=0x3d" % version)
    info, used = client(read_info)

    assert (info.hw_version, info.family, info.converter_bits, info.product) == (
        version, family, bits, product)
    assert info.status == 0 and info.port == 1
    assert info.microcontroller_version == 0x3D
    assert len(info.ranges) == ranges and info.ranges[-1] == 20.0
    assert (0.01 in info.ranges) == (ranges == 11)
    cal = info.calibration
    assert cal.resolution_bits == bits and cal.model == "SV%d" % version
    assert info.memory_depth == cal.memory_kwords * 1024
    assert len(cal.gains[0]) == len(cal.offsets[1]) == 11 and 0.5 < cal.gains[0][8] < 2
    steps = sorted(info.timebases.items())
    assert all(b == pytest.approx(2 * a) for (_, a), (_, b) in zip(steps, steps[1:]))
    assert (info.timebases_one_channel[0] < info.timebases[0]) == faster
    assert 0 < info.max_samples <= info.max_samples_one_channel
    assert used.channels == "a" and used.interval == pytest.approx(info.timebases[5])
