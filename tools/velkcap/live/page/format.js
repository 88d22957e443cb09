// velkcap live: what every part of the page shares. The page's state lives
// in one object, open to tests and to the console as window.velkLive; each
// of the page's files adds its part to it. Numbers are written for people
// here.
'use strict';

window.velkLive = {
  frames: 0,          // frames received
  frame: null,        // the newest frame: header and the counts per channel
  settings: null,     // the settings in force, as the server last said
  onUnit: null,       // what they became on the unit
  unit: null,
  driver: false,
  connected: false,
  lastAck: 0,         // number of the last change this page made
  errors: [],
  // The page's own settings (not the unit's): what is drawn and how.
  view: {
    mode: 'yt', math: 'off', persistence: 'off', decay: 1, theme: 'dark',
    fft: [true, true], fftWindow: 'hann', fftScale: 'dbv', statistics: false,
  },
  cursors: { on: false, channel: 0, t: [-2, 2], v: [1, -1] },  // in divisions from the screen's centre
};

(function (L) {
  L.$ = (id) => document.getElementById(id);

  L.si = function (value, unit) {
    if (value === null || value === undefined || !isFinite(value)) return '\u2014';
    if (value === 0) return '0 ' + unit;
    const scales = [[1e9, 'G'], [1e6, 'M'], [1e3, 'k'], [1, ''], [1e-3, 'm'], [1e-6, '\u00b5'], [1e-9, 'n'], [1e-12, 'p']];
    const mag = Math.abs(value);
    let chosen = scales[scales.length - 1];
    for (const s of scales) {
      if (mag >= s[0] * 0.9995) { chosen = s; break; }
    }
    return Number((value / chosen[0]).toPrecision(3)) + ' ' + chosen[1] + unit;
  };

  // 1-2-5 steps from `lo` to `hi`.
  L.steps125 = function (lo, hi) {
    const out = [];
    for (let decade = 1e-9; decade <= hi; decade *= 10) {
      for (const m of [1, 2, 5]) {
        const v = Number((m * decade).toPrecision(3));
        if (v >= lo * 0.999 && v <= hi * 1.001) out.push(v);
      }
    }
    return out;
  };

  // A channel's volts from its counts, as the frame header scales them.
  L.volts = function (frame, ch) {
    const values = frame.values[ch];
    if (!values) return null;
    if (!frame.volts) frame.volts = [null, null];
    if (!frame.volts[ch]) {
      const k = frame.header.channels[ch].range_v / frame.header.full_scale;
      const out = new Float32Array(values.length);
      for (let i = 0; i < values.length; i++) out[i] = values[i] * k;
      frame.volts[ch] = out;
    }
    return frame.volts[ch];
  };

  // What the page should redraw: the screen on the next display frame.
  let drawPending = false;
  L.scheduleDraw = function () {
    if (drawPending) return;
    drawPending = true;
    requestAnimationFrame(() => {
      drawPending = false;
      // The next frame is asked for even when drawing this one failed.
      try {
        if (L.draw) L.draw();
      } finally {
        if (L.drawn) L.drawn();
      }
    });
  };
})(window.velkLive);
