# The live page in a real browser: velklnx on a simulated unit (a 2 V,
# 1 kHz sine on A, the unit's generator on B) on a private key and the
# instant clock, `velkcap live` on a free loopback port (its URL carries
# the token every page needs), and headless Chromium driven through
# Selenium. Everything is started once per module and stopped afterwards;
# the segment is removed.
import atexit
import os
import random
import re
import shutil
import subprocess
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

BUILD = os.environ.get("VELK_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SIM = "1=7,a=sine/2/1000,b=gen"
ARTIFACTS = os.path.join(BUILD, "test-artifacts")

# The servers started here keep their tokens in a runtime directory of the
# tests' own, not the user's.
_RUNTIME = tempfile.mkdtemp(prefix="velk-browser-run-")
os.chmod(_RUNTIME, 0o700)
os.environ["XDG_RUNTIME_DIR"] = _RUNTIME
atexit.register(shutil.rmtree, _RUNTIME, True)


def segment_exists(key):
    out = subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout
    return ("0x%08x" % key) in out


def attached(key):
    for line in subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout.splitlines():
        cells = line.split()
        if cells and cells[0] == "0x%08x" % key and int(cells[5]) >= 1:
            return True
    return False


def wait_for(predicate, timeout=10.0, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


@pytest.fixture(scope="module")
def key():
    k = 0x58000000 + random.randrange(1, 0xFFFFFF)
    while segment_exists(k):
        k += 1
    yield k
    subprocess.run(["ipcrm", "-M", str(k)], capture_output=True)
    subprocess.run(["ipcrm", "-S", str(k)], capture_output=True)  # the daemon's liveness token
    subprocess.run(["ipcrm", "-S", hex(k | 0x80000000)], capture_output=True)  # its client claim


@pytest.fixture(scope="module")
def daemon(key):
    p = subprocess.Popen([os.path.join(BUILD, "velklnx"), "-k", str(key), "--sim=" + SIM, "--clock=instant"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        wait_for(lambda: attached(key) or p.poll() is not None, what="velklnx to attach its segment")
        assert p.poll() is None, p.stdout.read().decode()
        yield p
    finally:
        p.terminate()
        p.wait(10)


@pytest.fixture(scope="module")
def live_url(daemon, key):
    out = tempfile.TemporaryFile()
    p = subprocess.Popen([os.path.join(BUILD, "velkcap"), "-k", str(key), "live", "--listen", "127.0.0.1:0",
                          "--trigger", "a", "--generator", "2kHz"],
                         stdout=subprocess.PIPE, stderr=out, text=True)
    try:
        line = p.stdout.readline()
        m = re.search(r"http://\S+\?token=[0-9a-f]{32}", line)
        assert m, "no URL with its token in %r" % line
        yield m.group(0)
    finally:
        p.terminate()
        try:
            assert p.wait(15) == 0
        finally:
            out.seek(0)
            print(out.read().decode())


def viewport(d, width, height, scale=1):
    """The page's window as a screen of width x height CSS pixels."""
    d.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                      {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": False})


def chromium():
    o = Options()
    profile = tempfile.mkdtemp(prefix="velk-chromium-")
    for a in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--window-size=1360,1000",
              "--user-data-dir=" + profile]:
        o.add_argument(a)
    if os.geteuid() == 0:
        o.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    o.binary_location = "/usr/bin/chromium"
    d = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=o)
    d.profile_dir = profile
    return d


@pytest.fixture(scope="module")
def browser(live_url):
    d = chromium()
    try:
        viewport(d, 1280, 800)
        d.get(live_url)
        yield d
    finally:
        d.quit()
        shutil.rmtree(d.profile_dir, ignore_errors=True)
