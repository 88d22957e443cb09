# `velkcap live` as a person uses it: the page in headless Chromium against
# the real daemon on a simulated unit. Changes are made through the page's
# own controls; what comes back is read from the frame data the page holds
# and from the pixels it drew.
import math
import os
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from conftest import ARTIFACTS, chromium, wait_for

AMPLITUDE = 2.0
FREQUENCY = 1000.0
# The screen inside the canvas, as the page lays it out.
LEFT, TOP, W, H, DIV = 110, 64, 800, 640, 80


def page(d, expr):
    return d.execute_script("return " + expr)


def frames(d):
    return page(d, "window.velkLive.frames")


def last_frame(d):
    """The last frame's header and channel A in volts."""
    return page(d, """(() => {
        const f = window.velkLive.frame; if (!f) return null;
        const c = f.header.channels[0];
        const k = c.range_v / f.header.full_scale;
        return {header: f.header, a: f.values[0] ? Array.from(f.values[0], v => v * k) : null};
    })()""")


def frame_after(d, seq, check=lambda f: True, timeout=10.0):
    """The first frame newer than `seq` for which `check` holds."""
    def found():
        f = last_frame(d)
        return f if f and f["header"]["seq"] > seq and check(f) else None
    return wait_for(found, timeout, "a new frame")


def set_control(d, element_id, value):
    el = d.find_element(By.ID, element_id)
    if el.tag_name == "select":
        Select(el).select_by_value(value)
    else:
        el.clear()
        el.send_keys(value)
        d.execute_script("arguments[0].dispatchEvent(new Event('change'))", el)


def applied(d, key, value):
    wait_for(lambda: page(d, "window.velkLive.settings && window.velkLive.settings." + key) == value,
             what="%s = %r in force" % (key, value))
    return page(d, "window.velkLive.stateSeq")


def sine_error(f, level=0.0):
    """Largest difference, in volts, between channel A and a sine that
    crosses `level` rising at the trigger (t = 0), beyond what the unit's
    timing allows: the trigger lands up to two samples late."""
    h = f["header"]
    phase0 = math.asin(level / AMPLITUDE)
    worst = 0.0
    for i, v in enumerate(f["a"]):
        t = h["t0_s"] + i * h["interval_s"]
        worst = max(worst, abs(v - AMPLITUDE * math.sin(2 * math.pi * FREQUENCY * t + phase0)))
    return worst - 2 * 2 * math.pi * FREQUENCY * h["interval_s"] * AMPLITUDE


def yellow_rows(d, x):
    """Rows of canvas column x whose pixel is channel A's colour."""
    return page(d, """(() => {
        const c = document.getElementById('scope').getContext('2d');
        const px = c.getImageData(%d, 0, 1, c.canvas.height).data, rows = [];
        for (let y = 0; y < c.canvas.height; y++) {
            const r = px[4*y], g = px[4*y+1], b = px[4*y+2];
            if (r > 110 && g > 85 && b < r - 60) rows.push(y);  // yellow, also where blended
        }
        return rows;
    })()""" % x)


def test_page_loads_and_frames_keep_coming(browser):
    d = browser
    wait_for(lambda: frames(d) > 0, what="the first frame")
    first = frames(d)
    wait_for(lambda: frames(d) >= first + 5, what="five more frames")
    assert page(d, "window.velkLive.driver") is True
    status = d.find_element(By.ID, "status").text
    assert "hardware version 7" in status and "fps" in status and "triggered" in status, status


def test_drawn_trace_is_the_sine_at_the_inputs(browser):
    d = browser
    set_control(d, "tdiv", "0.0002")  # 200 us/div: two periods on the screen
    seq = applied(d, "time_per_div_s", 2e-4)
    f = frame_after(d, 0, lambda f: f["header"]["settings_seq"] >= seq)
    assert f["header"]["state"] == "triggered"
    assert sine_error(f) < 0.03  # 8-bit samples of 5 V full scale
    # On the canvas (1 V/div, the trigger in the middle, 400 px per ms):
    # the trace at an eighth and a quarter of a period after the trigger
    # and a quarter before it.
    time.sleep(0.2)  # let the page draw what it holds
    centre_x = LEFT + W // 2
    for phase in (0.125, 0.25, -0.25):
        x = centre_x + int(round(phase / FREQUENCY / 2e-3 * W))
        y = TOP + H / 2 - AMPLITUDE * math.sin(2 * math.pi * phase) * DIV
        rows = yellow_rows(d, x)
        assert any(abs(r - y) <= 3 for r in rows), "phase %s: A drawn at rows %s of column %d, not near %d" % (
            phase, rows, x, y)


def test_time_per_division_changes_the_next_frames(browser):
    d = browser
    set_control(d, "tdiv", "0.0005")  # 500 us/div: five periods
    seq = applied(d, "time_per_div_s", 5e-4)
    f = frame_after(d, 0, lambda f: f["header"]["settings_seq"] >= seq)
    h = f["header"]
    assert abs(h["samples"] * h["interval_s"] - 10 * 5e-4) < 2 * h["interval_s"] + 1e-4
    assert h["interval_s"] > 4e-6  # a slower timebase than at 200 us/div
    assert sine_error(f) < 0.03
    readout = h["channels"][0]["readouts"]
    assert abs(readout["frequency_hz"] - FREQUENCY) < 5
    assert abs(readout["period_s"] - 1 / FREQUENCY) < 5e-6
    assert abs(readout["vpp_v"] - 2 * AMPLITUDE) < 0.1
    assert abs(readout["rms_v"] - AMPLITUDE / math.sqrt(2)) < 0.05
    set_control(d, "tdiv", "0.0001")
    applied(d, "time_per_div_s", 1e-4)


def test_trigger_level_typed_in_moves_the_crossing(browser):
    d = browser
    set_control(d, "level", "1")
    seq = applied(d, "level_v", 1)
    f = frame_after(d, 0, lambda f: f["header"]["settings_seq"] >= seq)
    assert f["header"]["trigger"]["level_v"] == 1
    # The sine now crosses 1 V rising at t = 0.
    assert sine_error(f, level=1.0) < 0.03
    set_control(d, "level", "0")
    applied(d, "level_v", 0)


def test_trigger_level_dragged_on_the_screen(browser):
    d = browser
    marker = page(d, "window.velkLive.levelMarker")
    canvas = d.find_element(By.ID, "scope")
    scale = canvas.size["width"] / 1020.0
    # Drag the arrow from 0 V up by half a division: +0.5 V at 1 V/div.
    # Offsets from the element's centre, in whole CSS pixels.
    origin_x = int(round((marker["x"] - 510) * scale))
    origin_y = int(round((marker["y"] - 400) * scale))
    ActionChains(d).move_to_element_with_offset(canvas, origin_x, origin_y).click_and_hold() \
        .move_by_offset(0, -int(round(DIV / 2 * scale))).release().perform()
    seq = applied(d, "level_v", 0.5)
    f = frame_after(d, 0, lambda f: f["header"]["settings_seq"] >= seq)
    assert sine_error(f, level=0.5) < 0.03
    set_control(d, "level", "0")
    applied(d, "level_v", 0)


def test_auto_mode_free_runs_when_the_level_is_above_the_signal(browser):
    d = browser
    set_control(d, "mode", "auto")
    set_control(d, "level", "3")  # above the 2 V peak: no trigger ever comes
    seq = applied(d, "level_v", 3)
    f = frame_after(d, 0, lambda f: f["header"]["settings_seq"] >= seq, timeout=15)
    assert f["header"]["state"] == "auto"
    readout = f["header"]["channels"][0]["readouts"]
    assert abs(readout["vpp_v"] - 2 * AMPLITUDE) < 0.1  # the signal, not lined up
    assert "no trigger" in d.find_element(By.ID, "status").text
    # Normal mode waits instead: no frame comes.
    set_control(d, "mode", "normal")
    applied(d, "mode", "normal")
    time.sleep(0.5)
    waiting = frames(d)
    time.sleep(1.0)
    assert frames(d) == waiting
    set_control(d, "level", "0")
    frame_after(d, 0, lambda f: f["header"]["trigger"]["level_v"] == 0)
    set_control(d, "mode", "auto")
    applied(d, "mode", "auto")


def test_single_takes_one_frame_and_stops(browser):
    d = browser
    d.find_element(By.ID, "single").click()
    wait_for(lambda: page(d, "window.velkLive.settings.mode === 'single' && !window.velkLive.settings.running"),
             what="single to stop")
    stopped_at = frames(d)
    assert last_frame(d)["header"]["mode"] == "single"
    time.sleep(1.0)
    assert frames(d) == stopped_at
    assert d.find_element(By.ID, "run").text == "Run"
    # Run goes on in single mode: one more frame, then stopped again.
    d.find_element(By.ID, "run").click()
    wait_for(lambda: frames(d) == stopped_at + 1, what="one more frame")
    wait_for(lambda: page(d, "!window.velkLive.settings.running"), what="stopped again")
    time.sleep(0.5)
    assert frames(d) == stopped_at + 1
    set_control(d, "mode", "auto")
    applied(d, "mode", "auto")
    applied(d, "running", True)


def test_exports_hold_the_current_frame(browser):
    d = browser
    got = d.execute_async_script("""
        const done = arguments[arguments.length - 1];
        Promise.all(['/export.csv', '/export.svg'].map(u => fetch(u).then(r => r.text())))
          .then(([csv, svg]) => done({csv: csv.slice(0, 200), svg: svg.slice(0, 400),
                                      png: document.getElementById('scope').toDataURL('image/png').slice(0, 30)}));
    """)
    assert got["csv"].startswith("# velkcap capture")
    assert "hardware version 7" in got["csv"]
    assert "<svg" in got["svg"]
    assert got["png"].startswith("data:image/png;base64,")


def test_a_second_page_watches_and_takes_over_when_the_first_goes(live_url, browser):
    second = chromium()
    try:
        second.get(live_url)
        wait_for(lambda: page(second, "window.velkLive.frames") > 0, what="frames on the second page")
        assert page(second, "window.velkLive.driver") is False
        assert "watching" in second.find_element(By.ID, "role").text
        page(second, "window.velkLive.send({time_per_div_s: 0.001})")
        wait_for(lambda: page(second, "window.velkLive.errors.length") > 0, what="an error frame")
        assert "another page drives" in page(second, "window.velkLive.errors[0]")
        # The first page goes away: the watcher drives from then on.
        browser.get("about:blank")
        wait_for(lambda: page(second, "window.velkLive.driver"), what="the second page to drive")
    finally:
        second.quit()
    browser.get(live_url)
    wait_for(lambda: page(browser, "window.velkLive.driver"), what="the first page to drive again")


def test_screenshot_is_kept(browser):
    d = browser
    wait_for(lambda: frames(d) > 2, what="frames")
    d.find_element(By.ID, "cursors").click()
    time.sleep(0.5)
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, "live.png")
    assert d.save_screenshot(path)
    assert os.path.getsize(path) > 10000
