# An honest screen: when the server goes, the page says so over the screen
# within two seconds and greys its controls; when the same user starts it
# again on the port, the page is let back in by the token kept for it and
# carries on by itself.
import os
import re
import socket
import stat
import subprocess
import time

from selenium.webdriver.common.by import By

from conftest import BUILD, chromium, viewport, wait_for


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_live(key, port):
    p = subprocess.Popen([os.path.join(BUILD, "velkcap"), "-k", str(key), "live", "--listen", "127.0.0.1:%d" % port,
                          "--trigger", "a"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = p.stdout.readline()
    m = re.search(r"http://\S+\?token=([0-9a-f]{32})", line)
    assert m, "no URL in %r: %s" % (line, p.stderr.read() if p.poll() is not None else "")
    return p, m.group(0), m.group(1)


def stop_live(p):
    p.terminate()
    assert p.wait(15) == 0


def frames(d):
    return d.execute_script("return window.velkLive.frames")


def test_a_lost_server_shows_at_once_and_the_page_comes_back_by_itself(daemon, key):
    port = free_port()
    live, url, token = start_live(key, port)
    d = chromium()
    try:
        viewport(d, 1280, 800)
        d.get(url)
        wait_for(lambda: frames(d) > 3, what="frames")
        assert d.find_element(By.ID, "overlay").is_displayed() is False
        kept = os.path.join(os.environ["XDG_RUNTIME_DIR"], "velk", "live-token-%d" % port)
        st = os.stat(kept)
        assert stat.S_IMODE(st.st_mode) == 0o600 and st.st_uid == os.geteuid()
        assert open(kept).read().strip() == token

        stop_live(live)
        gone = time.monotonic()
        wait_for(lambda: d.find_element(By.ID, "overlay").is_displayed(), timeout=2.0, what="the disconnected state")
        assert time.monotonic() - gone < 2.0
        assert "DISCONNECTED" in d.find_element(By.ID, "status").text
        assert d.execute_script("return document.getElementById('controls-set').disabled") is True
        assert not d.find_element(By.ID, "run").is_enabled()
        d.save_screenshot(os.path.join(BUILD, "test-artifacts", "live-disconnected.png"))
        time.sleep(2.5)  # it stays so, and the status timer does not write over it
        assert d.find_element(By.ID, "overlay").is_displayed()
        assert "DISCONNECTED" in d.find_element(By.ID, "status").text
        before = frames(d)

        live, _, again = start_live(key, port)
        assert again == token  # the same user, the same port: the token kept
        wait_for(lambda: frames(d) > before + 3, timeout=10, what="frames after the restart")
        assert not d.find_element(By.ID, "overlay").is_displayed()
        assert d.find_element(By.ID, "run").is_enabled()
        assert "fps" in d.find_element(By.ID, "status").text
        assert d.execute_script("return window.velkLive.driver") is True
    finally:
        d.quit()
        if live.poll() is None:
            stop_live(live)
