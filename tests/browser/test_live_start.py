# `velkcap live` refusing to start: what it says and how it ends, before
# any page is served.
import os
import re
import subprocess

from conftest import BUILD, wait_for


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


def test_open_hands_the_url_to_the_desktop(daemon, key, tmp_path):
    # A stand-in for xdg-open that notes what it was asked to open.
    opener = tmp_path / "xdg-open"
    opened = tmp_path / "opened"
    opener.write_text("#!/bin/sh\necho \"$1\" > %s\n" % opened)
    opener.chmod(0o755)
    env = dict(os.environ, PATH="%s:%s" % (tmp_path, os.environ.get("PATH", "/usr/bin:/bin")))
    p = subprocess.Popen([os.path.join(BUILD, "velkcap"), "-k", str(key), "live", "--listen", "127.0.0.1:0", "--open"],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        url = re.search(r"http://\S+", p.stdout.readline()).group(0)
        wait_for(lambda: opened.exists() and opened.read_text().strip(), what="the opener to run")
        assert opened.read_text().strip() == url
    finally:
        p.terminate()
        assert p.wait(15) == 0
