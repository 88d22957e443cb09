"""Python and velkcap, one after the other on the same daemon with the same
settings, give the same samples and write the same files: for every
hardware version, on units with DC inputs (which give the same samples in
every capture), one of them past its range."""

import csv
import io
import os
import shutil
import subprocess
import warnings

import pytest

import velk
from conftest import ROOT

VERSIONS = range(3, 13)
# B's -0.7 V lies beyond the 500 mV range: its samples clamp and it is
# flagged, in both programs alike.
SIM = "1=%d,a=dc/1.25,b=dc/-0.7"
SETTINGS = dict(samples=300, range_a="2V", range_b="500mV", interval="10us")
VELKCAP_ARGS = ["-n", "300", "--range-a", "2V", "--range-b", "500mV", "-i", "10us"]


def velkcap(key, *args):
    exe = os.environ.get("VELKCAP", os.path.join(ROOT, "build", "velkcap"))
    if not os.path.exists(exe):
        pytest.skip("velkcap is not built")
    run = subprocess.run([exe, "-q", "-k", str(key), *args], capture_output=True, text=True,
                         timeout=30)
    assert run.returncode == 0, run.stderr
    return run.stdout


def rows(text):
    return list(csv.reader(line for line in io.StringIO(text) if not line.startswith("#")))


def python_side(sr_path):
    warnings.simplefilter("ignore", velk.UnitWarning)
    with velk.open(1) as scope:
        cap = scope.capture(**SETTINGS)
        cap.to_sr(sr_path)
        return (cap, cap.to_csv(), cap.to_csv(raw=True), cap.to_json(), cap.to_svg(),
                cap.summary())


def sigrok_values(path):
    """The samples of a session file as sigrok-cli reads them, without the
    lines that name the time it was read."""
    out = subprocess.run(["sigrok-cli", "-i", str(path), "-O", "csv"], capture_output=True,
                         text=True, timeout=30, check=True).stdout
    return [line for line in out.splitlines() if not line.startswith("; from ")]


@pytest.mark.parametrize("version", VERSIONS)
def test_python_and_velkcap_take_the_same_samples_and_write_the_same_files(daemon, client,
                                                                          version, tmp_path):
    d = daemon(SIM % version)
    mine_sr, theirs_sr, theirs_svg = tmp_path / "mine.sr", tmp_path / "theirs.sr", tmp_path / "t.svg"
    cap, text, raw, as_json, svg, summary = client(python_side, str(mine_sr))

    assert text == velkcap(d.key, "capture", *VELKCAP_ARGS)
    assert raw == velkcap(d.key, "capture", *VELKCAP_ARGS, "--raw")
    assert as_json == velkcap(d.key, "capture", *VELKCAP_ARGS, "-f", "json")
    assert summary == velkcap(d.key, "capture", *VELKCAP_ARGS, "--summary", "--svg",
                              str(theirs_svg))
    assert svg == theirs_svg.read_text()
    assert [int(r[1]) for r in rows(raw)[1:]] == cap.counts["a"].tolist()
    # Version 10 reads no samples; version 12's front end keeps the setup
    # bytes of the block, which nothing writes, whatever the range.
    assert cap.overflow == {"a": False, "b": version not in (10, 12)}
    if shutil.which("sigrok-cli") is None:
        pytest.skip("sigrok-cli is not installed")
    velkcap(d.key, "capture", *VELKCAP_ARGS, "-o", str(theirs_sr))
    mine = sigrok_values(mine_sr)
    assert mine == sigrok_values(theirs_sr)
    assert "; Channels (2/2): A, B" in mine and len(mine) > 300
