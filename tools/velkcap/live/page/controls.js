// velkcap live: the side panel, the readouts, dragging on the screen, the
// keyboard and the settings in the page's address. Unit settings go to the
// server (the page that drives them); the page's own (view, math,
// persistence, spectrum, statistics, theme) stay here.
'use strict';

(function (L) {
  const $ = L.$;

  function fillSelect(select, items) {
    select.innerHTML = '';
    for (const [value, label] of items) {
      const o = document.createElement('option');
      o.value = value;
      o.textContent = label;
      select.appendChild(o);
    }
  }

  fillSelect($('tdiv'), L.steps125(100e-9, 0.5).map((t) => [String(t), L.si(t, 's') + '/div']));
  fillSelect($('oversample'), Array.from({ length: 16 }, (_, i) => [String(i + 1), String(i + 1)]));

  function setValue(el, value) {
    if (document.activeElement === el) return;  // leave what the user is typing
    if (el.type === 'checkbox') el.checked = value; else el.value = String(value);
  }

  // An option for a value the list lacks (a time per division from the
  // command line, say), so that the select shows what is in force.
  function ensureOption(select, value, label) {
    if (![...select.options].some((o) => Number(o.value) === value)) {
      const o = document.createElement('option');
      o.value = String(value);
      o.textContent = label;
      select.appendChild(o);
    }
    return [...select.options].find((o) => Number(o.value) === value).value;
  }

  L.showSettings = function () {
    const s = L.settings;
    if (!s) return;
    if (L.unit && L.unit.volts_per_div && !L.showSettings.scales) {
      for (const ch of ['a', 'b']) fillSelect($('vdiv-' + ch), L.unit.volts_per_div.map((v) => [String(v), L.si(v, 'V') + '/div']));
      L.showSettings.scales = true;
    }
    setValue($('tdiv'), ensureOption($('tdiv'), s.time_per_div_s, L.si(s.time_per_div_s, 's') + '/div'));
    setValue($('mode'), s.mode);
    setValue($('oversample'), s.oversample);
    setValue($('enable-a'), s.channels !== 'b');
    setValue($('enable-b'), s.channels !== 'a');
    for (const [i, ch] of [[0, 'a'], [1, 'b']]) {
      setValue($('vdiv-' + ch), ensureOption($('vdiv-' + ch), s.volts_per_div[i], L.si(s.volts_per_div[i], 'V') + '/div'));
      setValue($('offset-' + ch), Number(s.offset_div[i].toFixed(2)));
      setValue($('invert-' + ch), s.invert[i]);
      setValue($('coupling-' + ch), s.dc[i] ? 'dc' : 'ac');
      $('range-note-' + ch).textContent = 'range \u00b1' + L.si(s.range_mv[i] / 1000, 'V');
    }
    setValue($('trigger'), s.trigger);
    setValue($('edge'), s.edge);
    setValue($('level'), Number(s.level_v.toFixed(4)));
    setValue($('position'), s.position);
    const run = $('run');
    run.textContent = s.running ? 'Stop' : 'Run';
    run.className = s.running ? 'running' : 'stopped';
    const u = L.onUnit;
    if (u && u.samples) {
      $('placement').textContent = 'timebase ' + u.timebase + ': ' + u.samples + ' samples at ' + L.si(u.interval_s, 's') +
        (u.covers_screen ? '' : ' (the memory holds less than the screen)');
    }
    // The unit's generator has no off: it runs at what it was last given.
    const running = u && u.generator_running_hz;
    setValue($('generator'), running ? running : '');
    $('generator-note').textContent = running
      ? 'the unit\u2019s generator runs at ' + L.si(running, 'Hz') + ' (it has no off; it keeps the last frequency)'
      : 'as the unit has it: not set since the server started (the unit has no off)';
    L.writeAddress();
  };

  // ---- readouts and statistics ---------------------------------------------

  function frequencyText(r) {
    // Only a flat trace has no frequency to speak of: a slower one has
    // less than a period on the screen, an irregular one no period.
    return r.periodicity === 'slow' ? '< ' + L.si(r.frequency_below_hz, 'Hz')
      : r.periodicity === 'irregular' ? 'irregular' : L.si(r.frequency_hz, 'Hz');
  }

  function fillRow(row, cells, wide) {
    if (row.children.length !== cells.length) row.innerHTML = cells.map(() => '<td></td>').join('');
    cells.forEach((t, i) => {
      row.children[i].textContent = t;
      row.children[i].className = wide.includes(i) ? 'wide' : '';
    });
  }

  const statValue = (key, unit, v) => key === 'duty_cycle' ? (100 * v).toFixed(1) + ' %' : L.si(v, unit);

  L.readouts = function () {
    const f = L.shown();
    if (!f) return;
    for (let ch = 0; ch < 2; ch++) {
      const row = $('readout-' + 'AB'[ch]);
      const c = f.header.channels[ch];
      if (!c.present) { row.innerHTML = ''; continue; }
      const r = c.readouts;
      fillRow(row, ['AB'[ch] + (c.overflow ? ' \u26a0' : ''), frequencyText(r), L.si(r.period_s, 's'),
        L.si(r.vpp_v, 'V'), L.si(r.mean_v, 'V'), L.si(r.rms_v, 'V'), L.si(r.min_v, 'V'), L.si(r.max_v, 'V'),
        r.duty_cycle === null ? '\u2014' : (100 * r.duty_cycle).toFixed(1) + ' %'], [6, 7]);
    }
    const m = L.view.mode === 'yt' ? L.mathTrace(f, L.view.math) : null;
    const mrow = $('readout-M');
    if (m) {
      const r = L.mathReadouts(m);
      const u = L.view.math === 'mul' ? 'V\u00b2' : 'V';
      L.mathLast = r;
      fillRow(mrow, [{ add: 'A+B', sub: 'A\u2212B', mul: 'A\u00d7B' }[L.view.math], '', '', L.si(r.vpp_v, u), L.si(r.mean_v, u),
        L.si(r.rms_v, u), L.si(r.min_v, u), L.si(r.max_v, u), ''], [6, 7]);
    } else {
      mrow.innerHTML = '';
      L.mathLast = null;
    }
    $('readouts').hidden = L.view.statistics;
    $('stats').hidden = !L.view.statistics;
    if (!L.view.statistics) return;
    const body = $('stats').tBodies[0];
    const rows = [];
    for (let ch = 0; ch < 2; ch++) {
      for (const [key, name, unit] of L.STAT_KEYS) {
        const s = L.stats.ch[ch][key];
        if (!s || !f.header.channels[ch].present) continue;
        const sd = s.n > 1 ? Math.sqrt(s.m2 / (s.n - 1)) : 0;
        rows.push([ch, ['AB'[ch] + ' ' + name, statValue(key, unit, s.last), statValue(key, unit, s.min), statValue(key, unit, s.mean),
          statValue(key, unit, s.max), statValue(key, unit, sd), String(s.n)]]);
      }
    }
    while (body.rows.length > rows.length) body.deleteRow(-1);
    rows.forEach(([ch, cells], i) => {
      const row = body.rows[i] || body.insertRow();
      row.className = ch ? 'ch-b' : 'ch-a';
      fillRow(row, cells, []);
    });
  };

  // ---- the panel's controls ---------------------------------------------------

  const on = (id, event, f) => $(id).addEventListener(event, f);
  const send = (patch) => L.send(patch);
  on('controls', 'submit', (e) => e.preventDefault());
  on('tdiv', 'change', (e) => send({ time_per_div_s: Number(e.target.value) }));
  on('mode', 'change', (e) => send({ mode: e.target.value, running: true }));
  on('oversample', 'change', (e) => send({ oversample: Number(e.target.value) }));
  L.runStop = () => send({ running: !(L.settings && L.settings.running) });
  L.single = () => send({ mode: 'single', running: true });
  on('run', 'click', L.runStop);
  on('single', 'click', L.single);
  const pairWith = (key, i, value) => {
    const pair = L.settings[key].slice();
    pair[i] = value;
    return { [key]: pair };
  };
  for (const [i, ch] of [[0, 'a'], [1, 'b']]) {
    on('vdiv-' + ch, 'change', (e) => send(pairWith('volts_per_div', i, Number(e.target.value))));
    on('offset-' + ch, 'change', (e) => {
      if (e.target.value === '') return;
      send(pairWith('offset_div', i, Math.max(-8, Math.min(8, Number(e.target.value)))));
    });
    on('invert-' + ch, 'change', (e) => send(pairWith('invert', i, e.target.checked)));
    on('coupling-' + ch, 'change', (e) => send(pairWith('dc', i, e.target.value === 'dc')));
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
  on('generator', 'change', (e) => {
    const hz = Math.round(Number(e.target.value));
    if (e.target.value !== '' && hz > 0) send({ generator_hz: hz });
  });

  // The page's own settings.
  function viewChanged() {
    L.layerAction = 'redo';
    L.readouts();
    L.writeAddress();
    L.scheduleDraw();
  }
  L.applyView = function () {
    const v = L.view;
    document.body.classList.toggle('light', v.theme === 'light');
    setValue($('view'), v.mode);
    setValue($('math'), v.math);
    setValue($('persistence'), v.persistence);
    setValue($('decay'), v.decay);
    setValue($('theme'), v.theme);
    setValue($('fft-a'), v.fft[0]);
    setValue($('fft-b'), v.fft[1]);
    setValue($('fft-window'), v.fftWindow);
    setValue($('fft-scale'), v.fftScale);
    setValue($('statistics'), v.statistics);
    setValue($('cursors'), L.cursors.on);
  };
  const viewControl = (id, apply) => on(id, 'change', (e) => { apply(e.target); L.applyView(); viewChanged(); });
  viewControl('view', (t) => { L.view.mode = t.value; L.zoom = { factor: 1, centre: null }; });
  viewControl('math', (t) => { L.view.math = t.value; });
  viewControl('persistence', (t) => { L.view.persistence = t.value; });
  viewControl('decay', (t) => { L.view.decay = Math.max(0.1, Number(t.value) || 1); });
  viewControl('theme', (t) => { L.view.theme = t.value; });
  viewControl('fft-a', (t) => { L.view.fft[0] = t.checked; });
  viewControl('fft-b', (t) => { L.view.fft[1] = t.checked; });
  viewControl('fft-window', (t) => { L.view.fftWindow = t.value; });
  viewControl('fft-scale', (t) => { L.view.fftScale = t.value; });
  viewControl('statistics', (t) => { L.view.statistics = t.checked; });
  viewControl('cursors', (t) => { L.cursors.on = t.checked; });
  viewControl('cursor-channel', (t) => { L.cursors.channel = Number(t.value); });
  on('stats-reset', 'click', () => { L.resetStats(); L.readouts(); });

  // History, zoom and references.
  function historyNote() {
    const n = L.history.length;
    const i = L.viewing ? L.history.indexOf(L.viewing) : -1;
    $('hist-note').textContent = L.viewing
      ? 'frame ' + L.viewing.header.seq + ': ' + (n - 1 - i) + ' of ' + n + ' back'
      : 'live: the last ' + n + ' frames kept';
  }
  L.historyNote = historyNote;
  const stepped = () => { historyNote(); L.readouts(); viewChanged(); };
  on('hist-back', 'click', () => { L.step(-1); stepped(); });
  on('hist-fwd', 'click', () => { L.step(1); stepped(); });
  on('hist-live', 'click', () => { L.viewing = null; stepped(); });

  // Zoom and pan act on a frame that stands still: stopped, or one of
  // the history's.
  const still = () => L.viewing || (L.settings && !L.settings.running) || L.view.mode === 'fft';
  function zoomBy(factor, atT) {
    if (!still()) { $('zoom-note').textContent = 'stop (or step into the history) to zoom'; return; }
    const g = L.geometry();
    const centre = atT === undefined ? g.left + 5 * g.tdiv : atT;
    L.zoom.factor = Math.max(1, Math.min(1000, L.zoom.factor * factor));
    // The time under the pointer stays where it is.
    L.zoom.centre = L.zoom.factor === 1 ? null : centre + (g.left + 5 * g.tdiv - centre) * (g.tdiv / (g.tdiv * factor));
    $('zoom-note').textContent = L.zoom.factor === 1 ? 'a stopped frame: wheel zooms, drag pans' : 'zoom \u00d7' + Number(L.zoom.factor.toPrecision(3));
    viewChanged();
  }
  L.zoomBy = zoomBy;
  on('zoom-in', 'click', () => zoomBy(2));
  on('zoom-out', 'click', () => zoomBy(0.5));
  on('zoom-reset', 'click', () => { L.zoom = { factor: 1, centre: null }; $('zoom-note').textContent = 'a stopped frame: wheel zooms, drag pans'; viewChanged(); });
  L.canvas.addEventListener('wheel', (e) => {
    if (!still() || L.view.mode === 'xy') return;
    e.preventDefault();
    const g = L.geometry();
    const p = L.canvasPoint(e);
    zoomBy(e.deltaY < 0 ? 1.25 : 0.8, g.left + (p.x - g.x0) / g.dx * g.tdiv);
  }, { passive: false });
  on('ref-save', 'click', () => {
    L.saveReference();
    $('ref-note').textContent = L.references.map((r) => r.name).join(', ');
    viewChanged();
  });
  on('ref-clear', 'click', () => { L.references = []; $('ref-note').textContent = ''; viewChanged(); });

  on('export-png', 'click', (e) => {
    e.preventDefault();
    L.snapshot().toBlob((blob) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = 'velk-live-' + (L.frame ? L.frame.header.seq : 0) + '.png';
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    }, 'image/png');
  });

  // ---- dragging on the screen: the trigger level and position, cursors, pan ---

  let drag = null;
  const canvas = L.canvas;
  canvas.addEventListener('pointerdown', (e) => {
    const p = L.canvasPoint(e);
    const s = L.settings;
    const g = L.geometry();
    if (!s) return;
    const lm = L.levelMarker, tm = L.timeMarker;
    if (L.driver && lm && Math.abs(p.y - lm.y) < 10 && Math.abs(p.x - lm.x) < 24) drag = { kind: 'level' };
    else if (L.driver && tm && Math.abs(p.x - tm.x) < 12 && p.y < g.y0 + 4) drag = { kind: 'position' };
    else if (L.cursors.on) {
      const dx = (p.x - g.x0 - g.w / 2) / g.dx, dy = (g.y0 + g.h / 2 - p.y) / g.dy;
      const nearest = (list, d) => (Math.abs(list[0] - d) <= Math.abs(list[1] - d) ? 0 : 1);
      const ti = nearest(L.cursors.t, dx), vi = nearest(L.cursors.v, dy);
      if (Math.abs(L.cursors.t[ti] - dx) * g.dx < 10) drag = { kind: 't', i: ti };
      else if (Math.abs(L.cursors.v[vi] - dy) * g.dy < 10) drag = { kind: 'v', i: vi };
    }
    if (!drag && still() && L.view.mode === 'yt' && L.zoom.factor > 1) drag = { kind: 'pan', x: p.x, centre: g.left + 5 * g.tdiv };
    if (drag) canvas.setPointerCapture(e.pointerId);
  });

  canvas.addEventListener('pointermove', (e) => {
    if (!drag) return;
    const p = L.canvasPoint(e);
    const s = L.settings;
    const g = L.geometry();
    if (drag.kind === 'level') {
      const ch = s.trigger === 'b' ? 1 : 0;
      const cv = L.channelView(ch);
      const y = Math.max(g.y0, Math.min(g.y0 + g.h, p.y));
      // In twentieths of a division: a level a person can read back.
      const step = cv.vdiv / 20;
      drag.value = Number((Math.round(cv.sign * ((g.y0 + g.h / 2 - y) / g.dy - cv.offset) * cv.vdiv / step) * step).toPrecision(3));
      s.level_v = drag.value;
      $('level').value = drag.value;
    } else if (drag.kind === 'position') {
      const x = Math.max(g.x0, Math.min(g.x0 + g.w, p.x));
      drag.value = -Math.round((x - g.x0) / g.w * 100);
      s.position = drag.value;
      $('position').value = drag.value;
    } else if (drag.kind === 't') {
      L.cursors.t[drag.i] = Math.max(-5, Math.min(5, (p.x - g.x0 - g.w / 2) / g.dx));
    } else if (drag.kind === 'v') {
      L.cursors.v[drag.i] = Math.max(-4, Math.min(4, (g.y0 + g.h / 2 - p.y) / g.dy));
    } else if (drag.kind === 'pan') {
      L.zoom.centre = drag.centre - (p.x - drag.x) / g.dx * g.tdiv;
      L.layerAction = 'redo';
    }
    L.scheduleDraw();
  });

  canvas.addEventListener('pointerup', () => {
    if (!drag) return;
    // The value dragged to: a state message that came meanwhile has
    // replaced the settings the drag began with.
    if (drag.kind === 'level' && drag.value !== undefined) send({ level_v: drag.value });
    if (drag.kind === 'position' && drag.value !== undefined) send({ position: drag.value });
    drag = null;
  });

  // ---- the keyboard ---------------------------------------------------------

  document.addEventListener('keydown', (e) => {
    const t = e.target;
    if (e.ctrlKey || e.altKey || e.metaKey || !L.settings) return;
    if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA')) return;
    const s = L.settings;
    if (e.key === ' ') L.runStop();
    else if (e.key === 's' || e.key === 'S') L.single();
    else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      const options = [...$('tdiv').options].map((o) => Number(o.value)).sort((a, b) => a - b);
      let i = options.findIndex((v) => Math.abs(v - s.time_per_div_s) <= v * 1e-6);
      if (i < 0) i = options.findIndex((v) => v > s.time_per_div_s);
      i = Math.max(0, Math.min(options.length - 1, i + (e.key === 'ArrowRight' ? 1 : -1)));
      send({ time_per_div_s: options[i] });
    } else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') {
      const cv = L.channelView(s.trigger === 'b' ? 1 : 0);
      const step = cv.vdiv / 10 * (e.key === 'ArrowUp' ? 1 : -1) * cv.sign;
      send({ level_v: Number((s.level_v + step).toPrecision(4)) });
    } else return;
    e.preventDefault();
  });

  // ---- settings in the address ------------------------------------------------

  // The unit's settings and the page's own, in the address's fragment: a
  // bookmark reopens the same screen. (The fragment never reaches the
  // server, and the token is not in it.)
  const UNIT_KEYS = ['channels', 'volts_per_div', 'offset_div', 'invert', 'dc', 'time_per_div_s', 'trigger', 'edge',
    'level_v', 'position', 'mode', 'oversample'];
  L.writeAddress = function () {
    if (!L.settings || L.readingAddress) return;
    const q = new URLSearchParams();
    for (const k of UNIT_KEYS) q.set(k, JSON.stringify(L.settings[k]));
    const v = L.view;
    q.set('view', v.mode); q.set('math', v.math); q.set('persistence', v.persistence); q.set('decay', String(v.decay));
    q.set('theme', v.theme); q.set('fft', (v.fft[0] ? 'a' : '') + (v.fft[1] ? 'b' : '')); q.set('window', v.fftWindow);
    q.set('scale', v.fftScale); q.set('stats', v.statistics ? '1' : '0');
    const hash = '#' + q.toString();
    if (hash !== location.hash) history.replaceState(null, '', location.pathname + location.search + hash);
  };

  // What the address asks for: the page's own settings at once, the unit's
  // once this page drives them (returned as a patch).
  L.readAddress = function () {
    const q = new URLSearchParams(location.hash.slice(1));
    const v = L.view;
    const pick = (key, allowed, apply) => { const x = q.get(key); if (x !== null && allowed.includes(x)) apply(x); };
    pick('view', ['yt', 'xy', 'fft'], (x) => { v.mode = x; });
    pick('math', ['off', 'add', 'sub', 'mul'], (x) => { v.math = x; });
    pick('persistence', ['off', 'variable', 'infinite'], (x) => { v.persistence = x; });
    pick('theme', ['dark', 'light'], (x) => { v.theme = x; });
    pick('window', ['rect', 'hann', 'flattop'], (x) => { v.fftWindow = x; });
    pick('scale', ['dbv', 'linear'], (x) => { v.fftScale = x; });
    if (q.has('fft')) v.fft = [q.get('fft').includes('a'), q.get('fft').includes('b')];
    if (q.has('stats')) v.statistics = q.get('stats') === '1';
    if (q.has('decay') && Number(q.get('decay')) > 0) v.decay = Number(q.get('decay'));
    const patch = {};
    for (const k of UNIT_KEYS) {
      if (!q.has(k)) continue;
      try { patch[k] = JSON.parse(q.get(k)); } catch (err) { /* a hand-edited address: that key is left out */ }
    }
    return Object.keys(patch).length ? patch : null;
  };
})(window.velkLive);
