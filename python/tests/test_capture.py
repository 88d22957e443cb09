"""Captures, single readings and frames against the daemon on simulated units."""

import csv
import datetime
import io
import json
import os
import re
import subprocess
import sys

import numpy as np
import pytest

import velk
from conftest import ROOT


# Converter bits of the versions used here.
BITS = {7: 8, 8: 12, 9: 16}


def lsb(volts_range, version):
    """One step of the unit's converter on a range, in volts."""
    return 2 * volts_range / 2 ** BITS[version]


def sine_capture(version, position, edge, level, oversample):
    with velk.open(1) as scope:
        # The interval depends on the channels the timebase is set with: the
        # kept one-channel setting must not leak into the capture's timebase.
        scope.configure(channels="a", interval=10e-6)
        cap = scope.capture(samples=2000, channels="ab", range="5V", interval=10e-6, trigger="a",
                            edge=edge, level=level, position=position, oversample=oversample)
        return cap


# Legend: version (8-, 12-, 16-bit), trigger position, edge, level in
# volts, oversampling (the interval includes it).
@pytest.mark.parametrize("version,position,edge,level,oversample", [
    (7, -50, "rising", 0.0, 1),
    (8, -20, "falling", 0.0, 1),
    (8, -50, "rising", 0.5, 4),
    (9, -50, "rising", 1.0, 1),
    (9, 0, "falling", -0.5, 1),
])
def test_triggered_sine_matches_in_volts_at_interval_and_trigger(daemon, client, version, position,
                                                                 edge, level, oversample):
    daemon("1=%d,a=sine/2/1000,b=dc/1.25" % version)
    cap = client(sine_capture, version, position, edge, level, oversample)

    assert cap.triggered and len(cap.a) == len(cap.t) == 2000
    assert cap.t[cap.trigger_index] == 0.0 and cap.settings.oversample == oversample
    # The samples are the sine in volts at the reported interval, crossing
    # `level` on the chosen edge at t = 0 give or take two samples (the
    # unit's trigger lag).
    phase = np.arcsin(level / 2.0)
    if edge == "falling":
        phase = np.pi - phase
    shifts = np.linspace(-3, 3, 601)[:, None] * cap.interval
    error = np.max(np.abs(cap.a - 2.0 * np.sin(2 * np.pi * 1000 * (cap.t - shifts) + phase)), axis=1)
    best = np.argmin(error)
    assert abs(shifts[best, 0]) <= 2 * cap.interval
    steepest = 2 * np.pi * 1000 * 2.0 * cap.interval  # volts per sample
    assert error[best] < 3 * lsb(5, version) + steepest * 0.01  # the grid's step
    assert np.max(np.abs(cap.b - 1.25)) < 2 * lsb(5, version)
    assert cap.overflow == {"a": False, "b": False}
    assert cap.a.dtype == np.float64 and cap.counts["a"].dtype == np.int16


def free_running():
    with velk.open(1) as scope:
        both = scope.capture(samples=500, range_a="2V", range_b="1V")
        only_b = scope.capture(duration="1ms", channels="b", interval="2us")
        clipped = scope.capture(samples=500, range_a="1V", range_b="5V")
        return both, only_b, clipped


def test_untriggered_capture_times_from_first_sample_and_channels_taken(daemon, client):
    daemon("1=8,a=dc/1.5,b=dc/-0.7")
    both, only_b, clipped = client(free_running)

    assert not both.triggered and both.t[0] == 0.0
    assert both.t[1] == pytest.approx(both.interval)
    assert np.max(np.abs(both.a - 1.5)) < 2 * lsb(2, 8)
    assert np.max(np.abs(both.b + 0.7)) < 2 * lsb(1, 8)
    # The raw counts stay beside the volts: full scale 2048 on the 2 V range.
    assert abs(both.counts["a"][0] - round(1.5 / 2 * 2048)) <= 2
    assert both.a[0] == pytest.approx(both.counts["a"][0] * 2 / 2048)
    # One channel: 1 ms at the nearest interval to 2 us.
    assert only_b.channels == "b" and only_b.a is None and set(only_b.counts) == {"b"}
    assert only_b.samples == round(1e-3 / only_b.interval)
    # 1.5 V on the 1 V range clips: A is flagged, B is not.
    assert clipped.overflow == {"a": True, "b": False}
    assert np.max(clipped.a) == pytest.approx(1.0)


def readings():
    with velk.open(1) as scope:
        scope.configure(trigger="a", level=4.0)  # fits 5 V, not the 2 V below
        dc = scope.single()
        ac = scope.single(coupling_a="ac", range="2V")
        # A capture after a single reading gets its own settings back.
        cap = scope.capture(samples=200, channels="a", range="5V", interval=10e-6, trigger=None)
        return dc, ac, cap


def test_single_reading_in_volts_and_coupling_reaching_the_unit(daemon, client):
    daemon("1=9,a=dc/1.5,b=dc/-0.7")
    dc, ac, cap = client(readings)

    a, b = dc
    assert a == pytest.approx(1.5, abs=1e-3) and b == pytest.approx(-0.7, abs=1e-3)
    assert dc.overflow == (False, False) and dc.range == (5.0, 5.0)
    # AC coupling takes the DC level of A away; B stays DC.
    assert ac.a == pytest.approx(0.0, abs=1e-3) and ac.b == pytest.approx(-0.7, abs=1e-3)
    assert cap.channels == "a" and cap.settings.interval == pytest.approx(12e-6)
    assert np.max(np.abs(cap.a - 1.5)) < 1e-3


def frames_then_capture():
    with velk.open(1) as scope:
        scope.configure(range="5V", trigger="a", interval=10e-6)
        frames = list(scope.frames(400, count=4))
        levels = []
        for k, frame in enumerate(scope.frames(300, trigger=None)):
            levels.append(float(frame.b.mean()))
            if k == 2:
                break
        # Rapid mode ended with the loop: a new range reaches the unit.
        after = scope.capture(samples=300, trigger=None, range_b="2V")
        return frames, levels, after


def test_frames_repeat_captures_and_end_rapid_mode_with_the_loop(daemon, client):
    daemon("1=9,a=sine/2/1000,b=dc/1.5")
    frames, levels, after = client(frames_then_capture)

    assert len(frames) == 4
    for f in frames:
        assert f.triggered and f.samples == 400
        expected = 2.0 * np.sin(2 * np.pi * 1000 * f.t)
        assert np.max(np.abs(f.a - expected)) < 2 * np.pi * 1000 * 2.0 * f.interval + 1e-3
    assert levels == pytest.approx([1.5] * 3, abs=1e-3)
    assert np.max(np.abs(after.b - 1.5)) < 1e-3


def two_units():
    one = velk.open(1)
    two = velk.open(2)
    out = []
    for _ in range(2):
        out.append((one.single().a, two.single().a))
        out.append((float(one.capture(samples=100).a.mean()), float(two.capture(samples=100).a.mean())))
    versions = (one.hw_version, two.hw_version)
    one.close()
    still = two.capture(samples=100, range="5V").a.mean()
    two.close()
    return out, versions, float(still)


def test_units_on_two_ports_keep_their_own_signals_and_settings(daemon, client):
    daemon("1=7,a=dc/1;2=8,a=dc/-2")
    out, versions, still = client(two_units)

    assert versions == (7, 8)
    for first, second in out:
        assert first == pytest.approx(1.0, abs=0.05) and second == pytest.approx(-2.0, abs=0.01)
    assert still == pytest.approx(-2.0, abs=0.01)


def csv_capture():
    with velk.open(1) as scope:
        cap = scope.capture(samples=300, range_a="2V", range_b="1V", interval="5us")
        return cap.to_csv(), cap.to_csv(raw=True), cap.to_json(), cap.to_json(raw=True)


def velkcap_csv(key, *args, check=True):
    exe = os.environ.get("VELKCAP", os.path.join(ROOT, "build", "velkcap"))
    if not os.path.exists(exe):
        pytest.skip("velkcap is not built")
    return subprocess.run([exe, "-q", "-k", str(key), "capture", *args], capture_output=True,
                          text=True, timeout=30, check=check).stdout


def rows(text):
    return list(csv.reader(line for line in io.StringIO(text) if not line.startswith("#")))


def test_csv_and_json_are_velkcaps_own(daemon, client):
    d = daemon("1=8,a=dc/1.5,b=dc/-0.7")
    text, raw, as_json, raw_json = client(csv_capture)
    args = ["-n", "300", "--range-a", "2V", "--range-b", "1V", "-i", "5us"]

    assert text == velkcap_csv(d.key, *args)
    assert raw == velkcap_csv(d.key, *args, "--raw")
    assert as_json == velkcap_csv(d.key, *args, "-f", "json")
    assert raw_json == velkcap_csv(d.key, *args, "-f", "json", "--raw")


def stopped_capture():
    with velk.open(1) as scope:
        # B stays below a falling edge at 0 V: the capture is stopped at its
        # timeout, 0.3 s into the 2.4 s it would take after the trigger.
        cap = scope.capture(samples=763, timebase=10, trigger="b", edge="falling", level=0,
                            position=0, on_timeout="return", timeout=0.3)
        return cap, cap.to_csv()


def test_a_capture_stopped_early_keeps_the_samples_it_took_as_velkcap_does(daemon, client):
    d = daemon("1=8,a=dc/1.5,b=dc/-0.7", clock="real")
    cap, text = client(stopped_capture)
    theirs = velkcap_csv(d.key, "-n", "763", "-t", "10", "--trigger", "b", "--edge", "falling",
                         "--position", "0", "--timeout", "0.3s", check=False)

    assert 0 < cap.samples < cap.asked == 763 and not cap.triggered and not cap.complete
    assert "# samples: %d per channel (%d of 763 asked for" % (cap.samples, cap.samples) in text
    # Timed from its first sample, and no false overflow from the words of
    # the memory that the capture did not write.
    assert [float(r[0]) for r in rows(text)[1:]] == pytest.approx(
        [i * cap.interval for i in range(cap.samples)])
    assert cap.overflow == {"a": False, "b": False}
    assert np.max(np.abs(cap.a - 1.5)) < 0.01
    assert rows(theirs)[0] == rows(text)[0] and rows(theirs)[1] == rows(text)[1]
    assert text.split("\n")[:4] == theirs.split("\n")[:4]


def test_plot_draws_a_yellow_and_b_cyan_against_time_in_the_unit_it_shows(daemon, client, tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    daemon("1=9,a=sine/2/1000,b=gen")

    def take():
        with velk.open(1) as scope:
            return scope.capture(samples=1000, trigger="a", generator=2000, interval=10e-6)

    cap = client(take)
    ax = cap.plot()
    ax.figure.savefig(tmp_path / "capture.png")
    lines = ax.get_lines()[:2]
    assert [line.get_label() for line in lines] == ["A (5 V)", "B (5 V)"]
    assert [line.get_color() for line in lines] == ["#ffd23c", "#3cd2ff"]
    # 10 ms around the trigger, drawn in milliseconds.
    assert ax.get_xlabel() == "time (ms)"
    assert lines[0].get_xdata()[0] == pytest.approx(cap.t[0] * 1e3)
    assert (tmp_path / "capture.png").stat().st_size > 0
    png = cap._repr_png_()
    assert png.startswith(b"\x89PNG")
    (tmp_path / "repr.png").write_bytes(png)
    html = cap._repr_html_()
    assert "<table>" in html and "trigger" in html and "channel A, rising edge" in html


@pytest.mark.parametrize("sim,code,says", [
    ("1=8,a=sine/2/1000,b=dc/1", 0, "triggered: True"),
    ("1=8,a=dc/0.5", 4, "no trigger"),
    ("1=empty", 1, "did not open"),
])
def test_example_client(daemon, tmp_path, sim, code, says):
    d = daemon(sim)
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"))
    run = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "capture.py"),
                          "--key", str(d.key), "--csv", str(tmp_path / "c.csv")],
                         capture_output=True, text=True, timeout=30, env=env)
    assert run.returncode == code, run.stderr
    assert says in run.stdout + run.stderr
    if code == 0:
        assert rows((tmp_path / "c.csv").read_text())[0] == ["time_s", "A_V", "B_V"]


def timed_capture(samples, interval, position):
    settings = velk.Settings(channels="a", range_a=5.0, range_b=5.0, coupling_a="dc",
                             coupling_b="dc", timebase=0, interval=interval, oversample=1,
                             trigger=None if position is None else "a", edge="rising", level=0.0,
                             position=position or 0, threshold=0, generator=None)
    unit = velk.UnitSummary(port=1, hw_version=7, variant="unified", converter_bits=8, product=1,
                            status=0, full_scale=2048, sample_min=-2047, sample_max=2048)
    return velk.Capture({"a": np.arange(samples, dtype=np.int16)}, {"a": False}, settings,
                        samples, True, unit)


# Legend: samples, interval in seconds, trigger position (None: no trigger).
# The last rows' products of index and nanoseconds pass 2**53 and 0.
@pytest.mark.parametrize("samples,interval,position", [
    (1000, 1e-6, None), (1001, 5e-6, -50), (65536, 10e-9, -100), (20000, 12e-9, 1000),
    (7, 3.3e-7, -33), (1, 1e-6, -50), (0, 1e-6, None), (40000, 2.5e2, 1000), (10, 0.0, -50),
])
def test_times_are_index_times_whole_nanoseconds_and_each_capture_owns_its_own(samples, interval,
                                                                               position):
    first, second = timed_capture(samples, interval, position), timed_capture(samples, interval,
                                                                              position)
    start = first.trigger_index or 0
    # velkcap's steps: the index times the interval in whole ns, then 1e-9.
    expected = np.arange(-start, samples - start, dtype=np.float64)
    expected *= round(interval * 1e9)
    expected *= 1e-9
    assert first.t.tobytes() == expected.tobytes() and first.t.flags.writeable
    # Captures alike share no times: changing one leaves the next alone.
    first.t += 1.0
    assert second.t.tobytes() == expected.tobytes()
    assert timed_capture(samples, interval, position).t.tobytes() == expected.tobytes()


def capture_properties():
    with velk.open(1) as scope:
        before = datetime.datetime.now(datetime.timezone.utc)
        cap = scope.capture(samples=400, interval="5us", range_a="2V")
        after = datetime.datetime.now(datetime.timezone.utc)
        return cap, before, after


def test_sample_rate_timestamp_and_dataframe(daemon, client):
    daemon("1=8,a=dc/1.5,b=dc/-0.7")
    cap, before, after = client(capture_properties)

    assert cap.sample_rate == pytest.approx(1 / cap.interval) and cap.settings.sample_rate == \
        cap.sample_rate
    assert cap.timestamp.tzinfo is not None and cap.timestamp.utcoffset().total_seconds() == 0
    assert before <= cap.timestamp <= after
    pd = pytest.importorskip("pandas")
    frame = cap.to_dataframe()
    assert isinstance(frame, pd.DataFrame) and list(frame.columns) == ["A_V", "B_V"]
    assert frame.index.name == "time_s" and np.array_equal(frame.index.to_numpy(), cap.t)
    assert np.array_equal(frame["A_V"].to_numpy(), cap.a)
    assert frame.attrs["interval_s"] == cap.interval


def refusals():
    out = []
    with velk.open(1) as scope:
        for kw in ({"duration": 1e308}, {"duration": 0}, {"duration": -1},
                   {"duration": float("nan")}, {"samples": 0}, {"samples": 10 ** 9},
                   {"samples": 2.0}, {"timeout": -1}, {"timeout": "soon"}):
            try:
                scope.capture(**kw)
                out.append(("no exception", kw))
            except (ValueError, TypeError) as e:
                out.append((type(e).__name__, str(e)))
        limit = scope.max_samples()
    return out, limit


def test_counts_durations_and_timeouts_that_make_no_sense_are_value_errors(daemon, client):
    daemon("1=7")
    out, limit = client(refusals)

    most = "at most %d samples per channel with these settings" % limit
    expected = [
        "duration=1e+308: a duration above 0 and up to ", "duration=0: a duration above 0",
        "duration=-1: a duration above 0", "duration=nan: not a finite number",
        "samples=0: " + most, "samples=1000000000: " + most,
        "samples=2.0: the sample count is a whole number from 1 to %d" % limit,
        "timeout=-1: a timeout is 0 seconds or more", "timeout='soon': expected a number",
    ]
    for (kind, message), piece in zip(out, expected):
        assert kind == "ValueError" and message.startswith(piece), (message, piece)


def test_outputs_take_a_path_or_a_file_object_and_never_a_descriptor(tmp_path):
    cap = timed_capture(10, 1e-6, None)
    with open(tmp_path / "other", "w") as other:
        fd = other.fileno()
        for write in (cap.to_csv, cap.to_json):
            with pytest.raises(TypeError, match="path=%d: give a path" % fd):
                write(fd)
        os.fstat(fd)  # still open
        other.write("kept")
    assert (tmp_path / "other").read_text() == "kept"
    text = io.StringIO()
    assert cap.to_csv(text) is None and text.getvalue() == cap.to_csv()
    cap.to_csv(tmp_path / "c.csv")
    assert (tmp_path / "c.csv").read_text() == cap.to_csv()


def test_the_readmes_example_takes_scripts_demos_signals_without_overflow(daemon, tmp_path):
    with open(os.path.join(ROOT, "scripts", "demo")) as f:
        sim = re.search(r'^sim=\$\{VELK_SIM:-"([^"]+)"\}', f.read(), re.M).group(1)
    with open(os.path.join(ROOT, "README.md")) as f:
        example = re.search(r"```python\n(.*?)```", f.read(), re.S).group(1)
    d = daemon(sim)
    env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, "python"), VELK_KEY=str(d.key))
    run = subprocess.run([sys.executable, "-c", example], capture_output=True, text=True,
                         timeout=30, env=env, cwd=str(tmp_path))
    assert run.returncode == 0, run.stderr
    assert run.stdout.rstrip().endswith("{'a': False, 'b': False}"), run.stdout
    assert rows((tmp_path / "scope.csv").read_text())[0] == ["time_s", "A_V", "B_V"]


def measured():
    with velk.open(1) as scope:
        cap = scope.capture(samples=2000, interval="5us", range="5V", trigger="a", generator=2000)
        # Half a millisecond: less than one period of the 1 kHz sine.
        short = scope.capture(samples=500, channels="a", range="5V", interval="1us")
        return cap, cap.measurements(), cap.summary(), cap.to_dict(values=False), \
            short.measurements(), short.duration


def test_measurements_are_velkcaps_summary_of_the_capture(daemon, client):
    daemon("1=8,a=sine/2/1000,b=gen")
    cap, m, summary, doc, short, span = client(measured)

    a, b = m["a"], m["b"]
    assert (a.periodicity, b.periodicity) == ("periodic", "periodic")
    assert a.frequency_hz == pytest.approx(1000, rel=0.005) and a.period_s == pytest.approx(1e-3, rel=0.005)
    assert (a.min_v, a.max_v, a.vpp_v, a.amplitude_v) == pytest.approx((-2, 2, 4, 2), abs=0.02)
    assert a.mean_v == pytest.approx(0, abs=0.02) and a.rms_v == pytest.approx(2 ** 0.5, rel=0.01)
    assert a.duty_cycle == pytest.approx(0.5, abs=0.01) and a.below_hz is None
    # 10 % to 90 % of a 1 kHz sine: 295 us.
    assert a.rise_time_s == pytest.approx(2 * np.arcsin(0.8) / (2 * np.pi * 1000), rel=0.03)
    assert b.frequency_hz == pytest.approx(2000, rel=0.005) and b.vpp_v == pytest.approx(2, abs=0.02)
    assert b.rise_time_s <= cap.interval
    # The summary line and the JSON are the same measurements.
    assert summary.startswith("A: frequency 1 kHz, amplitude 2 V (4 Vpp)")
    assert "\nB: frequency 2 kHz, amplitude 1 V (2 Vpp)" in summary
    assert doc["captures"][0]["A"]["summary"]["frequency_Hz"] == a.frequency_hz
    assert doc["captures"][0]["B"]["summary"]["duty_cycle"] == b.duty_cycle
    assert "values" not in doc["captures"][0]["A"]
    assert set(short) == {"a"} and short["a"].periodicity == "slow"
    # It moves, but slower than two periods in its span.
    assert short["a"].frequency_hz is None and short["a"].below_hz == pytest.approx(2 / span)


def flat_measured():
    with velk.open(1) as scope:
        return scope.capture(samples=500, range="5V").measurements()


def test_a_flat_trace_has_no_frequency(daemon, client):
    daemon("1=7,a=dc/1.5,b=dc/-0.5")
    m = client(flat_measured)
    assert m["a"].periodicity == "flat" and m["a"].frequency_hz is None
    assert m["a"].duty_cycle is None and m["a"].mean_v == pytest.approx(1.5, abs=0.05)
    assert m["b"].vpp_v == pytest.approx(0, abs=0.05)
