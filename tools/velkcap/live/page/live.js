// velkcap live: the connection to the server, and the page's start.
// Frames arrive over a WebSocket as binary messages (a JSON header, then int16 counts per
// channel), one each time the page says it has drawn the last ("ready"),
// so that frames come at the display's pace and not at all while the
// window is hidden. A lost connection shows over the screen, greys the
// controls, and is tried again every second until the server is back.
'use strict';

(function (L) {
  const $ = L.$;
  let ws = null;
  let retry = null;
  let lostAt = null;
  let wantReady = false;
  let addressPatch = null;
  const arrivals = [];  // when the last frames came, for the rate the page shows them at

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

  function offline(text) {
    $('overlay-text').textContent = text;
    $('overlay').hidden = false;
    $('controls-set').disabled = true;
    status();
  }

  function connect() {
    retry = null;
    const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    ws = new WebSocket(scheme + location.host + '/ws');
    ws.binaryType = 'arraybuffer';
    ws.onmessage = (e) => (typeof e.data === 'string' ? onText(e.data) : onFrame(e.data));
    ws.onopen = () => {
      L.connected = true;
      lostAt = null;
      $('overlay').hidden = true;
      $('controls-set').disabled = false;
      ws.send(JSON.stringify({ type: 'ready' }));
      status();
    };
    ws.onclose = () => {
      const was = L.connected;
      L.connected = false;
      ws = null;
      if (was || lostAt === null) lostAt = new Date();
      L.disconnects = (L.disconnects || 0) + (was ? 1 : 0);
      offline('the velkcap live server does not answer; trying again every second');
      if (!retry) retry = setTimeout(probe, 1000);
    };
  }

  // Before a new WebSocket: is the server back, and does it know this
  // page? (A WebSocket that is refused says nothing about why.)
  function probe() {
    retry = null;
    fetch('/live.css', { cache: 'no-store' }).then((r) => {
      if (r.status === 403) {
        offline('the server is back, but with another token: open the URL it printed (trying again every second)');
        retry = setTimeout(probe, 1000);
      } else {
        connect();
      }
    }, () => {
      offline('the velkcap live server does not answer; trying again every second');
      retry = setTimeout(probe, 1000);
    });
  }

  L.send = function (settings) {
    if (!ws || ws.readyState !== WebSocket.OPEN) return;
    ws.send(JSON.stringify({ type: 'settings', settings: settings }));
  };

  // Drawn: the page takes the next frame.
  L.drawn = function () {
    if (!wantReady || !ws || ws.readyState !== WebSocket.OPEN) return;
    wantReady = false;
    ws.send(JSON.stringify({ type: 'ready' }));
  };

  function onText(text) {
    const m = JSON.parse(text);
    if (m.type === 'hello' || m.type === 'state') {
      if (m.type === 'hello') setDriver(m.driver);
      L.settings = m.settings;
      L.onUnit = m.on_unit;
      if (m.unit && m.unit.port !== undefined) L.unit = m.unit;
      L.stateSeq = m.seq;
      L.layerAction = 'redo';
      L.showSettings();
      status();
      L.scheduleDraw();
      if (m.type === 'hello' && addressPatch && L.driver) {
        // A bookmark's settings, once, by the page that drives.
        L.send(addressPatch);
        addressPatch = null;
      }
    } else if (m.type === 'role') {
      setDriver(m.driver);
      if (addressPatch && L.driver) {
        L.send(addressPatch);
        addressPatch = null;
      }
    } else if (m.type === 'ack') {
      L.lastAck = m.seq;
    } else if (m.type === 'error') {
      L.errors.push(m.message);
      const box = $('error');
      box.textContent = m.message;
      box.hidden = false;
      clearTimeout(box.timer);
      box.timer = setTimeout(() => { box.hidden = true; }, 6000);
    }
  }

  function setDriver(driver) {
    L.driver = driver;
    const role = $('role');
    role.textContent = driver ? 'this page drives the settings' : 'watching: another page drives the settings';
    role.className = driver ? 'drive' : 'watch';
    $('controls').classList.toggle('watching', !driver);
  }

  L.receive = function (buffer) {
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
    const now = performance.now();
    L.frames += 1;
    L.frame = { header: header, values: values, at: now };
    arrivals.push(now);
    while (arrivals.length > 2 && now - arrivals[0] > 2000) arrivals.shift();
    L.remember(L.frame);
    L.addStats(header);
    if (!L.viewing) {
      L.layerAction = 'add';
      L.readouts();
    }
    L.historyNote();
    status();
  };

  function onFrame(buffer) {
    L.receive(buffer);
    wantReady = true;
    L.scheduleDraw();
  }

  // ---- the status line ------------------------------------------------------

  function status() {
    const line = $('status');
    if (!L.connected) {
      line.className = 'offline';
      line.textContent = lostAt ? 'DISCONNECTED since ' + lostAt.toLocaleTimeString() + ': reconnecting\u2026' : 'connecting\u2026';
      return;
    }
    line.className = '';
    const u = L.unit, f = L.frame, s = L.settings;
    const parts = [];
    if (u) parts.push('port ' + u.port + ' \u00b7 hw ' + u.hw_version + (u.variant ? ' (' + u.variant + ')' : ''));
    if (f) {
      const now = performance.now();
      const age = (now - f.at) / 1000;
      const fps = f.header.fps;
      const running = s && s.running;
      // A frame overdue by more than twice its period says so: the rate
      // read out is that of the frames that came.
      if (running && age > Math.max(1.5, fps ? 2 / fps : 0)) parts.push('last frame ' + age.toFixed(1) + ' s ago');
      else parts.push(fps ? (fps >= 10 ? fps.toFixed(0) : fps.toPrecision(2)) + ' fps' : '\u2014 fps');
      const span = arrivals.length > 1 ? (arrivals[arrivals.length - 1] - arrivals[0]) / 1000 : 0;
      L.pageFps = span > 0 ? (arrivals.length - 1) / span : 0;
      if (L.pageFps && fps && L.pageFps < fps * 0.8) parts.push(L.pageFps.toFixed(0) + ' shown/s');
      const words = { triggered: 'triggered', auto: 'auto: no trigger', free: 'free running' };
      parts.push(words[f.header.state] || f.header.state);
      parts.push('frame ' + f.header.seq);
    }
    if (s && !s.running) parts.push(s.mode === 'single' ? 'single: stopped after one frame' : 'stopped');
    else if (s && s.mode !== 'auto' && f && performance.now() - f.at > 1500) parts.push('waiting for the trigger\u2026');
    line.textContent = parts.join('  \u00b7  ');
  }
  setInterval(status, 500);

  forgetToken();
  addressPatch = L.readAddress();
  L.applyView();
  L.readingAddress = false;
  L.draw();
  connect();
})(window.velkLive);
