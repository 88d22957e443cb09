// velkcap live: the scope screen. Frames arrive over a WebSocket as binary
// messages (a JSON header, then int16 counts per channel) and are drawn on a
// canvas with the look of `velkcap capture --svg`; controls send settings
// changes back as JSON. The server says which page drives the settings.
'use strict';

(function () {
  const COLOUR = ['#ffd23c', '#3cd2ff'];
  const TRIGGER = '#ff8a3c';
  const FONT = '"DejaVu Sans", Helvetica, Arial, sans-serif';
  const DIV_X = 10, DIV_Y = 8, DIV = 80;
  const LEFT = 110, TOP = 64, W = DIV * DIV_X, H = DIV * DIV_Y;

  // What the page holds, open to tests and to the console.
  const live = {
    frames: 0,          // frames received
    frame: null,        // the last frame: header and the counts per channel
    settings: null,     // the settings in force, as the server last said
    onUnit: null,       // what they became on the unit
    unit: null,
    driver: false,
    lastAck: 0,         // number of the last change this page made
    cursors: { t: [-2, 2], v: [1, -1] },  // in divisions from the screen's centre
    errors: [],
  };
  window.velkLive = live;

  const $ = (id) => document.getElementById(id);
  const canvas = $('scope');
  const ctx = canvas.getContext('2d');
  let ws = null;
  let drawPending = false;
  let drag = null;

  // ---- numbers for people -------------------------------------------------

  function si(value, unit) {
    if (value === null || value === undefined || !isFinite(value)) return '\u2014';
    if (value === 0) return '0 ' + unit;
    const scales = [[1e9, 'G'], [1e6, 'M'], [1e3, 'k'], [1, ''], [1e-3, 'm'], [1e-6, '\u00b5'], [1e-9, 'n'], [1e-12, 'p']];
    const mag = Math.abs(value);
    let chosen = scales[scales.length - 1];
    for (const s of scales) {
      if (mag >= s[0] * 0.9995) { chosen = s; break; }
    }
    return Number((value / chosen[0]).toPrecision(3)) + ' ' + chosen[1] + unit;
  }

  // 1-2-5 steps from `lo` to `hi`.
  function steps125(lo, hi) {
    const out = [];
    for (let decade = 1e-9; decade <= hi; decade *= 10) {
      for (const m of [1, 2, 5]) {
        const v = Number((m * decade).toPrecision(3));
        if (v >= lo * 0.999 && v <= hi * 1.001) out.push(v);
      }
    }
    return out;
  }

  // The one 1-2-5 step whose four divisions a range covers (as the server
  // scales the screen).
  function voltsPerDiv(rangeMv) {
    const quarter = rangeMv / 1000 / (DIV_Y / 2);
    const decade = Math.pow(10, Math.floor(Math.log10(quarter) + 1e-9));
    let best = decade;
    for (const m of [2, 5]) if (m * decade <= quarter * (1 + 1e-9)) best = m * decade;
    return best;
  }

  // ---- the connection -----------------------------------------------------

  // The token came in the address, once: the server has answered with the
  // cookie that carries it from here on (to the WebSocket, the exports and
  // a reload). Out of the address bar it is not shown on the screen nor
  // copied along with the address.
  function forgetToken() {
    const query = new URLSearchParams(location.search);
    if (!query.has('token')) return;
    query.delete('token');
    const rest = query.toString();
    history.replaceState(null, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  }

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    ws = new WebSocket(scheme + location.host + '/ws');
    ws.binaryType = 'arraybuffer';
    ws.onmessage = (e) => (typeof e.data === 'string' ? onText(e.data) : onFrame(e.data));
    ws.onclose = () => {
      $('status').textContent = 'disconnected: the velkcap live server has gone; reload to reconnect';
      live.connected = false;
    };
    ws.onopen = () => { live.connected = true; };
  }

  function send(settings) {
    if (!ws || ws.readyState !== WebSocket.OPEN) return;
    ws.send(JSON.stringify({ type: 'settings', settings: settings }));
  }
  live.send = send;

  function onText(text) {
    const m = JSON.parse(text);
    if (m.type === 'hello' || m.type === 'state') {
      if (m.type === 'hello') setDriver(m.driver);
      live.settings = m.settings;
      live.onUnit = m.on_unit;
      if (m.unit && m.unit.port !== undefined) live.unit = m.unit;
      live.stateSeq = m.seq;
      showSettings();
      status();
      scheduleDraw();
    } else if (m.type === 'role') {
      setDriver(m.driver);
    } else if (m.type === 'ack') {
      live.lastAck = m.seq;
    } else if (m.type === 'error') {
      live.errors.push(m.message);
      const box = $('error');
      box.textContent = m.message;
      box.hidden = false;
      clearTimeout(box.timer);
      box.timer = setTimeout(() => { box.hidden = true; }, 6000);
    }
  }

  function setDriver(driver) {
    live.driver = driver;
    const role = $('role');
    role.textContent = driver ? 'this page drives the settings' : 'watching: another page drives the settings';
    role.className = driver ? 'drive' : 'watch';
    $('controls').classList.toggle('watching', !driver);
  }

  function onFrame(buffer) {
    const view = new DataView(buffer);
    const length = view.getUint32(0, true);
    const header = JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, length)));
    const count = (buffer.byteLength - 4 - length) >> 1;
    const all = new Int16Array(count);
    for (let i = 0; i < count; i++) all[i] = view.getInt16(4 + length + 2 * i, true);
    const values = [null, null];
    header.channels.forEach((c, i) => {
      if (c.present) values[i] = all.subarray(c.offset, c.offset + c.count);
    });
    live.frames += 1;
    live.frame = { header: header, values: values, at: performance.now() };
    readouts();
    status();
    scheduleDraw();
  }

  // ---- the status line and readouts ---------------------------------------

  function status() {
    const u = live.unit, f = live.frame, s = live.settings;
    const parts = [];
    if (u) {
      let name = 'port ' + u.port + ' \u00b7 hardware version ' + u.hw_version;
      if (u.variant) name += ' (' + u.variant + ', ' + u.converter_bits + '-bit)';
      parts.push(name);
    }
    if (live.onUnit && live.onUnit.samples) {
      parts.push(live.onUnit.samples + ' samples at ' + si(live.onUnit.interval_s, 's'));
    }
    if (f) {
      parts.push(f.header.fps ? f.header.fps.toFixed(1) + ' fps' : '\u2014 fps');
      const words = { triggered: 'triggered', auto: 'auto: no trigger, free running', free: 'free running (no trigger)' };
      parts.push(words[f.header.state] || f.header.state);
      parts.push('frame ' + f.header.seq);
    }
    if (s && !s.running) parts.push(s.mode === 'single' ? 'single: stopped after one frame' : 'stopped');
    else if (s && s.mode !== 'auto' && f && performance.now() - f.at > 1500) parts.push('waiting for the trigger\u2026');
    $('status').textContent = parts.join('  \u00b7  ');
  }
  setInterval(status, 500);

  function readouts() {
    const f = live.frame;
    for (let ch = 0; ch < 2; ch++) {
      const row = $('readout-' + 'AB'[ch]);
      const c = f.header.channels[ch];
      if (!c.present) { row.innerHTML = ''; continue; }
      const r = c.readouts;
      // Only a flat trace has no frequency to speak of: a slower one has
      // less than a period on the screen, an irregular one no period.
      const frequency = r.periodicity === 'slow' ? '< ' + si(r.frequency_below_hz, 'Hz')
        : r.periodicity === 'irregular' ? 'irregular' : si(r.frequency_hz, 'Hz');
      const cells = ['AB'[ch] + (c.overflow ? ' \u26a0 overflow' : ''), frequency, si(r.period_s, 's'),
        si(r.vpp_v, 'V'), si(r.mean_v, 'V'), si(r.rms_v, 'V'), si(r.min_v, 'V'), si(r.max_v, 'V'),
        r.duty_cycle === null ? '\u2014' : (100 * r.duty_cycle).toFixed(1) + ' %'];
      row.innerHTML = cells.map((t) => '<td></td>').join('');
      cells.forEach((t, i) => { row.children[i].textContent = t; });
    }
  }

  // ---- the screen ---------------------------------------------------------

  function scheduleDraw() {
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(() => { drawPending = false; draw(); });
  }

  // Time at the screen's left edge: the trigger sits at its position, so
  // that the labels fall on whole divisions from it.
  function screenGeometry() {
    const f = live.frame;
    const s = live.settings;
    const tdiv = f ? f.header.time_per_div_s : s ? s.time_per_div_s : 1e-3;
    let left = 0;
    if (f && f.header.trigger) left = f.header.trigger.position / 100 * DIV_X * tdiv;
    else if (!f && s && s.trigger !== 'none') left = s.position / 100 * DIV_X * tdiv;
    return { tdiv: tdiv, left: left };
  }

  function channelScale(ch) {
    const f = live.frame;
    if (f) return f.header.channels[ch].volts_per_div;
    if (live.settings) return voltsPerDiv(live.settings.range_mv[ch]);
    return 1;
  }

  const xOf = (t, g) => LEFT + (t - g.left) / (DIV_X * g.tdiv) * W;
  const yOf = (v, vdiv) => TOP + H / 2 - v / (vdiv * DIV_Y / 2) * (H / 2);

  function text(s, x, y, colour, align, size, weight) {
    ctx.fillStyle = colour;
    ctx.textAlign = align || 'left';
    ctx.font = (weight || 'normal') + ' ' + (size || 12) + 'px ' + FONT;
    ctx.fillText(s, x, y);
  }

  function grid() {
    ctx.fillStyle = '#1c1f24';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = '#050a07';
    ctx.fillRect(LEFT, TOP, W, H);
    ctx.strokeStyle = '#8a8f8a';
    ctx.lineWidth = 1.5;
    ctx.strokeRect(LEFT, TOP, W, H);
    ctx.strokeStyle = '#4a5a4e';
    ctx.lineWidth = 1;
    ctx.setLineDash([2, 3]);
    ctx.beginPath();
    for (let i = 1; i < DIV_X; i++) if (i !== DIV_X / 2) { ctx.moveTo(LEFT + i * DIV + 0.5, TOP); ctx.lineTo(LEFT + i * DIV + 0.5, TOP + H); }
    for (let i = 1; i < DIV_Y; i++) if (i !== DIV_Y / 2) { ctx.moveTo(LEFT, TOP + i * DIV + 0.5); ctx.lineTo(LEFT + W, TOP + i * DIV + 0.5); }
    ctx.stroke();
    ctx.setLineDash([]);
    // The centre axes with five minor ticks per division, as on a graticule.
    const cx = LEFT + W / 2, cy = TOP + H / 2;
    ctx.strokeStyle = '#5d6b61';
    ctx.beginPath();
    ctx.moveTo(cx + 0.5, TOP); ctx.lineTo(cx + 0.5, TOP + H);
    ctx.moveTo(LEFT, cy + 0.5); ctx.lineTo(LEFT + W, cy + 0.5);
    for (let i = 1; i < DIV_X * 5; i++) {
      const x = LEFT + i * DIV / 5 + 0.5, h = i % 5 === 0 ? 6 : 3.5;
      ctx.moveTo(x, cy - h); ctx.lineTo(x, cy + h);
    }
    for (let i = 1; i < DIV_Y * 5; i++) {
      const y = TOP + i * DIV / 5 + 0.5, w = i % 5 === 0 ? 6 : 3.5;
      ctx.moveTo(cx - w, y); ctx.lineTo(cx + w, y);
    }
    ctx.stroke();
  }

  // One channel's trace. More samples than twice the screen's columns are
  // drawn as each column's low and high, so that the envelope shows.
  function trace(ch, g) {
    const f = live.frame;
    const values = f.values[ch];
    if (!values || !values.length) return;
    const c = f.header.channels[ch];
    const k = c.range_v / f.header.full_scale;
    const vdiv = c.volts_per_div;
    const dt = f.header.interval_s, t0 = f.header.t0_s;
    const n = values.length;
    ctx.save();
    ctx.beginPath();
    ctx.rect(LEFT, TOP, W, H);
    ctx.clip();
    ctx.strokeStyle = COLOUR[ch];
    ctx.lineWidth = 1.6;
    ctx.lineJoin = 'round';
    ctx.beginPath();
    const x0 = xOf(t0, g), xPerSample = xOf(t0 + dt, g) - x0;
    if (xPerSample >= 0.5) {
      for (let i = 0; i < n; i++) {
        const x = x0 + i * xPerSample, y = yOf(values[i] * k, vdiv);
        if (i === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
      }
    } else {
      let column = -1, lo = 0, hi = 0, first = true;
      const flush = () => {
        if (column < 0) return;
        const x = column + 0.5;
        if (first) { ctx.moveTo(x, yOf(lo * k, vdiv)); first = false; } else ctx.lineTo(x, yOf(lo * k, vdiv));
        ctx.lineTo(x, yOf(hi * k, vdiv));
      };
      for (let i = 0; i < n; i++) {
        const col = Math.floor(x0 + i * xPerSample);
        if (col !== column) { flush(); column = col; lo = hi = values[i]; }
        else { if (values[i] < lo) lo = values[i]; if (values[i] > hi) hi = values[i]; }
      }
      flush();
    }
    ctx.stroke();
    ctx.restore();
  }

  function triggerMarks(g) {
    const s = live.settings;
    if (!s || s.trigger === 'none') return;
    const xt = xOf(0, g);
    if (xt >= LEFT - 0.5 && xt <= LEFT + W + 0.5) {
      ctx.strokeStyle = TRIGGER;
      ctx.globalAlpha = 0.55;
      ctx.setLineDash([6, 4]);
      ctx.beginPath(); ctx.moveTo(xt, TOP); ctx.lineTo(xt, TOP + H); ctx.stroke();
      ctx.setLineDash([]);
      ctx.globalAlpha = 1;
      ctx.fillStyle = TRIGGER;
      ctx.beginPath(); ctx.moveTo(xt - 8, TOP - 14); ctx.lineTo(xt + 8, TOP - 14); ctx.lineTo(xt, TOP - 1); ctx.closePath(); ctx.fill();
      text('T', xt, TOP - 17, TRIGGER, 'center', 11, 'bold');
    } else if (xt < LEFT) {
      text('\u25c0 T  ' + si(g.left, 's') + ' before the screen', LEFT + 6, TOP + 18, TRIGGER, 'left', 12, 'bold');
    }
    const ch = s.trigger === 'b' ? 1 : 0;
    const yl = Math.max(TOP, Math.min(TOP + H, yOf(s.level_v, channelScale(ch))));
    const left = ch === 0 || s.channels === 'b';
    const xe = left ? LEFT + 13 : LEFT + W - 13, dir = left ? -1 : 1;
    ctx.fillStyle = COLOUR[ch];
    ctx.strokeStyle = TRIGGER;
    ctx.lineWidth = 1.5;
    ctx.beginPath(); ctx.moveTo(xe, yl); ctx.lineTo(xe + dir * 12, yl - 7); ctx.lineTo(xe + dir * 12, yl + 7); ctx.closePath();
    ctx.fill(); ctx.stroke();
    ctx.globalAlpha = 0.35;
    ctx.setLineDash([2, 6]);
    ctx.beginPath(); ctx.moveTo(LEFT, yl); ctx.lineTo(LEFT + W, yl); ctx.stroke();
    ctx.setLineDash([]);
    ctx.globalAlpha = 1;
    live.levelMarker = { x: xe, y: yl, side: left ? 'left' : 'right' };
    live.timeMarker = { x: xt, y: TOP - 8 };
  }

  function cursorLines(g) {
    if (!$('cursors').checked) { $('cursor-readout').hidden = true; return; }
    const ch = Number($('cursor-channel').value);
    const vdiv = channelScale(ch);
    ctx.save();
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 3]);
    ctx.strokeStyle = '#e6e6e6';
    ctx.beginPath();
    for (const d of live.cursors.t) { const x = LEFT + W / 2 + d * DIV; ctx.moveTo(x, TOP); ctx.lineTo(x, TOP + H); }
    ctx.stroke();
    ctx.strokeStyle = COLOUR[ch];
    ctx.beginPath();
    for (const d of live.cursors.v) { const y = TOP + H / 2 - d * DIV; ctx.moveTo(LEFT, y); ctx.lineTo(LEFT + W, y); }
    ctx.stroke();
    ctx.restore();
    const t = live.cursors.t.map((d) => g.left + (d + DIV_X / 2) * g.tdiv);
    const v = live.cursors.v.map((d) => d * vdiv);
    const dt = t[1] - t[0];
    const box = $('cursor-readout');
    box.hidden = false;
    box.textContent = 't1 ' + si(t[0], 's') + '   t2 ' + si(t[1], 's') + '   \u0394t ' + si(dt, 's') +
      '   1/\u0394t ' + (dt ? si(1 / Math.abs(dt), 'Hz') : '\u2014') + '      ' + 'AB'[ch] + ': v1 ' + si(v[0], 'V') +
      '   v2 ' + si(v[1], 'V') + '   \u0394V ' + si(v[0] - v[1], 'V');
  }

  function labels(g) {
    const s = live.settings;
    const f = live.frame;
    const on = s ? [s.channels !== 'b', s.channels !== 'a'] : [true, true];
    for (let ch = 0; ch < 2; ch++) {
      if (!on[ch]) continue;
      const vdiv = channelScale(ch);
      const left = ch === 0 || !on[0];
      const x = left ? LEFT - 10 : LEFT + W + 10;
      for (let i = 0; i <= DIV_Y; i++) {
        const v = vdiv * (DIV_Y / 2 - i);
        text(Math.abs(v) < 1e-12 ? '0 V' : si(v, 'V'), x, TOP + i * DIV + 4.5, COLOUR[ch], left ? 'right' : 'left', 12);
      }
      text('AB'[ch] + ' (volts)', x, TOP - 10, COLOUR[ch], left ? 'right' : 'left', 12.5, 'bold');
    }
    for (let i = 0; i <= DIV_X; i++) {
      const t = g.left + i * g.tdiv;
      text(Math.abs(t) < g.tdiv / 100 ? '0 s' : si(t, 's'), LEFT + i * DIV, TOP + H + 20, '#d0d4da', 'center', 12);
    }
    const trig = s && s.trigger !== 'none';
    text(trig ? 'time from the trigger' : 'time from the first sample', LEFT + W / 2, TOP + H + 40, '#9aa0a8', 'center', 12);

    // Heading and scale line, so that a saved picture says what it shows.
    text('velkcap live', LEFT, 26, '#e8e8e8', 'left', 17, 'bold');
    const u = live.unit;
    let title = u ? 'port ' + u.port + '  \u00b7  hardware version ' + u.hw_version + (u.variant ? ' (' + u.variant + ', ' + u.converter_bits + '-bit)' : '') : '';
    if (f) title += '  \u00b7  ' + f.header.samples + ' samples at ' + si(f.header.interval_s, 's');
    if (s) title += trig ? '  \u00b7  trigger ' + s.trigger.toUpperCase() + (s.edge === 'falling' ? ' \u2193 ' : ' \u2191 ') + si(s.level_v, 'V') + ', ' + s.mode : '  \u00b7  no trigger';
    text(title, LEFT + 128, 26, '#b8bcc4', 'left', 13.5);
    if (f && f.header.state === 'auto') text('AUTO: no trigger, free running', LEFT, 48, '#ff5050', 'left', 12.5, 'bold');
    let y = TOP + H + 64;
    for (let ch = 0; ch < 2; ch++) {
      if (!on[ch] || !s) continue;
      const line = 'AB'[ch] + '  ' + si(channelScale(ch), 'V') + '/div ' + (s.dc[ch] ? 'DC' : 'AC');
      text(line, LEFT, y, COLOUR[ch], 'left', 13);
      if (f && f.header.channels[ch].overflow) text('OVERFLOW', LEFT + 180, y, '#ff5050', 'left', 13, 'bold');
      y += 20;
    }
    text(si(g.tdiv, 's') + '/div', LEFT + W, TOP + H + 64, '#d0d4da', 'right', 13);
  }

  function draw() {
    const g = screenGeometry();
    grid();
    if (live.frame) { trace(0, g); trace(1, g); }
    triggerMarks(g);
    cursorLines(g);
    labels(g);
  }

  // ---- controls -----------------------------------------------------------

  function fillSelect(select, items) {
    select.innerHTML = '';
    for (const [value, label] of items) {
      const o = document.createElement('option');
      o.value = value;
      o.textContent = label;
      select.appendChild(o);
    }
  }

  fillSelect($('tdiv'), steps125(100e-9, 0.5).map((t) => [String(t), si(t, 's') + '/div']));
  fillSelect($('oversample'), Array.from({ length: 16 }, (_, i) => [String(i + 1), String(i + 1)]));

  function setValue(el, value) {
    if (document.activeElement === el) return;  // leave what the user is typing
    if (el.type === 'checkbox') el.checked = value; else el.value = String(value);
  }

  function showSettings() {
    const s = live.settings;
    if (!s) return;
    if (live.unit && !showSettings.ranges) {
      for (const ch of ['a', 'b']) {
        fillSelect($('range-' + ch), live.unit.ranges_mv.map((mv) =>
          [String(mv), si(voltsPerDiv(mv), 'V') + '/div (\u00b1' + si(mv / 1000, 'V') + ')']));
      }
      showSettings.ranges = true;
    }
    const tdiv = $('tdiv');
    if (![...tdiv.options].some((o) => Number(o.value) === s.time_per_div_s)) {
      const o = document.createElement('option');
      o.value = String(s.time_per_div_s);
      o.textContent = si(s.time_per_div_s, 's') + '/div';
      tdiv.appendChild(o);
    }
    setValue(tdiv, [...tdiv.options].find((o) => Number(o.value) === s.time_per_div_s).value);
    setValue($('mode'), s.mode);
    setValue($('oversample'), s.oversample);
    setValue($('enable-a'), s.channels !== 'b');
    setValue($('enable-b'), s.channels !== 'a');
    for (const [i, ch] of [[0, 'a'], [1, 'b']]) {
      setValue($('range-' + ch), s.range_mv[i]);
      setValue($('coupling-' + ch), s.dc[i] ? 'dc' : 'ac');
    }
    setValue($('trigger'), s.trigger);
    setValue($('edge'), s.edge);
    setValue($('level'), Number(s.level_v.toFixed(4)));
    setValue($('position'), s.position);
    setValue($('generator'), s.generator_hz < 0 ? '' : s.generator_hz);
    const run = $('run');
    run.textContent = s.running ? 'Stop' : 'Run';
    run.className = s.running ? 'running' : 'stopped';
    const u = live.onUnit;
    if (u && u.samples) {
      $('placement').textContent = 'timebase ' + u.timebase + ': ' + u.samples + ' samples at ' + si(u.interval_s, 's') +
        (u.covers_screen ? '' : ' (the memory holds less than the screen)');
      $('generator-note').textContent = u.generator_hz > 0 ? 'reached ' + u.generator_hz + ' Hz' : u.generator_hz === 0 ? 'off' : 'left as the unit has it';
    }
  }

  const on = (id, event, f) => $(id).addEventListener(event, f);
  on('controls', 'submit', (e) => e.preventDefault());
  on('tdiv', 'change', (e) => send({ time_per_div_s: Number(e.target.value) }));
  on('mode', 'change', (e) => send({ mode: e.target.value, running: true }));
  on('oversample', 'change', (e) => send({ oversample: Number(e.target.value) }));
  on('run', 'click', () => send({ running: !(live.settings && live.settings.running) }));
  on('single', 'click', () => send({ mode: 'single', running: true }));
  for (const [i, ch] of [[0, 'a'], [1, 'b']]) {
    on('range-' + ch, 'change', (e) => {
      const r = live.settings.range_mv.slice();
      r[i] = Number(e.target.value);
      send({ range_mv: r });
    });
    on('coupling-' + ch, 'change', (e) => {
      const dc = live.settings.dc.slice();
      dc[i] = e.target.value === 'dc';
      send({ dc: dc });
    });
    on('enable-' + ch, 'change', () => {
      const a = $('enable-a').checked, b = $('enable-b').checked;
      if (!a && !b) { $('enable-' + ch).checked = true; return; }  // one channel at least
      send({ channels: a && b ? 'ab' : a ? 'a' : 'b' });
    });
  }
  on('trigger', 'change', (e) => send({ trigger: e.target.value }));
  on('edge', 'change', (e) => send({ edge: e.target.value }));
  on('level', 'change', (e) => { if (e.target.value !== '') send({ level_v: Number(e.target.value) }); });
  on('position', 'change', (e) => { if (e.target.value !== '') send({ position: Math.round(Number(e.target.value)) }); });
  on('generator', 'change', (e) => send({ generator_hz: e.target.value === '' ? 0 : Math.round(Number(e.target.value)) }));
  on('cursors', 'change', scheduleDraw);
  on('cursor-channel', 'change', scheduleDraw);
  on('export-png', 'click', (e) => {
    e.preventDefault();
    canvas.toBlob((blob) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = 'velk-live-' + (live.frame ? live.frame.header.seq : 0) + '.png';
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    }, 'image/png');
  });

  // ---- dragging on the screen: the trigger level and position, cursors ---

  function canvasPoint(e) {
    const r = canvas.getBoundingClientRect();
    return { x: (e.clientX - r.left) * canvas.width / r.width, y: (e.clientY - r.top) * canvas.height / r.height };
  }

  canvas.addEventListener('pointerdown', (e) => {
    const p = canvasPoint(e);
    const s = live.settings;
    if (!s) return;
    const lm = live.levelMarker, tm = live.timeMarker;
    if (live.driver && s.trigger !== 'none' && lm && Math.abs(p.y - lm.y) < 10 && Math.abs(p.x - lm.x) < 24) drag = { kind: 'level' };
    else if (live.driver && s.trigger !== 'none' && tm && Math.abs(p.x - tm.x) < 12 && p.y < TOP + 4) drag = { kind: 'position' };
    else if ($('cursors').checked) {
      const dx = (p.x - LEFT - W / 2) / DIV, dy = (TOP + H / 2 - p.y) / DIV;
      const nearest = (list, d) => (Math.abs(list[0] - d) <= Math.abs(list[1] - d) ? 0 : 1);
      const ti = nearest(live.cursors.t, dx), vi = nearest(live.cursors.v, dy);
      if (Math.abs(live.cursors.t[ti] - dx) * DIV < 10) drag = { kind: 't', i: ti };
      else if (Math.abs(live.cursors.v[vi] - dy) * DIV < 10) drag = { kind: 'v', i: vi };
    }
    if (drag) canvas.setPointerCapture(e.pointerId);
  });

  canvas.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const p = canvasPoint(e);
    const s = live.settings;
    if (drag.kind === 'level') {
      const ch = s.trigger === 'b' ? 1 : 0;
      const y = Math.max(TOP, Math.min(TOP + H, p.y));
      drag.value = Number(((TOP + H / 2 - y) / (H / 2) * channelScale(ch) * DIV_Y / 2).toPrecision(3));
      s.level_v = drag.value;
      $('level').value = drag.value;
    } else if (drag.kind === 'position') {
      const x = Math.max(LEFT, Math.min(LEFT + W, p.x));
      drag.value = -Math.round((x - LEFT) / W * 100);
      s.position = drag.value;
      $('position').value = drag.value;
    } else if (drag.kind === 't') {
      live.cursors.t[drag.i] = Math.max(-5, Math.min(5, (p.x - LEFT - W / 2) / DIV));
    } else {
      live.cursors.v[drag.i] = Math.max(-4, Math.min(4, (TOP + H / 2 - p.y) / DIV));
    }
    scheduleDraw();
  });

  canvas.addEventListener('pointerup', () => {
    if (!drag) return;
    // The value dragged to: a state message that came meanwhile has
    // replaced the settings the drag began with.
    if (drag.kind === 'level' && drag.value !== undefined) send({ level_v: drag.value });
    if (drag.kind === 'position' && drag.value !== undefined) send({ position: drag.value });
    drag = null;
  });

  forgetToken();
  draw();
  connect();
})();
