# `velkcap live` refusing to start: what it says and how it ends, before
# any page is served.
import os
import subprocess

from conftest import BUILD


def run_live(key, *args):
    return subprocess.run([os.path.join(BUILD, "velkcap"), "-k", str(key), "live", "--listen", "127.0.0.1:0"] + list(args),
                          capture_output=True, text=True, timeout=30)


def test_starting_settings_the_unit_refuses_end_it_with_3(daemon, key):
    r = run_live(key, "--trigger", "a", "--level", "6V")  # beyond the 5 V range
    assert r.returncode == 3, r.stderr
    assert "outside channel A's range" in r.stderr
    assert "http://" not in r.stdout  # nothing was served


def test_a_listen_address_that_is_not_an_ip_address_ends_it_with_2(daemon, key):
    r = subprocess.run([os.path.join(BUILD, "velkcap"), "-k", str(key), "live", "--listen", "scope.lab:8080"],
                       capture_output=True, text=True, timeout=30)
    assert r.returncode == 2, r.stderr
    assert "not an IP address" in r.stderr
