"""One version, from project(velk VERSION ...) in CMakeLists.txt, in every
part of the package: the library, the daemon, velkcap, the manual pages,
the live page and this Python package."""

import ctypes
import os
import re
import subprocess
import urllib.request

import velk
from velk import _version

from conftest import ROOT, VELKLNX

BUILD = os.path.dirname(VELKLNX)
VELKCAP = os.environ.get("VELKCAP", os.path.join(BUILD, "velkcap"))


def project_version():
    v = _version.from_project(ROOT)
    assert v and re.fullmatch(r"\d+\.\d+\.\d+", v), v
    return v


def test_library_programs_and_package_report_the_projects_version():
    v = project_version()
    lib = ctypes.CDLL(os.environ["VELK_LIBRARY"])
    lib.velk_version.restype = ctypes.c_char_p
    assert lib.velk_version().decode() == v
    assert velk.__version__ == v
    for program, name in ((VELKLNX, "velklnx"), (VELKCAP, "velkcap")):
        out = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=10)
        assert out.returncode == 0 and out.stdout == "%s %s\n" % (name, v), out
    # What cmake --install puts beside the package.
    with open(os.path.join(BUILD, "python", "_release.py")) as f:
        assert 'VERSION = "%s"' % v in f.read()


def test_manual_pages_carry_the_version_in_their_title_line():
    v = project_version()
    for page in ("velklnx.8", "velkapi.3", "velkcap.1"):
        with open(os.path.join(BUILD, "man", page)) as f:
            title = f.readline()
        assert title.startswith(".TH ") and ('"velk %s"' % v) in title, (page, title)


def test_live_page_shows_the_version(daemon):
    v = project_version()
    d = daemon("1=7")
    p = subprocess.Popen([VELKCAP, "-k", str(d.key), "live", "--listen", "127.0.0.1:0"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        url = re.search(r"http://\S+", p.stdout.readline()).group(0)
        with urllib.request.urlopen(url, timeout=10) as page:
            html = page.read().decode()
        assert '<small id="version">%s</small>' % v in html
    finally:
        p.terminate()
        p.wait(15)
