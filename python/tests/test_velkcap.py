"""Python and velkcap, one after the other on the same daemon with the same
settings, give the same samples and write the same files: for every
hardware version, on units with DC inputs (which give the same samples in
every capture), one of them past its range."""

import csv
import io
import os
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


def python_side():
    warnings.simplefilter("ignore", velk.UnitWarning)
    with velk.open(1) as scope:
        cap = scope.capture(**SETTINGS)
        return cap, cap.to_csv(), cap.to_csv(raw=True)


@pytest.mark.parametrize("version", VERSIONS)
def test_python_and_velkcap_take_the_same_samples_and_write_the_same_csv(daemon, client, version):
    d = daemon(SIM % version)
    cap, text, raw = client(python_side)
    theirs = velkcap(d.key, "capture", *VELKCAP_ARGS)
    theirs_raw = velkcap(d.key, "capture", *VELKCAP_ARGS, "--raw")

    assert rows(raw) == rows(theirs_raw)
    assert rows(text) == rows(theirs)
    assert [int(r[1]) for r in rows(raw)[1:]] == cap.counts["a"].tolist()
    # Version 10 reads no samples; version 12's front end keeps the setup
    # bytes of the block, which nothing writes, whatever the range.
    assert cap.overflow == {"a": False, "b": version not in (10, 12)}
