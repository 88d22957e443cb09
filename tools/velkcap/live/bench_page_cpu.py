#!/usr/bin/python3
# The live page's processor time in headless Chromium: velklnx on a
# simulated unit on the real clock, `velkcap live` from the build, and the
# renderer's utime + stime from /proc over a few seconds, with the page
# asking for frames at its display's pace (as it does), with it asking for
# every frame the moment one comes (as the page did before it paced
# itself: the server sent every newest frame its connection took), and
# with the window hidden.
#
#   tools/velkcap/live/bench_page_cpu.py [BUILD_DIR] [SECONDS]
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "browser"))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
os.environ["VELK_BUILD_DIR"] = BUILD
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
import conftest  # noqa: E402  (Chromium as the browser tests start it)

TICKS = os.sysconf("SC_CLK_TCK")


ROOT = None  # chromedriver's pid: the browser measured is of its descendants


def renderers():
    """The renderer processes of this script's Chromium: pid -> utime +
    stime in ticks."""
    parent, times, cmds = {}, {}, {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            fields = open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()
            parent[pid] = fields[1]
            times[pid] = int(fields[11]) + int(fields[12])
            cmds[pid] = open("/proc/%s/cmdline" % pid, "rb").read()
        except OSError:
            continue

    def ours(pid):
        for _ in range(20):
            if pid == str(ROOT):
                return True
            pid = parent.get(pid)
            if pid is None or pid in ("0", "1"):
                return False
        return False
    return {p: t for p, t in times.items() if b"--type=renderer" in cmds[p] and ours(p)}


def cpu_share(d, seconds):
    """The renderers' processor time over `seconds`, as a share of a core,
    and the frames the page took meanwhile."""
    before, f0 = renderers(), d.execute_script("return window.velkLive.frames")
    t0 = time.monotonic()
    time.sleep(seconds)
    after, f1 = renderers(), d.execute_script("return window.velkLive.frames")
    used = sum(after[p] - before.get(p, 0) for p in after)
    elapsed = time.monotonic() - t0
    return used / TICKS / elapsed, (f1 - f0) / elapsed


def main():
    key = 0x59000000 + random.randrange(1, 0xFFFFFF)
    daemon = subprocess.Popen([os.path.join(BUILD, "velklnx"), "-k", str(key), "--sim=" + conftest.SIM, "--clock=real"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    live = None
    d = None
    try:
        conftest.wait_for(lambda: conftest.attached(key), what="velklnx")
        live = subprocess.Popen([os.path.join(BUILD, "velkcap"), "-k", str(key), "live", "--listen", "127.0.0.1:0",
                                 "--trigger", "a", "--generator", "2kHz"], stdout=subprocess.PIPE, text=True)
        url = re.search(r"http://\S+\?token=[0-9a-f]{32}", live.stdout.readline()).group(0)
        d = conftest.chromium()
        global ROOT
        ROOT = d.service.process.pid
        conftest.viewport(d, 1280, 800)
        d.get(url)
        conftest.wait_for(lambda: d.execute_script("return window.velkLive.frames") > 10, what="frames")
        time.sleep(1)
        share, fps = cpu_share(d, SECONDS)
        print("paced (a frame per display frame): renderer %.0f %% of a core, %.0f frames/s taken" % (100 * share, fps))
        d.execute_script("window.velkLive.send({running: false})")
        time.sleep(1)
        idle, _ = cpu_share(d, SECONDS)
        print("stopped (nothing new to draw): renderer %.0f %% of a core" % (100 * idle))
        d.execute_script("window.velkLive.send({running: true})")
        time.sleep(1)
        share_all, fps_all = streaming_share(d)
        print("every frame (as before the page paced itself): renderer %.0f %% of a core, %.0f frames/s taken"
              % (100 * share_all, fps_all))
        d.get("about:blank")
        d.get(url)
        conftest.wait_for(lambda: d.execute_script("return window.velkLive.frames") > 10, what="frames")
        d.execute_cdp_cmd("Emulation.setFocusEmulationEnabled", {"enabled": False})
        d.execute_cdp_cmd("Page.setWebLifecycleState", {"state": "frozen"})
        time.sleep(1)
        before = renderers()
        time.sleep(SECONDS)
        after = renderers()
        used = sum(after[p] - before.get(p, 0) for p in after) / TICKS / SECONDS
        print("hidden (frozen, as a background tab): renderer %.1f %% of a core" % (100 * used))
    finally:
        if d:
            d.quit()
            shutil.rmtree(d.profile_dir, ignore_errors=True)
        if live:
            live.terminate()
            live.wait(15)
        daemon.terminate()
        daemon.wait(10)
        subprocess.run(["ipcrm", "-M", str(key)], capture_output=True)


def streaming_share(d):
    """The page as it was before it paced itself: the server sends every
    newest frame its connection takes. Played by a second WebSocket of
    the page's own that says "ready" the moment each frame comes, and
    hands every frame to the page, which decodes it and draws at the
    display's pace."""
    d.execute_script("""
        const L = window.velkLive;
        const ws = new WebSocket('ws://' + location.host + '/ws');
        ws.binaryType = 'arraybuffer';
        ws.onopen = () => ws.send(JSON.stringify({type: 'ready'}));
        ws.onmessage = (e) => {
            if (typeof e.data === 'string') return;
            ws.send(JSON.stringify({type: 'ready'}));
            L.receive(e.data);
            L.scheduleDraw();
        };
        window.velkLiveStream = ws;""")
    time.sleep(1)
    return cpu_share(d, SECONDS)


if __name__ == "__main__":
    main()
