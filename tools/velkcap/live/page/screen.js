// velkcap live: the screen, the size of the space the side panel leaves,
// drawn at device pixels, with ten by eight divisions and room around them
// for the scales. Three canvases lie one over the other, and the browser
// puts them together: the graticule (drawn again only when the window or
// the theme changes), the traces (where persistence keeps or fades earlier
// frames) and, on top, the markers, cursors and labels drawn anew each
// time. No canvas is copied into another for a frame: in software such a
// copy costs more than all the drawing.
'use strict';

(function (L) {
  const FONT = '"DejaVu Sans", Helvetica, Arial, sans-serif';
  const DIV_X = 10, DIV_Y = 8;
  // Room for the scales: volts left (A) and right (B), the heading and
  // trigger marker above, times and the scale line below.
  const MARGIN = { left: 66, right: 66, top: 44, bottom: 58 };

  const canvas = L.$('scope');
  const ctx = canvas.getContext('2d');
  const layer = L.$('trace-layer');
  const lctx = layer.getContext('2d');
  const gridCanvas = L.$('grid-layer');
  L.layerAction = 'redo';   // what the trace layer needs: 'add' a new frame, 'redo' it all, or null
  L.zoom = { factor: 1, centre: null };  // of the time axis; centre: the time at the middle, null for the frame's own

  let size = { w: 0, h: 0, dpr: 1 };
  let box = { left: 0, top: 0, w: 0, h: 0, dx: 0, dy: 0 };  // the graticule, in CSS pixels

  function colours() {
    const css = getComputedStyle(document.body);
    const v = (name) => css.getPropertyValue(name).trim();
    const light = document.body.classList.contains('light');
    return {
      bg: v('--bg'), text: v('--text'), dim: v('--dim'), strong: v('--strong'), warn: v('--warn'),
      ch: [v('--a'), v('--b')], math: v('--m'), alarm: light ? '#c00000' : '#ff5050',
      grid: light ? '#d5dad5' : '#39413b', axis: light ? '#8a968c' : '#5d6b61',
      ref: light ? ['#8a8a8a', '#6a6a9a'] : ['#a0a0a0', '#9aa0d0'],
    };
  }
  let C = null;

  // The canvas follows its box: CSS pixels for layout, device pixels for
  // the bitmap, so that lines and text stay sharp on HiDPI screens.
  function resize() {
    const holder = L.$('canvas-box').getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(200, Math.floor(holder.width)), h = Math.max(150, Math.floor(holder.height));
    if (w === size.w && h === size.h && dpr === size.dpr) return false;
    size = { w: w, h: h, dpr: dpr };
    for (const c of [canvas, layer, gridCanvas]) {
      c.width = Math.round(w * dpr);
      c.height = Math.round(h * dpr);
      c.style.width = w + 'px';
      c.style.height = h + 'px';
    }
    // Divisions as wide as the room allows, up to half as wide again as
    // they are high: a wide window gets a wide screen, not empty sides.
    const dy = Math.max(12, Math.floor((h - MARGIN.top - MARGIN.bottom) / DIV_Y));
    const dx = Math.max(12, Math.floor(Math.min((w - MARGIN.left - MARGIN.right) / DIV_X, dy * 1.5)));
    const dyFit = Math.min(dy, Math.floor(dx * 1.25));
    const left = Math.round((w - dx * DIV_X) / 2);
    const top = MARGIN.top + Math.max(0, Math.round((h - MARGIN.top - MARGIN.bottom - dyFit * DIV_Y) / 2));
    box = { left: left, top: top, w: dx * DIV_X, h: dyFit * DIV_Y, dx: dx, dy: dyFit };
    L.layerAction = 'redo';
    return true;
  }
  new ResizeObserver(() => { if (resize()) L.scheduleDraw(); }).observe(L.$('canvas-box'));

  // ---- geometry -------------------------------------------------------------

  // The time axis: the trigger sits at its position, so that the labels
  // fall on whole divisions from it; zoomed, about the time at the centre.
  L.geometry = function () {
    const f = L.shown(), s = L.settings;
    let tdiv = f ? f.header.time_per_div_s : s ? s.time_per_div_s : 1e-3;
    let left = 0;
    if (f && f.header.trigger) left = f.header.trigger.position / 100 * DIV_X * tdiv;
    else if (!f && s && s.trigger !== 'none') left = s.position / 100 * DIV_X * tdiv;
    if (L.zoom.factor !== 1 || L.zoom.centre !== null) {
      const centre = L.zoom.centre === null ? left + DIV_X / 2 * tdiv : L.zoom.centre;
      tdiv /= L.zoom.factor;
      left = centre - DIV_X / 2 * tdiv;
    }
    return { tdiv: tdiv, left: left, x0: box.left, y0: box.top, w: box.w, h: box.h, dx: box.dx, dy: box.dy };
  };

  // Per channel: volts per division, where zero sits, the sign drawn.
  L.channelView = function (ch) {
    const f = L.shown(), s = L.settings;
    if (f) {
      const c = f.header.channels[ch];
      return { vdiv: c.volts_per_div, offset: c.offset_div || 0, sign: c.invert ? -1 : 1 };
    }
    if (s) return { vdiv: s.volts_per_div[ch], offset: s.offset_div[ch], sign: s.invert[ch] ? -1 : 1 };
    return { vdiv: 1, offset: 0, sign: 1 };
  };

  const xOf = (t, g) => g.x0 + (t - g.left) / (DIV_X * g.tdiv) * g.w;
  const yOf = (v, cv, g) => g.y0 + g.h / 2 - (cv.sign * v / cv.vdiv + cv.offset) * g.dy;
  L.xOf = xOf;
  L.yOf = yOf;

  function text(c, s, x, y, colour, align, px, weight) {
    c.fillStyle = colour;
    c.font = (weight || 'normal') + ' ' + px + 'px ' + FONT;
    c.textAlign = align || 'left';
    c.fillText(s, x, y);
  }

  // Text cut to `width` pixels, with an ellipsis.
  function fit(c, s, width, px) {
    c.font = 'normal ' + px + 'px ' + FONT;
    if (c.measureText(s).width <= width) return s;
    while (s.length > 1 && c.measureText(s + '\u2026').width > width) s = s.slice(0, -1);
    return s + '\u2026';
  }

  // The graticule changes only with the window and the theme.
  let gridKey = '';
  function grid(g) {
    const key = [size.w, size.h, size.dpr, g.x0, g.y0, g.w, g.h, C.bg, C.grid].join(',');
    if (key === gridKey) return;
    gridKey = key;
    const gc = gridCanvas.getContext('2d');
    gc.setTransform(size.dpr, 0, 0, size.dpr, 0, 0);
    drawGrid(gc, g);
  }

  function drawGrid(ctx, g) {
    ctx.fillStyle = C.bg;
    ctx.fillRect(0, 0, size.w, size.h);
    ctx.lineWidth = 1;
    ctx.strokeStyle = C.grid;
    ctx.setLineDash([1, 3]);
    ctx.beginPath();
    for (let i = 1; i < DIV_X; i++) if (i !== DIV_X / 2) { ctx.moveTo(g.x0 + i * g.dx + 0.5, g.y0); ctx.lineTo(g.x0 + i * g.dx + 0.5, g.y0 + g.h); }
    for (let i = 1; i < DIV_Y; i++) if (i !== DIV_Y / 2) { ctx.moveTo(g.x0, g.y0 + i * g.dy + 0.5); ctx.lineTo(g.x0 + g.w, g.y0 + i * g.dy + 0.5); }
    ctx.stroke();
    ctx.setLineDash([]);
    ctx.strokeStyle = C.axis;
    ctx.strokeRect(g.x0 + 0.5, g.y0 + 0.5, g.w, g.h);
    const cx = g.x0 + g.w / 2, cy = g.y0 + g.h / 2;
    ctx.beginPath();
    ctx.moveTo(cx + 0.5, g.y0); ctx.lineTo(cx + 0.5, g.y0 + g.h);
    ctx.moveTo(g.x0, cy + 0.5); ctx.lineTo(g.x0 + g.w, cy + 0.5);
    for (let i = 1; i < DIV_X * 5; i++) {
      const x = g.x0 + i * g.dx / 5 + 0.5, h = i % 5 === 0 ? 6 : 3.5;
      ctx.moveTo(x, cy - h); ctx.lineTo(x, cy + h);
    }
    for (let i = 1; i < DIV_Y * 5; i++) {
      const y = g.y0 + i * g.dy / 5 + 0.5, w = i % 5 === 0 ? 6 : 3.5;
      ctx.moveTo(cx - w, y); ctx.lineTo(cx + w, y);
    }
    ctx.stroke();
  }

  // A trace of `volts` into `c`, clipped to the graticule. More samples
  // than twice the columns are drawn as each column's low and high, so
  // that the envelope shows.
  function traceInto(c, volts, t0, dt, cv, colour, g, width) {
    if (!volts || !volts.length) return;
    c.save();
    c.beginPath();
    c.rect(g.x0, g.y0, g.w, g.h);
    c.clip();
    c.strokeStyle = colour;
    c.lineWidth = width || 1.6;
    c.lineJoin = 'round';
    c.beginPath();
    const n = volts.length;
    const x0 = xOf(t0, g), xPerSample = xOf(t0 + dt, g) - x0;
    // Only the samples on the screen (and one either side).
    const first = Math.max(0, Math.floor((g.x0 - x0) / xPerSample) - 1);
    const last = Math.min(n - 1, Math.ceil((g.x0 + g.w - x0) / xPerSample) + 1);
    if (xPerSample >= 0.5) {
      for (let i = first; i <= last; i++) {
        const x = x0 + i * xPerSample, y = yOf(volts[i], cv, g);
        if (i === first) c.moveTo(x, y); else c.lineTo(x, y);
      }
    } else {
      let column = null, lo = 0, hi = 0, started = false;
      const flush = () => {
        if (column === null) return;
        const x = column + 0.5;
        const y1 = yOf(lo, cv, g), y2 = yOf(hi, cv, g);
        if (!started) { c.moveTo(x, y1); started = true; } else c.lineTo(x, y1);
        c.lineTo(x, y2);
      };
      for (let i = first; i <= last; i++) {
        const col = Math.floor(x0 + i * xPerSample);
        if (col !== column) { flush(); column = col; lo = hi = volts[i]; }
        else { if (volts[i] < lo) lo = volts[i]; if (volts[i] > hi) hi = volts[i]; }
      }
      flush();
    }
    c.stroke();
    c.restore();
  }

  function xyInto(c, f, g) {
    const a = L.volts(f, 0), b = L.volts(f, 1);
    if (!a || !b) return;
    const va = L.channelView(0), vb = L.channelView(1);
    const cx = g.x0 + g.w / 2, cy = g.y0 + g.h / 2;
    c.save();
    c.beginPath(); c.rect(g.x0, g.y0, g.w, g.h); c.clip();
    c.strokeStyle = C.ch[0];
    c.lineWidth = 1.4;
    c.beginPath();
    const n = Math.min(a.length, b.length);
    for (let i = 0; i < n; i++) {
      const x = cx + (va.sign * a[i] / va.vdiv + va.offset) * g.dx;
      const y = cy - (vb.sign * b[i] / vb.vdiv + vb.offset) * g.dy;
      if (i === 0) c.moveTo(x, y); else c.lineTo(x, y);
    }
    c.stroke();
    c.restore();
  }

  // The math channel's scale: A's volts per division for a sum or a
  // difference, their product (V²) for a product.
  L.mathView = function () {
    const a = L.channelView(0), b = L.channelView(1);
    return { vdiv: L.view.math === 'mul' ? a.vdiv * b.vdiv : a.vdiv, offset: 0, sign: 1 };
  };

  // The new frame (or the whole frame again) into the trace layer.
  function traces(g) {
    const f = L.shown();
    const p = L.view.persistence;
    lctx.setTransform(1, 0, 0, 1, 0, 0);
    if (L.layerAction === 'redo' || p === 'off') {
      lctx.clearRect(0, 0, layer.width, layer.height);
    } else if (p === 'variable' && L.layerAction === 'add') {
      // Each frame fades what came before by the share of the decay time
      // since the last.
      const now = performance.now();
      const dt = L.lastLayerAt ? (now - L.lastLayerAt) / 1000 : 0.016;
      const alpha = 1 - Math.exp(-dt / Math.max(0.05, L.view.decay));
      lctx.globalCompositeOperation = 'destination-out';
      lctx.fillStyle = 'rgba(0,0,0,' + alpha.toFixed(4) + ')';
      lctx.fillRect(0, 0, layer.width, layer.height);
      lctx.globalCompositeOperation = 'source-over';
    }
    L.lastLayerAt = performance.now();
    lctx.setTransform(size.dpr, 0, 0, size.dpr, 0, 0);
    if (!f || L.view.mode === 'fft') return;
    const h = f.header;
    if (L.view.mode === 'xy') { xyInto(lctx, f, g); return; }
    for (let ch = 0; ch < 2; ch++) traceInto(lctx, L.volts(f, ch), h.t0_s, h.interval_s, L.channelView(ch), C.ch[ch], g);
    const m = L.mathTrace(f, L.view.math);
    if (m) traceInto(lctx, m, h.t0_s, h.interval_s, L.mathView(), C.math, g);
  }

  function references(g) {
    if (L.view.mode !== 'yt') return;
    L.references.forEach((r, i) => {
      ctx.save();
      ctx.setLineDash([5, 3]);
      traceInto(ctx, r.volts, r.t0, r.dt, { vdiv: r.vdiv, offset: r.offset, sign: 1 }, C.ref[r.ch], g, 1.2);
      ctx.restore();
      text(ctx, r.name + ' (frame ' + r.seq + ')', g.x0 + g.w - 6, g.y0 + 16 + 16 * i, C.ref[r.ch], 'right', 12);
    });
  }

  function triggerMarks(g) {
    const s = L.settings;
    L.levelMarker = null;
    L.timeMarker = null;
    if (!s || s.trigger === 'none' || L.view.mode !== 'yt') return;
    const xt = xOf(0, g);
    if (xt >= g.x0 - 0.5 && xt <= g.x0 + g.w + 0.5) {
      ctx.strokeStyle = C.warn;
      ctx.globalAlpha = 0.55;
      ctx.setLineDash([6, 4]);
      ctx.beginPath(); ctx.moveTo(xt, g.y0); ctx.lineTo(xt, g.y0 + g.h); ctx.stroke();
      ctx.setLineDash([]);
      ctx.globalAlpha = 1;
      ctx.fillStyle = C.warn;
      ctx.beginPath(); ctx.moveTo(xt - 8, g.y0 - 14); ctx.lineTo(xt + 8, g.y0 - 14); ctx.lineTo(xt, g.y0 - 1); ctx.closePath(); ctx.fill();
      text(ctx, 'T', xt, g.y0 - 16, C.warn, 'center', 12, 'bold');
      L.timeMarker = { x: xt, y: g.y0 - 8 };
    } else {
      const before = xt < g.x0;
      text(ctx, (before ? '\u25c0 T ' : 'T \u25b6 ') + L.si(Math.abs(before ? g.left : g.left + DIV_X * g.tdiv), 's') +
        (before ? ' before the screen' : ' after it'), before ? g.x0 + 6 : g.x0 + g.w - 6, g.y0 + 18, C.warn,
        before ? 'left' : 'right', 12, 'bold');
    }
    const ch = s.trigger === 'b' ? 1 : 0;
    const yl = Math.max(g.y0, Math.min(g.y0 + g.h, yOf(s.level_v, L.channelView(ch), g)));
    const left = ch === 0 || s.channels === 'b';
    const xe = left ? g.x0 + 13 : g.x0 + g.w - 13, dir = left ? -1 : 1;
    ctx.fillStyle = C.ch[ch];
    ctx.strokeStyle = C.warn;
    ctx.lineWidth = 1.5;
    ctx.beginPath(); ctx.moveTo(xe, yl); ctx.lineTo(xe + dir * 12, yl - 7); ctx.lineTo(xe + dir * 12, yl + 7); ctx.closePath();
    ctx.fill(); ctx.stroke();
    ctx.globalAlpha = 0.35;
    ctx.setLineDash([2, 6]);
    ctx.beginPath(); ctx.moveTo(g.x0, yl); ctx.lineTo(g.x0 + g.w, yl); ctx.stroke();
    ctx.setLineDash([]);
    ctx.globalAlpha = 1;
    L.levelMarker = { x: xe, y: yl, side: left ? 'left' : 'right' };
  }

  // Where each channel's zero sits: a small flag at the graticule's edge.
  function zeroMarks(g, on) {
    if (L.view.mode !== 'yt') return;
    for (let ch = 0; ch < 2; ch++) {
      if (!on[ch]) continue;
      const cv = L.channelView(ch);
      const y = yOf(0, cv, g);
      if (y < g.y0 || y > g.y0 + g.h) continue;
      const x = ch === 0 ? g.x0 : g.x0 + g.w;
      const d = ch === 0 ? 1 : -1;
      ctx.fillStyle = C.ch[ch];
      ctx.beginPath(); ctx.moveTo(x, y); ctx.lineTo(x + d * 9, y - 5); ctx.lineTo(x + d * 9, y + 5); ctx.closePath(); ctx.fill();
    }
  }

  function cursorLines(g) {
    const box2 = L.$('cursor-readout');
    if (!L.cursors.on || L.view.mode !== 'yt') { box2.hidden = true; return; }
    const ch = L.cursors.channel;
    const cv = L.channelView(ch);
    const cx = g.x0 + g.w / 2, cy = g.y0 + g.h / 2;
    ctx.save();
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 3]);
    ctx.strokeStyle = C.strong;
    ctx.beginPath();
    for (const d of L.cursors.t) { const x = cx + d * g.dx; ctx.moveTo(x, g.y0); ctx.lineTo(x, g.y0 + g.h); }
    ctx.stroke();
    ctx.strokeStyle = C.ch[ch];
    ctx.beginPath();
    for (const d of L.cursors.v) { const y = cy - d * g.dy; ctx.moveTo(g.x0, y); ctx.lineTo(g.x0 + g.w, y); }
    ctx.stroke();
    ctx.restore();
    const t = L.cursors.t.map((d) => g.left + (d + DIV_X / 2) * g.tdiv);
    const v = L.cursors.v.map((d) => cv.sign * (d - cv.offset) * cv.vdiv);
    const dt = t[1] - t[0];
    box2.hidden = false;
    box2.textContent = 't1 ' + L.si(t[0], 's') + '   t2 ' + L.si(t[1], 's') + '   \u0394t ' + L.si(dt, 's') +
      '   1/\u0394t ' + (dt ? L.si(1 / Math.abs(dt), 'Hz') : '\u2014') + '      ' + 'AB'[ch] + ': v1 ' + L.si(v[0], 'V') +
      '   v2 ' + L.si(v[1], 'V') + '   \u0394V ' + L.si(v[0] - v[1], 'V');
  }

  function heading(g, extra) {
    const s = L.settings, f = L.shown(), u = L.unit;
    text(ctx, 'velkcap live', 8, 20, C.strong, 'left', 15, 'bold');
    let title = u ? 'port ' + u.port + ' \u00b7 hardware version ' + u.hw_version + (u.variant ? ' (' + u.variant + ', ' + u.converter_bits + '-bit)' : '') : '';
    if (f) title += ' \u00b7 ' + f.header.samples + ' samples at ' + L.si(f.header.interval_s, 's');
    if (s && L.view.mode === 'yt') {
      title += s.trigger !== 'none' ? ' \u00b7 trigger ' + s.trigger.toUpperCase() + (s.edge === 'falling' ? ' \u2193 ' : ' \u2191 ') +
        L.si(s.level_v, 'V') + ', ' + s.mode : ' \u00b7 no trigger';
    }
    if (extra) title += ' \u00b7 ' + extra;
    ctx.font = 'bold 15px ' + FONT;
    const x = 8 + ctx.measureText('velkcap live').width + 14;
    text(ctx, fit(ctx, title, size.w - x - 8, 12.5), x, 20, C.dim, 'left', 12.5);
    if (f && f.header.state === 'auto' && L.view.mode === 'yt') text(ctx, 'AUTO: no trigger, free running', g.x0, g.y0 - 22, C.alarm, 'left', 12, 'bold');
    if (L.viewing) text(ctx, 'HISTORY: frame ' + L.viewing.header.seq, g.x0 + g.w, g.y0 - 22, C.warn, 'right', 12, 'bold');
  }

  // Scales: volts per division of each channel on its side, time below, a
  // line naming the scales so that a saved picture says what it shows.
  function labels(g, on) {
    const s = L.settings, f = L.shown();
    const few = g.dy < 34;  // every other division's label where they would crowd
    for (let ch = 0; ch < 2; ch++) {
      if (!on[ch]) continue;
      const cv = L.channelView(ch);
      const left = ch === 0 || !on[0];
      const x = left ? g.x0 - 8 : g.x0 + g.w + 8;
      for (let i = 0; i <= DIV_Y; i++) {
        if (few && i % 2) continue;
        const v = cv.sign * (DIV_Y / 2 - i - cv.offset) * cv.vdiv;
        text(ctx, Math.abs(v) < cv.vdiv / 100 ? '0 V' : L.si(v, 'V'), x, g.y0 + i * g.dy + 4.5, C.ch[ch], left ? 'right' : 'left', 12);
      }
    }
    const tWide = g.dx < 60;
    for (let i = 0; i <= DIV_X; i++) {
      if (tWide && i % 2) continue;
      const t = g.left + i * g.tdiv;
      text(ctx, Math.abs(t) < g.tdiv / 100 ? '0 s' : L.si(t, 's'), g.x0 + i * g.dx, g.y0 + g.h + 17, C.text, 'center', 12);
    }
    const y = g.y0 + g.h + 38;
    let x = g.x0;
    for (let ch = 0; ch < 2; ch++) {
      if (!on[ch] || !s) continue;
      const cv = L.channelView(ch);
      let line = 'AB'[ch] + ' ' + L.si(cv.vdiv, 'V') + '/div ' + (s.dc[ch] ? 'DC' : 'AC') + (cv.sign < 0 ? ' inverted' : '');
      if (f && f.header.channels[ch].overflow) line += ' OVERFLOW';
      text(ctx, line, x, y, f && f.header.channels[ch].overflow ? C.alarm : C.ch[ch], 'left', 12.5);
      x += ctx.measureText(line).width + 18;
    }
    if (L.view.math !== 'off' && L.view.mode === 'yt') {
      const names = { add: 'A+B', sub: 'A\u2212B', mul: 'A\u00d7B' };
      const m = L.mathView();
      const line = names[L.view.math] + ' ' + L.si(m.vdiv, L.view.math === 'mul' ? 'V\u00b2' : 'V') + '/div';
      text(ctx, line, x, y, C.math, 'left', 12.5);
    }
    text(ctx, L.si(g.tdiv, 's') + '/div' + (L.zoom.factor !== 1 ? ' (zoom \u00d7' + Number(L.zoom.factor.toPrecision(3)) + ')' : ''),
      g.x0 + g.w, y, C.text, 'right', 12.5);
  }

  // ---- the spectrum view ----------------------------------------------------

  const DB_TOP = 20, DB_PER_DIV = 20;
  function spectrumView(g) {
    const f = L.shown();
    L.fft = { peaks: [null, null] };
    if (!f) return;
    const linear = L.view.fftScale === 'linear';
    let fmax = 0;
    const spectra = [null, null];
    for (let ch = 0; ch < 2; ch++) {
      const v = L.volts(f, ch);
      if (!v || !L.view.fft[ch]) continue;
      spectra[ch] = L.spectrum(v, f.header.interval_s, L.view.fftWindow);
      fmax = Math.max(fmax, spectra[ch].fmax);
    }
    if (!fmax) return;
    const span = fmax / L.zoom.factor;
    ctx.save();
    ctx.beginPath(); ctx.rect(g.x0, g.y0, g.w, g.h); ctx.clip();
    let peakLine = 0;
    for (let ch = 0; ch < 2; ch++) {
      const sp = spectra[ch];
      if (!sp) continue;
      const vdiv = L.channelView(ch).vdiv;
      const yOfAmp = (a) => linear ? g.y0 + g.h - a / vdiv * g.dy
        : g.y0 + (DB_TOP - L.dbv(a)) / DB_PER_DIV * g.dy;
      ctx.strokeStyle = C.ch[ch];
      ctx.lineWidth = 1.3;
      ctx.beginPath();
      for (let k = 0; k < sp.amp.length; k++) {
        const x = g.x0 + k * sp.df / span * g.w;
        if (x > g.x0 + g.w + 1) break;
        const y = yOfAmp(sp.amp[k]);
        if (k === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y);
      }
      ctx.stroke();
      L.fft.peaks[ch] = { hz: sp.peakHz, v: sp.peakV, dbv: L.dbv(sp.peakV), df: sp.df };
      const xp = g.x0 + sp.peakHz / span * g.w;
      ctx.fillStyle = C.ch[ch];
      ctx.beginPath(); ctx.arc(xp, yOfAmp(sp.peakV), 3.5, 0, 2 * Math.PI); ctx.fill();
      peakLine++;
    }
    ctx.restore();
    // Scales: frequency below, level left (of A's volts per division when linear).
    for (let i = 0; i <= DIV_X; i += g.dx < 60 ? 2 : 1) {
      text(ctx, L.si(i * span / DIV_X, 'Hz'), g.x0 + i * g.dx, g.y0 + g.h + 17, C.text, 'center', 12);
    }
    const lch = spectra[0] ? 0 : 1;
    for (let i = 0; i <= DIV_Y; i += g.dy < 34 ? 2 : 1) {
      const label = linear ? L.si((DIV_Y - i) * L.channelView(lch).vdiv, 'V') : (DB_TOP - i * DB_PER_DIV) + ' dBV';
      text(ctx, label, g.x0 - 8, g.y0 + i * g.dy + 4.5, linear ? C.ch[lch] : C.text, 'right', 12);
    }
    let x = g.x0;
    const y = g.y0 + g.h + 38;
    for (let ch = 0; ch < 2; ch++) {
      const p = L.fft.peaks[ch];
      if (!p) continue;
      const line = 'AB'[ch] + ' peak ' + L.si(p.hz, 'Hz') + ' ' + (linear ? L.si(p.v, 'V') : p.dbv.toFixed(1) + ' dBV');
      text(ctx, line, x, y, C.ch[ch], 'left', 12.5);
      x += ctx.measureText(line).width + 18;
    }
    const windows = { rect: 'rectangular', hann: 'Hann', flattop: 'flat-top' };
    text(ctx, L.si(span / DIV_X, 'Hz') + '/div \u00b7 ' + windows[L.view.fftWindow] + ' window', g.x0 + g.w, y, C.text, 'right', 12.5);
  }

  function xyLabels(g) {
    const va = L.channelView(0), vb = L.channelView(1);
    const y = g.y0 + g.h + 38;
    text(ctx, 'XY: A ' + L.si(va.vdiv, 'V') + '/div across', g.x0, y, C.ch[0], 'left', 12.5);
    text(ctx, 'B ' + L.si(vb.vdiv, 'V') + '/div up', g.x0 + g.w, y, C.ch[1], 'right', 12.5);
  }

  // Colours follow the theme; reading them from the style sheet costs a
  // style pass, so only when the theme changes.
  let theme = null;
  L.draw = function () {
    resize();
    const now = document.body.className;
    if (!C || now !== theme) { C = colours(); theme = now; }
    const g = L.geometry();
    L.lastGeometry = g;
    grid(g);
    const s = L.settings;
    const f = L.shown();
    // The top canvas only when what it shows changed: a new frame alone
    // changes the traces, and a canvas left alone costs the browser nothing.
    const h = f ? f.header : null;
    const key = JSON.stringify([size, g, s, L.view, L.cursors, L.zoom, L.unit, L.references.length,
      L.viewing ? L.viewing.header.seq : 0, h && [h.state, h.samples, h.interval_s, h.channels.map((c) => c.overflow)],
      L.view.mode === 'fft' && h ? h.seq : 0]);
    if (L.layerAction) traces(g);
    L.layerAction = null;
    if (key === L.overlayKey) return;
    L.overlayKey = key;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(size.dpr, 0, 0, size.dpr, 0, 0);
    const on = s ? [s.channels !== 'b', s.channels !== 'a'] : [true, true];
    if (L.view.mode === 'fft') {
      spectrumView(g);
      heading(g, 'spectrum');
      return;
    }
    if (L.view.mode === 'xy') {
      xyLabels(g);
      heading(g, 'XY');
      return;
    }
    references(g);
    zeroMarks(g, on);
    triggerMarks(g);
    cursorLines(g);
    labels(g, on);
    heading(g);
  };

  // The screen as one picture (for the PNG export, and to read pixels).
  L.snapshot = function () {
    const out = document.createElement('canvas');
    out.width = canvas.width;
    out.height = canvas.height;
    const c = out.getContext('2d', { willReadFrequently: true });
    for (const layerCanvas of [gridCanvas, layer, canvas]) c.drawImage(layerCanvas, 0, 0);
    return out;
  };

  // A point of the canvas in its CSS pixels.
  L.canvasPoint = function (e) {
    const r = canvas.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  L.canvas = canvas;
})(window.velkLive);
