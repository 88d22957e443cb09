# `velkcap live` as a person uses it: the page in headless Chromium against
# the real daemon on a simulated unit. Changes are made through the page's
# own controls; what comes back is read from the frame data the page holds
# and from the pixels it drew.
import math
import os
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from conftest import ARTIFACTS, chromium, viewport, wait_for

AMPLITUDE = 2.0
FREQUENCY = 1000.0


def page(d, expr):
    return d.execute_script("return " + expr)


def geometry(d):
    """The graticule in the canvas's CSS pixels, as the page last drew it:
    x0, y0, w, h, dx and dy (a division), tdiv and left (time at x0)."""
    return page(d, "window.velkLive.lastGeometry")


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
        const c = window.velkLive.snapshot().getContext('2d');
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
    assert "hw 7" in status and "fps" in status and "triggered" in status, status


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
    g = geometry(d)
    centre_x = g["x0"] + g["w"] // 2
    for phase in (0.125, 0.25, -0.25):
        x = centre_x + int(round(phase / FREQUENCY / 2e-3 * g["w"]))
        y = g["y0"] + g["h"] / 2 - AMPLITUDE * math.sin(2 * math.pi * phase) * g["dy"]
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
    g = geometry(d)
    # Drag the arrow from 0 V up by half a division: +0.5 V at 1 V/div.
    # Offsets from the element's centre, in whole CSS pixels.
    origin_x = int(round(marker["x"] - canvas.size["width"] / 2))
    origin_y = int(round(marker["y"] - canvas.size["height"] / 2))
    ActionChains(d).move_to_element_with_offset(canvas, origin_x, origin_y).click_and_hold() \
        .move_by_offset(0, -int(round(g["dy"] / 2))).release().perform()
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
                                      png: window.velkLive.snapshot().toDataURL('image/png').slice(0, 30)}));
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


def open_section(d, section_id):
    d.execute_script("document.getElementById(arguments[0]).open = true", section_id)


def rows_of(d, x, colour):
    """Rows of canvas column x (CSS pixels, the page drawn at scale 1)
    whose pixel is near `colour`, an (r, g, b) triple."""
    return page(d, """(() => {
        const c = window.velkLive.snapshot().getContext('2d');
        const px = c.getImageData(%d, 0, 1, c.canvas.height).data, rows = [];
        const [r0, g0, b0] = %s;
        for (let y = 0; y < c.canvas.height; y++) {
            const dr = px[4*y] - r0, dg = px[4*y+1] - g0, db = px[4*y+2] - b0;
            if (dr * dr + dg * dg + db * db < 3 * 50 * 50) rows.push(y);
        }
        return rows;
    })()""" % (x, list(colour)))


YELLOW, CYAN, MAGENTA = (0xff, 0xd2, 0x3c), (0x3c, 0xd2, 0xff), (0xff, 0x6a, 0xd5)


def run_state(d, running):
    if page(d, "window.velkLive.settings.running") != running:
        d.find_element(By.ID, "run").click()
    applied(d, "running", running)


def inject(d, a_volts, b_volts, interval_s=1e-6):
    """A frame of these volts on A and B (5 V ranges, 1 V/div) handed to
    the page as if the server had sent it; the page must be stopped."""
    d.execute_script("""((a, b, dt) => {
        const L = window.velkLive, counts = [a, b].map(v => v.map(x => Math.round(x / 5 * 2048)));
        const ch = (i, n) => ({name: 'AB'[i], present: true, offset: i * n, count: n, range_v: 5, volts_per_div: 1,
                               offset_div: 0, invert: false, dc: true, overflow: false,
                               readouts: {periodicity: 'periodic'}});
        const n = a.length;
        const header = {type: 'frame', seq: L.frame.header.seq + 1, settings_seq: 0, state: 'free', mode: 'auto',
                        samples: n, interval_s: dt, t0_s: 0, time_per_div_s: n * dt / 10, timebase: 0, oversample: 1,
                        full_scale: 2048, channels: [ch(0, n), ch(1, n)], trigger: null, frame_ms: 1, fps: 1};
        let text = JSON.stringify(header); if (text.length % 2) text += ' ';
        const buffer = new ArrayBuffer(4 + text.length + 4 * n), view = new DataView(buffer);
        view.setUint32(0, text.length, true);
        new Uint8Array(buffer, 4, text.length).set(new TextEncoder().encode(text));
        counts.flat().forEach((c, i) => view.setInt16(4 + text.length + 2 * i, c, true));
        L.receive(buffer);
        L.draw();
    })(arguments[0], arguments[1], arguments[2])""", a_volts, b_volts, interval_s)


def set_view(d, **fields):
    open_section(d, "display-section")
    for element_id, value in fields.items():
        set_control(d, element_id.replace("_", "-"), value)


def test_volts_per_div_position_and_invert_per_channel(browser):
    d = browser
    set_control(d, "tdiv", "0.0002")
    set_control(d, "vdiv-a", "0.5")
    seq = applied(d, "volts_per_div", [0.5, 1])
    f = frame_after(d, 0, lambda f: f["header"]["settings_seq"] >= seq)
    c = f["header"]["channels"][0]
    assert c["volts_per_div"] == 0.5 and c["range_v"] == 2.0, c  # the finest range that holds 4 divisions
    assert "\u00b12 V" in d.find_element(By.ID, "range-note-a").text
    # Zero one division up and the trace upside down: -2 V (a quarter
    # period before the trigger) is drawn three divisions above the centre.
    set_control(d, "vdiv-a", "1")
    set_control(d, "offset-a", "1")
    d.find_element(By.ID, "invert-a").click()
    seq = applied(d, "invert", [True, False])
    f = frame_after(d, 0, lambda f: f["header"]["settings_seq"] >= seq)
    c = f["header"]["channels"][0]
    assert (c["volts_per_div"], c["offset_div"], c["invert"], c["range_v"]) == (1, 1, True, 5.0), c
    time.sleep(0.2)
    g = geometry(d)
    x = g["x0"] + g["w"] // 2 - int(round(0.25 / FREQUENCY / 2e-3 * g["w"]))
    y = g["y0"] + g["h"] / 2 - 3 * g["dy"]
    rows = rows_of(d, x, YELLOW)
    assert any(abs(r - y) <= 3 for r in rows), (rows, y)
    d.find_element(By.ID, "invert-a").click()
    set_control(d, "offset-a", "0")
    applied(d, "offset_div", [0, 0])
    applied(d, "invert", [False, False])


def test_spectrum_peaks_at_the_inputs_frequencies(browser):
    d = browser
    set_control(d, "tdiv", "0.001")  # 10 ms: bins of about 100 Hz
    seq = applied(d, "time_per_div_s", 1e-3)
    frame_after(d, 0, lambda f: f["header"]["settings_seq"] >= seq)
    set_view(d, view="fft")
    open_section(d, "fft-section")
    # The level of a tone between bins: within the window's scalloping
    # loss, which the flat-top window keeps to a hundredth of a dB.
    for window, loss_db in (("hann", 1.5), ("flattop", 0.1), ("rect", 4.0)):
        set_control(d, "fft-window", window)
        time.sleep(0.3)
        peaks = page(d, "window.velkLive.fft.peaks")
        assert abs(peaks[0]["hz"] - 1000) < 30, (window, peaks)
        assert abs(peaks[1]["hz"] - 2000) < 30, (window, peaks)  # the generator's square
        expected = 20 * math.log10(AMPLITUDE / math.sqrt(2))
        assert expected - loss_db - 0.1 < peaks[0]["dbv"] < expected + 0.1, (window, peaks)
    # On the canvas: B's highest point is in the column of 2 kHz.
    g = geometry(d)
    span = page(d, "window.velkLive.fft.peaks[1].df") * 512
    x = int(round(g["x0"] + 2000 / span * g["w"]))
    top_here = min(rows_of(d, x, CYAN) + [10 ** 6])
    top_away = min(rows_of(d, x + int(g["dx"]), CYAN) + [10 ** 6])
    assert top_here < top_away - g["dy"], (top_here, top_away)
    set_control(d, "fft-window", "flattop")
    set_control(d, "fft-scale", "linear")
    time.sleep(0.3)
    assert abs(page(d, "window.velkLive.fft.peaks[0].v") - AMPLITUDE) < 0.05
    set_control(d, "fft-scale", "dbv")
    set_view(d, view="yt")
    set_control(d, "tdiv", "0.0001")
    applied(d, "time_per_div_s", 1e-4)


def test_xy_of_two_sines_in_quadrature_draws_an_ellipse(browser):
    d = browser
    run_state(d, False)
    n = 1000
    inject(d, [2 * math.sin(2 * math.pi * i / n) for i in range(n)], [1.5 * math.cos(2 * math.pi * i / n) for i in range(n)])
    set_view(d, view="xy")
    time.sleep(0.2)
    g = geometry(d)
    cx, cy = g["x0"] + g["w"] / 2, g["y0"] + g["h"] / 2
    # On the ellipse x = 2 sin, y = 1.5 cos (in divisions), and nowhere near its centre.
    for k in range(8):
        phase = 2 * math.pi * (k + 0.5) / 8
        x = int(round(cx + 2 * math.sin(phase) * g["dx"]))
        y = cy - 1.5 * math.cos(phase) * g["dy"]
        rows = rows_of(d, x, YELLOW)
        assert any(abs(r - y) <= 3 for r in rows), (k, rows, y)
        assert not any(abs(r - cy) < 0.5 * g["dy"] for r in rows), (k, rows)
    set_view(d, view="yt")


def test_math_a_minus_b_of_equal_inputs_is_flat(browser):
    d = browser
    n = 1000
    sine = [2 * math.sin(2 * math.pi * 3 * i / n) for i in range(n)]
    inject(d, sine, sine)
    set_view(d, math="sub")
    time.sleep(0.2)
    assert page(d, "window.velkLive.mathLast.vpp_v") < 1e-6
    assert "A\u2212B" in d.find_element(By.ID, "readout-M").text
    g = geometry(d)
    cy = g["y0"] + g["h"] / 2
    for k in range(1, 10):
        rows = [r for r in rows_of(d, int(g["x0"] + k * g["dx"] + g["dx"] / 3), MAGENTA) if g["y0"] <= r <= g["y0"] + g["h"]]
        assert rows and all(abs(r - cy) <= 2 for r in rows), (k, rows, cy)
    set_view(d, math="add")
    time.sleep(0.2)
    assert abs(page(d, "window.velkLive.mathLast.vpp_v") - 8) < 0.05  # twice 4 Vpp
    set_view(d, math="off")
    run_state(d, True)


def test_persistence_keeps_earlier_traces(browser):
    d = browser
    set_control(d, "trigger", "none")  # free running: each frame another phase
    seq = applied(d, "trigger", "none")
    frame_after(d, 0, lambda f: f["header"]["settings_seq"] >= seq)
    g = geometry(d)
    x = int(g["x0"] + g["w"] / 2 + g["dx"] / 3)
    spread = {}
    for mode in ("off", "infinite", "variable"):
        set_view(d, persistence=mode)
        time.sleep(1.0)
        spread[mode] = len(rows_of(d, x, YELLOW))
    assert spread["off"] < 12, spread
    assert spread["infinite"] > max(10 * spread["off"], g["dy"] / 2), spread
    assert spread["variable"] > spread["off"] * 2, spread
    set_view(d, persistence="off")
    set_control(d, "trigger", "a")
    applied(d, "trigger", "a")


def test_statistics_count_frames_and_reset(browser):
    d = browser
    set_control(d, "tdiv", "0.0005")
    seq = applied(d, "time_per_div_s", 5e-4)
    frame_after(d, 0, lambda f: f["header"]["settings_seq"] >= seq)
    open_section(d, "measure-section")
    d.find_element(By.ID, "statistics").click()
    d.find_element(By.ID, "stats-reset").click()
    wait_for(lambda: page(d, "window.velkLive.stats.frames") >= 10, what="ten frames counted")
    got = page(d, """(() => { const s = window.velkLive.stats;
        return {frames: s.frames, f: s.ch[0].frequency_hz, row: document.querySelector('#stats tbody tr').innerText}; })()""")
    assert got["f"]["n"] >= 10 and abs(got["f"]["mean"] - FREQUENCY) < 5 and got["f"]["min"] <= got["f"]["max"], got
    assert got["row"].split("\t")[0] == "A frequency", got["row"]
    d.find_element(By.ID, "stats-reset").click()
    assert page(d, "window.velkLive.stats.frames") < got["frames"]
    d.find_element(By.ID, "statistics").click()
    set_control(d, "tdiv", "0.0001")
    applied(d, "time_per_div_s", 1e-4)


def test_a_stopped_frame_zooms_pans_and_steps_back_through_history(browser):
    d = browser
    wait_for(lambda: page(d, "window.velkLive.history.length") >= 10, what="ten frames in the history")
    run_state(d, False)
    time.sleep(0.3)
    open_section(d, "history-section")
    before = geometry(d)
    d.find_element(By.ID, "zoom-in").click()
    time.sleep(0.2)
    after = geometry(d)
    assert abs(after["tdiv"] - before["tdiv"] / 2) < 1e-12
    assert abs((after["left"] + 5 * after["tdiv"]) - (before["left"] + 5 * before["tdiv"])) < 1e-12  # about the centre
    # Dragged a division to the left: the time axis moves on by one (zoomed) division.
    canvas = d.find_element(By.ID, "scope")
    ActionChains(d).move_to_element(canvas).click_and_hold().move_by_offset(-int(after["dx"]), 0).release().perform()
    time.sleep(0.2)
    panned = geometry(d)
    assert abs(panned["left"] - after["left"] - after["tdiv"]) < after["tdiv"] * 0.05
    d.find_element(By.ID, "zoom-reset").click()
    newest = page(d, "window.velkLive.frame.header.seq")
    for _ in range(3):
        d.find_element(By.ID, "hist-back").click()
    shown = page(d, "window.velkLive.shown().header.seq")
    assert shown < newest and page(d, "window.velkLive.history.slice(-4)[0].header.seq") == shown
    assert "3 of" in d.find_element(By.ID, "hist-note").text
    d.find_element(By.ID, "ref-save").click()
    assert page(d, "window.velkLive.references.map(r => r.seq)") == [shown, shown]
    d.find_element(By.ID, "hist-live").click()
    assert page(d, "window.velkLive.viewing") is None
    d.find_element(By.ID, "ref-clear").click()
    run_state(d, True)


def test_keys_and_the_address_restore_the_screen(browser, live_url):
    d = browser
    set_control(d, "tdiv", "0.0001")
    set_control(d, "level", "0")
    applied(d, "time_per_div_s", 1e-4)
    body = d.find_element(By.TAG_NAME, "body")
    d.execute_script("document.activeElement.blur()")
    body.send_keys(" ")
    applied(d, "running", False)
    body.send_keys(" ")
    applied(d, "running", True)
    body.send_keys(Keys.ARROW_RIGHT)
    applied(d, "time_per_div_s", 2e-4)
    body.send_keys(Keys.ARROW_UP)
    applied(d, "level_v", 0.1)
    set_view(d, view="fft", theme="light")
    address = d.current_url
    assert "#" in address and "token" not in address
    # Elsewhere meanwhile; the bookmark brings it all back.
    set_control(d, "level", "0")
    set_control(d, "tdiv", "0.0001")
    set_view(d, view="yt", theme="dark")
    applied(d, "time_per_div_s", 1e-4)
    d.get("about:blank")
    d.get(address)
    applied(d, "time_per_div_s", 2e-4)
    applied(d, "level_v", 0.1)
    assert page(d, "window.velkLive.view.mode") == "fft"
    assert page(d, "document.body.classList.contains('light')")
    set_view(d, view="yt", theme="dark")
    set_control(d, "level", "0")
    set_control(d, "tdiv", "0.0001")
    applied(d, "time_per_div_s", 1e-4)


def test_frame_rate_reads_the_rate_frames_come_at(browser):
    d = browser
    set_control(d, "tdiv", "0.5")  # a frame takes its 5 s of capture
    seq = applied(d, "time_per_div_s", 0.5)
    first = frame_after(d, 0, lambda f: f["header"]["settings_seq"] >= seq, timeout=30)["header"]["seq"]
    frame_after(d, first + 1, timeout=30)
    got = page(d, """(() => { const h = window.velkLive.history, n = h.length;
        return {fps: h[n - 1].header.fps, seq: [h[n - 2].header.seq, h[n - 1].header.seq],
                span: (h[n - 1].at - h[n - 2].at) / 1000}; })()""")
    assert got["seq"][1] == got["seq"][0] + 1, got
    true_rate = 1 / got["span"]
    assert true_rate < 0.25, got
    assert abs(got["fps"] - true_rate) < 0.1 * true_rate, got
    assert "fps" in d.find_element(By.ID, "status").text
    set_control(d, "tdiv", "0.0001")
    applied(d, "time_per_div_s", 1e-4)


# Every text box of the page that shows: its rectangle, its font size and
# whether it holds more lines than one.
TEXT_BOXES = """(() => {
    const out = [];
    const shown = (el) => el.offsetParent !== null && el.getClientRects().length > 0;
    const sel = 'header span, summary, label, button, .buttons a, th, td, .note, #cursor-readout, select, input';
    for (const el of document.querySelectorAll(sel)) {
        if (!shown(el)) continue;
        let node = el, hidden = false;
        for (; node; node = node.parentElement) if (node.tagName === 'DETAILS' && !node.open && el.tagName !== 'SUMMARY' && node.contains(el)) { hidden = true; break; }
        if (hidden) continue;
        const r = el.getBoundingClientRect();
        if (r.width === 0 || r.height === 0) continue;
        // Scrolled out of the side panel's view: not shown.
        const panel = document.getElementById('controls');
        if (panel.contains(el)) { const p = panel.getBoundingClientRect(), c = (r.top + r.bottom) / 2; if (c <= p.top || c >= p.bottom) continue; }
        const css = getComputedStyle(el);
        out.push({tag: el.tagName, id: el.id, text: (el.innerText || el.value || '').slice(0, 30), font: parseFloat(css.fontSize),
                  x: r.left, y: r.top, w: r.width, h: r.height, lines: el.tagName === 'TD' ? Math.round(r.height / parseFloat(css.lineHeight || css.fontSize * 1.2)) : 1,
                  leaf: !el.querySelector(sel)});
    }
    return out;
})()"""


def overlaps(boxes):
    """Pairs of leaf text boxes that overlap by more than a pixel."""
    leaves = [b for b in boxes if b["leaf"]]
    found = []
    for i, a in enumerate(leaves):
        for b in leaves[i + 1:]:
            if (min(a["x"] + a["w"], b["x"] + b["w"]) - max(a["x"], b["x"]) > 1 and
                    min(a["y"] + a["h"], b["y"] + b["h"]) - max(a["y"], b["y"]) > 1):
                found.append("%s at %d,%d %dx%d and %s at %d,%d %dx%d" % (
                    a["id"] or a["text"][:12], a["x"], a["y"], a["w"], a["h"], b["id"] or b["text"][:12], b["x"], b["y"], b["w"], b["h"]))
    return found


def test_the_screen_fits_every_window_without_scroll_overlap_or_small_text(browser):
    d = browser
    os.makedirs(ARTIFACTS, exist_ok=True)
    try:
        for width, height in ((800, 600), (1280, 800), (1920, 1080), (2560, 1440)):
            viewport(d, width, height)
            # The sections open as at the start (acquisition, channels, trigger).
            d.execute_script("document.querySelectorAll('#controls details').forEach((s, i) => { s.open = i < 4; })")
            wait_for(lambda: geometry(d)["w"] > 0 and page(d, "innerWidth") == width, what="the new size")
            time.sleep(0.4)
            size = page(d, """({sw: document.documentElement.scrollWidth, sh: document.documentElement.scrollHeight,
                               iw: innerWidth, ih: innerHeight})""")
            assert size["sw"] <= size["iw"] and size["sh"] <= size["ih"], (width, size)
            if width >= 1280:  # the sections open at the start fit the panel
                assert page(d, "(f => f.scrollHeight <= f.clientHeight)(document.getElementById('controls'))"), width
            boxes = page(d, TEXT_BOXES)
            assert min(b["font"] for b in boxes) >= 11, (width, min(boxes, key=lambda b: b["font"]))
            assert not overlaps(boxes), (width, overlaps(boxes))
            cells = [b for b in boxes if b["tag"] == "TD" and b["text"]]
            assert cells and all(b["h"] < 2 * b["font"] for b in cells), (width, [b for b in cells if b["h"] >= 2 * b["font"]])
            g = geometry(d)
            # The screen takes the room the panel leaves: at most a margin
            # for the scales either side.
            panel = page(d, "document.getElementById('controls').getBoundingClientRect().left")
            assert g["w"] > 0.6 * panel and g["x0"] + g["w"] < panel, (width, g, panel)
            assert g["dx"] >= 30 and g["dy"] >= 30, g
            for theme in ("dark", "light"):
                d.execute_script("window.velkLive.view.theme = arguments[0]; window.velkLive.applyView(); window.velkLive.scheduleDraw()", theme)
                d.find_element(By.TAG_NAME, "summary").click()  # folded and back, as a person would
                d.find_element(By.TAG_NAME, "summary").click()
                time.sleep(0.3)
                d.save_screenshot(os.path.join(ARTIFACTS, "live-%dx%d-%s.png" % (width, height, theme)))
        # At device pixels on a HiDPI screen.
        viewport(d, 1280, 800, scale=2)
        time.sleep(0.4)
        got = page(d, """(() => { const c = document.getElementById('scope');
            return {bw: c.width, bh: c.height, cw: c.getBoundingClientRect().width, ch: c.getBoundingClientRect().height}; })()""")
        assert got["bw"] == round(got["cw"] * 2) and got["bh"] == round(got["ch"] * 2), got
    finally:
        d.execute_script("window.velkLive.view.theme = 'dark'; window.velkLive.applyView()")
        viewport(d, 1280, 800)


def test_the_readmes_picture(browser):
    """The README's picture of the screen, written where the tests keep
    their screenshots (and into docs/ with VELK_WRITE_DOCS=1)."""
    d = browser
    viewport(d, 1280, 800)
    set_control(d, "tdiv", "0.0002")
    applied(d, "time_per_div_s", 2e-4)
    open_section(d, "measure-section")
    if not d.find_element(By.ID, "cursors").is_selected():
        d.find_element(By.ID, "cursors").click()
    time.sleep(0.6)
    path = os.path.join(ARTIFACTS, "live.png")
    assert d.save_screenshot(path)
    assert os.path.getsize(path) > 10000
    if os.environ.get("VELK_WRITE_DOCS") == "1":
        import shutil
        shutil.copyfile(path, os.path.join(os.path.dirname(__file__), "..", "..", "docs", "live.png"))
    d.find_element(By.ID, "cursors").click()
    d.execute_script("document.getElementById('measure-section').open = false")
    set_control(d, "tdiv", "0.0001")
    applied(d, "time_per_div_s", 1e-4)
