// velkcap live: what the page works out from frames itself. The spectrum
// of a channel, the math channel, statistics of the server's readouts over
// frames, the history of the last frames and the reference traces.
'use strict';

(function (L) {
  // ---- spectrum ------------------------------------------------------------

  const WINDOWS = {
    rect: () => 1,
    hann: (x) => 0.5 - 0.5 * Math.cos(2 * Math.PI * x),
    // The flat-top window's coefficients (as in most analysers): amplitude
    // within a hundredth of a dB wherever the tone falls between bins.
    flattop: (x) => {
      const a = [0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368];
      let w = 0;
      for (let k = 0; k < a.length; k++) w += (k % 2 ? -1 : 1) * a[k] * Math.cos(2 * Math.PI * k * x);
      return w;
    },
  };

  // In-place radix-2 transform of re/im (length a power of two).
  function fftInPlace(re, im) {
    const n = re.length;
    for (let i = 1, j = 0; i < n; i++) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) { [re[i], re[j]] = [re[j], re[i]]; [im[i], im[j]] = [im[j], im[i]]; }
    }
    for (let len = 2; len <= n; len <<= 1) {
      const ang = -2 * Math.PI / len, wr = Math.cos(ang), wi = Math.sin(ang);
      for (let i = 0; i < n; i += len) {
        let cr = 1, ci = 0;
        for (let k = 0; k < len / 2; k++) {
          const a = i + k, b = a + len / 2;
          const tr = re[b] * cr - im[b] * ci, ti = re[b] * ci + im[b] * cr;
          re[b] = re[a] - tr; im[b] = im[a] - ti;
          re[a] += tr; im[a] += ti;
          const nr = cr * wr - ci * wi;
          ci = cr * wi + ci * wr; cr = nr;
        }
      }
    }
  }

  // The amplitude spectrum of `volts` sampled every `dt`: peak volts per
  // bin (a sine of amplitude A reads A at its bin), the samples windowed
  // and padded to a power of two; the peak away from DC, its frequency
  // refined between bins.
  L.spectrum = function (volts, dt, windowName) {
    const n = volts.length;
    let size = 1;
    while (size < n) size <<= 1;
    const re = new Float64Array(size), im = new Float64Array(size);
    const w = WINDOWS[windowName] || WINDOWS.hann;
    let mean = 0, gain = 0;
    for (let i = 0; i < n; i++) mean += volts[i];
    mean /= n;
    for (let i = 0; i < n; i++) {
      const wi = w(n > 1 ? i / (n - 1) : 0);
      // The mean is kept out of the window's leakage, then put back in bin 0.
      re[i] = (volts[i] - mean) * wi;
      gain += wi;
    }
    fftInPlace(re, im);
    const bins = size / 2 + 1;
    const amp = new Float64Array(bins);
    for (let k = 0; k < bins; k++) amp[k] = (k === 0 ? 1 : 2) * Math.hypot(re[k], im[k]) / gain;
    amp[0] = Math.abs(mean);
    const df = 1 / (size * dt);
    let peak = 1;
    for (let k = 2; k < bins; k++) if (amp[k] > amp[peak]) peak = k;
    let shift = 0;
    if (peak > 0 && peak < bins - 1) {
      const a = amp[peak - 1], b = amp[peak], c = amp[peak + 1];
      const d = a - 2 * b + c;
      if (d !== 0) shift = Math.max(-0.5, Math.min(0.5, 0.5 * (a - c) / d));
    }
    return { amp: amp, df: df, fmax: (bins - 1) * df, peakHz: (peak + shift) * df, peakV: amp[peak] };
  };

  L.dbv = (v) => 20 * Math.log10(Math.max(v / Math.SQRT2, 1e-12));  // of a sine's rms

  // ---- the math channel ---------------------------------------------------

  // The displayed channels (inverted where asked) combined sample by
  // sample; null without both channels.
  L.mathTrace = function (frame, op) {
    if (op === 'off') return null;
    const a = L.volts(frame, 0), b = L.volts(frame, 1);
    if (!a || !b) return null;
    const sa = frame.header.channels[0].invert ? -1 : 1, sb = frame.header.channels[1].invert ? -1 : 1;
    const n = Math.min(a.length, b.length);
    const out = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      const x = sa * a[i], y = sb * b[i];
      out[i] = op === 'add' ? x + y : op === 'sub' ? x - y : x * y;
    }
    return out;
  };

  // What the math channel reads: Vpp, mean, rms, min, max.
  L.mathReadouts = function (m) {
    let lo = Infinity, hi = -Infinity, sum = 0, sq = 0;
    for (const v of m) { if (v < lo) lo = v; if (v > hi) hi = v; sum += v; sq += v * v; }
    return { vpp_v: hi - lo, mean_v: sum / m.length, rms_v: Math.sqrt(sq / m.length), min_v: lo, max_v: hi };
  };

  // ---- statistics over frames ---------------------------------------------

  L.STAT_KEYS = [['frequency_hz', 'frequency', 'Hz'], ['period_s', 'period', 's'], ['vpp_v', 'Vpp', 'V'],
    ['mean_v', 'mean', 'V'], ['rms_v', 'rms', 'V'], ['duty_cycle', 'duty', '%']];

  L.stats = null;
  L.resetStats = function () { L.stats = { frames: 0, ch: [{}, {}] }; };
  L.resetStats();

  // Every frame's readouts, as the server measured them, into running
  // sums (Welford's, so that a long run keeps its precision).
  L.addStats = function (header) {
    L.stats.frames += 1;
    header.channels.forEach((c, ch) => {
      if (!c.present || !c.readouts) return;
      for (const [key] of L.STAT_KEYS) {
        const v = c.readouts[key];
        if (v === null || v === undefined || !isFinite(v)) continue;
        const s = L.stats.ch[ch][key] || (L.stats.ch[ch][key] = { n: 0, mean: 0, m2: 0, min: Infinity, max: -Infinity, last: v });
        s.n += 1;
        const d = v - s.mean;
        s.mean += d / s.n;
        s.m2 += d * (v - s.mean);
        s.min = Math.min(s.min, v);
        s.max = Math.max(s.max, v);
        s.last = v;
      }
    });
  };

  // ---- history --------------------------------------------------------------

  L.HISTORY = 100;
  L.history = [];      // oldest first
  L.viewing = null;    // the history frame shown in place of the newest, or null
  L.remember = function (frame) {
    L.history.push(frame);
    if (L.history.length > L.HISTORY) L.history.shift();
  };
  // The frame on the screen.
  L.shown = () => L.viewing || L.frame;
  L.step = function (by) {
    if (!L.history.length) return;
    let i = L.viewing ? L.history.indexOf(L.viewing) : L.history.length - 1;
    if (i < 0) i = L.history.length - 1;
    i = Math.max(0, Math.min(L.history.length - 1, i + by));
    L.viewing = i === L.history.length - 1 && by > 0 ? null : L.history[i];
  };

  // ---- references -----------------------------------------------------------

  L.REFERENCES = 4;
  L.references = [];  // {name, ch, volts, t0, dt, vdiv, offset}
  L.saveReference = function () {
    const f = L.shown();
    if (!f) return;
    for (let ch = 0; ch < 2; ch++) {
      const v = L.volts(f, ch);
      if (!v) continue;
      const c = f.header.channels[ch];
      L.references.push({
        name: 'R' + (L.referenceCount = (L.referenceCount || 0) + 1) + ' ' + 'AB'[ch], ch: ch,
        volts: Float32Array.from(v, (x) => (c.invert ? -x : x)), t0: f.header.t0_s, dt: f.header.interval_s,
        vdiv: c.volts_per_div, offset: c.offset_div, seq: f.header.seq,
      });
    }
    while (L.references.length > L.REFERENCES) L.references.shift();
  };
})(window.velkLive);
