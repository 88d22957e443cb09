# Who gets in to `velkcap live`: every page needs the token printed with the
# URL, on every loopback address too (loopback is open to every user of the
# machine), the cookie that carries it afterwards is named for the port,
# and --open gives the browser a page that forwards to the URL instead of
# the URL itself, whose token would show in the process list.
import os
import re
import stat
import subprocess
import urllib.error
import urllib.request

import pytest

from conftest import BUILD, chromium, wait_for


class Live:
    """`velkcap live` on a free port of `address`, until stopped."""

    def __init__(self, key, address, *args, env=None):
        self.p = subprocess.Popen([os.path.join(BUILD, "velkcap"), "-k", str(key), "live",
                                   "--listen", address + ":0"] + list(args),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        line = self.p.stdout.readline()
        m = re.search(r"(http://(\S+?):(\d+)/)\?token=([0-9a-f]{32})\s", line)
        if not m:
            self.stop()
            raise AssertionError("no URL with a token in %r" % line)
        self.url = m.group(0).strip()
        self.base, self.host, self.port, self.token = m.group(1), m.group(2), int(m.group(3)), m.group(4)

    def stop(self):
        self.p.terminate()
        out, err = self.p.communicate(timeout=15)
        assert self.p.returncode == 0, err
        if hasattr(self, "token"):  # the printed URL is the one place it is written
            assert self.token not in out + err


def status_of(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def frames(d):
    return d.execute_script("return window.velkLive ? window.velkLive.frames : -1")


@pytest.mark.parametrize("address", ["127.0.0.1", "127.0.0.2"])
def test_a_page_without_the_token_is_refused_on_loopback(daemon, key, address):
    live = Live(key, address)
    d = chromium()
    try:
        assert live.host == address
        for path in ["", "export.csv", "live.js", "?token=" + live.token[:-1]]:
            assert status_of(live.base + path) == 403, path
        d.get(live.base)
        assert "open the URL with the token that velkcap printed" in d.find_element("tag name", "body").text
        assert frames(d) == -1  # no page, no script
        assert d.get_cookies() == []

        d.get(live.url)
        wait_for(lambda: frames(d) > 0, what="frames with the token")
        assert "token" not in d.current_url  # out of the address bar once the cookie has it
        cookies = d.get_cookies()
        assert [c["name"] for c in cookies] == ["velk_live_token_%d" % live.port]
        assert cookies[0]["value"] == live.token
        assert cookies[0]["httpOnly"] is True and cookies[0]["sameSite"] == "Strict"
        assert d.execute_script("return document.cookie") == ""
        # A reload comes in on the cookie.
        d.refresh()
        wait_for(lambda: frames(d) > 0, what="frames after a reload")
    finally:
        d.quit()
        live.stop()


def test_open_hands_the_browser_a_private_page_instead_of_the_token(daemon, key, tmp_path):
    # A stand-in for xdg-open that notes what it was asked to open.
    opener = tmp_path / "xdg-open"
    opened = tmp_path / "opened"
    opener.write_text("#!/bin/sh\necho \"$@\" > %s\n" % opened)
    opener.chmod(0o755)
    runtime = tmp_path / "run"
    runtime.mkdir(mode=0o700)
    env = dict(os.environ, PATH="%s:%s" % (tmp_path, os.environ.get("PATH", "/usr/bin:/bin")),
               XDG_RUNTIME_DIR=str(runtime))
    live = Live(key, "127.0.0.1", "--open", env=env)
    d = chromium()
    try:
        arg = wait_for(lambda: opened.exists() and opened.read_text().strip(), what="the opener to run")
        assert live.token not in arg
        m = re.fullmatch(r"file://(%s/velkcap-live-\w{6}/open\.html)" % re.escape(str(runtime)), arg)
        assert m, arg
        page = m.group(1)
        assert stat.S_IMODE(os.stat(page).st_mode) == 0o600
        assert stat.S_IMODE(os.stat(os.path.dirname(page)).st_mode) == 0o700
        assert os.stat(page).st_uid == os.geteuid()
        assert live.url in open(page).read()
        # What the desktop's browser does with it: it lands on the live page.
        d.get(arg)
        wait_for(lambda: frames(d) > 0, what="frames through the forwarding page")
    finally:
        d.quit()
        live.stop()
    assert not os.path.exists(os.path.dirname(page))  # gone with velkcap
