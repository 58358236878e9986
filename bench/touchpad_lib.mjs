// The pieces of the touchpad benchmarks (touchpad_bench.mjs on loopback,
// touchpad_link.mjs over a slow link): a private X server and an X client
// that stamps every event it gets (the browser tests' xrecord), the program
// on that display with a deck for the anchor's requests, Chromium at phone
// size that trusts the program's authority, the touchpad surface, and the
// samples of one input from its dispatch to its X event.
//
// Every time is taken on one clock (CLOCK_MONOTONIC: node's hrtime and the
// X client's stamps); the page's own clock is matched to it by the DevTools
// exchange with the shortest round trip.
//
// The anchor is the old way of sending the same input, on the same page and
// surface: one HTTPS request per event, POST /api/run of a button, sent from
// the page's own handler of the same touch or character (a capturing
// listener that keeps the event from the live code). For a typed character
// the button is a "text" button of that character, so the same KeyPress
// ends it; no pointer route ever existed over HTTP, so for a touch move the
// button is a "keys" button of F24 and its KeyPress ends it.

import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { PC, launchBrowser, phoneContext, sleep, button } from '../tests/e2e/harness.mjs';
import { percentile } from './percentile.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const xrecordBin = path.resolve(process.env.VELTRANO_XRECORD || path.join(here, '../build/tests/xrecord'));

export const now = () => Number(process.hrtime.bigint()) / 1e6;  // ms, CLOCK_MONOTONIC
export const LETTERS = 'abcdefghijklmnopqrstuvwxyz';
export const FRAME_MS = 1000 / 60;
export { sleep };

// ---- the X side ----

// Xvfb on a display number of its own choosing.
export async function startX() {
  const x = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-noreset',
    '-screen', '0', '1920x1080x24'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let got = '';
    const t = setTimeout(() => reject(new Error('Xvfb did not start')), 10000);
    x.stdio[3].on('data', (b) => {
      got += b.toString();
      if (got.includes('\n')) { clearTimeout(t); resolve(got.trim()); }
    });
    x.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { proc: x, display: `:${number}` };
}

// The X client of the browser tests (tests/e2e/xrecord) on that display:
// its events as {at (ms), kind, a, b}, a and b the position for "motion",
// a the button for "press" and "release" and the keysym for "key".
export class XEvents {
  static async start(display) {
    if (!existsSync(xrecordBin)) throw new Error(`no ${xrecordBin} (build the tree first)`);
    const r = new XEvents();
    r.proc = spawn(xrecordBin, [display], { stdio: ['pipe', 'pipe', 'inherit'] });
    r.events = [];
    r.waiters = new Set();
    const ready = new Promise((resolve, reject) => {
      r.proc.once('exit', (code) => reject(new Error(`xrecord exited with ${code}`)));
      readline.createInterface({ input: r.proc.stdout }).on('line', (line) => {
        const m = JSON.parse(line);
        if (m.e === 'ready') {
          r.home = { x: m.w >> 1, y: m.h >> 1 };
          resolve();
          return;
        }
        const e = { at: m.t / 1000, kind: m.e };
        if (m.e === 'motion') Object.assign(e, { a: m.x, b: m.y });
        else if (m.e === 'key') e.a = m.sym;
        else e.a = String(m.b);
        r.events.push(e);
        for (const wt of [...r.waiters]) wt.check();
      });
    });
    await ready;
    return r;
  }

  // The first event from index `from` on that `pred` accepts, or null after
  // `timeout` ms.
  wait(pred, from, timeout = 1000) {
    return new Promise((resolve) => {
      const wt = {
        check: () => {
          for (let i = from; i < this.events.length; i++) {
            if (pred(this.events[i])) {
              clearTimeout(wt.timer);
              this.waiters.delete(wt);
              resolve(this.events[i]);
              return;
            }
          }
        },
      };
      wt.timer = setTimeout(() => { this.waiters.delete(wt); resolve(null); }, timeout);
      this.waiters.add(wt);
      wt.check();
    });
  }

  // Ends the client before its server goes.
  async stop() {
    if (this.proc.exitCode !== null) return;
    const gone = new Promise((resolve) => this.proc.once('exit', resolve));
    this.proc.stdin.end();
    await gone;
  }
}

// ---- the program ----

export function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);  // utime, stime
}
export const TICK = 100;  // USER_HZ on Linux

// ---- the page ----

// Opens the touchpad screen from the phone's top bar and waits for the
// live connection.
export async function openSurface(pg) {
  const opener = pg.getByRole('button', { name: 'Touchpad', exact: true });
  if (!(await opener.count())) throw new Error('this tree’s phone app has no touchpad button in its top bar');
  await opener.click();
  await pg.locator('#touchpad').waitFor({ state: 'visible' });
  await pg.waitForFunction(async () => (await import('/app/live.js')).liveUp(), null, { timeout: 10000, polling: 50 });
}

// The bench's probes and the anchor's handlers, ahead of the app's
// (capturing, on the window). Probes: when each touch move and character
// reached the page (the event's own stamp, its arrival in the browser, and
// the start of its handling, on the page's clock as epoch milliseconds,
// with the finger's x), and every move the live connection sent (time and
// message). While window.__anchor is set, a touch move or a typed character
// goes out as one POST /api/run and never reaches the live code; it is set
// only while no finger is down, so the pad sees whole touches.
export function installProbes(ids) {
  window.__seen = [];
  const stamp = (e) => {
    window.__seen.push([performance.timeOrigin + e.timeStamp, performance.timeOrigin + performance.now(),
      e.touches?.[0]?.clientX]);
  };
  window.__sent = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function probe(data) {
    if (typeof data === 'string' && data.startsWith('{"t":"move"')) {
      window.__sent.push([performance.timeOrigin + performance.now(), JSON.parse(data)]);
    }
    return send.call(this, data);
  };
  window.addEventListener('touchmove', stamp, { capture: true, passive: true });
  window.addEventListener('beforeinput', stamp, { capture: true });
  window.__anchor = false;
  window.__anchorReplies = { ok: 0, limited: 0, other: 0 };
  const token = JSON.parse(localStorage.getItem('vt_token'));
  const run = (buttonId) => fetch('/api/run', {
    method: 'POST', cache: 'no-store',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ buttonId, confirm: false }),
  }).then((r) => {
    const c = window.__anchorReplies;
    if (r.status === 200) c.ok++; else if (r.status === 429) c.limited++; else c.other++;
    return r.text();
  }, () => { window.__anchorReplies.other++; });
  const block = (e) => {
    if (!window.__anchor) return;
    e.stopImmediatePropagation();
    if (e.cancelable) e.preventDefault();
  };
  for (const type of ['touchstart', 'touchend', 'touchcancel', 'input', 'keydown', 'keyup', 'compositionend']) {
    window.addEventListener(type, block, { capture: true, passive: false });
  }
  window.addEventListener('touchmove', (e) => {
    if (!window.__anchor) return;
    block(e);
    run(ids.move);
  }, { capture: true, passive: false });
  window.addEventListener('beforeinput', (e) => {
    if (!window.__anchor) return;
    block(e);
    if (e.data) for (const ch of e.data) if (ids[ch]) run(ids[ch]);
  }, { capture: true });
}

// Counts the page's animation frames and its gaps of more than 1.5 frames.
export function countFrames() {
  const f = { frames: 0, long: 0, last: 0, on: true };
  window.__frames = f;
  const tick = (t) => {
    if (!f.on) return;
    if (f.last && t - f.last > 25) f.long++;
    f.last = t;
    f.frames++;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// ---- the measures ----

export class Bench {
  constructor(pg, cdp, rec, box) {
    Object.assign(this, { pg, cdp, rec, box });
    this.fx = Math.round(box.x + box.width / 2);
    this.fy = Math.round(box.y + box.height / 2);
    this.down = false;
    this.letter = 0;
  }

  touch(type) {
    const touchPoints = type === 'touchEnd' ? [] : [{ x: this.fx, y: this.fy, id: 1, radiusX: 4, radiusY: 4, force: 1 }];
    return this.cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
  }

  async fingerDown() {
    if (this.down) return;
    this.fx = Math.round(this.box.x + this.box.width / 2);
    await this.touch('touchStart');
    this.down = true;
    await sleep(30);
  }

  async fingerUp() {
    if (!this.down) return;
    await this.touch('touchEnd');
    this.down = false;
  }

  anchor(on) { return this.pg.evaluate((v) => { window.__anchor = v; }, on); }

  // The page's clock (epoch ms) against ours: the offset from the exchange
  // with the shortest round trip.
  async calibrate() {
    let best = { rtt: Infinity, off: 0 };
    for (let i = 0; i < 30; i++) {
      const t1 = now();
      const { result } = await this.cdp.send('Runtime.evaluate', {
        expression: 'performance.timeOrigin + performance.now()', returnByValue: true,
      });
      const t2 = now();
      if (t2 - t1 < best.rtt) best = { rtt: t2 - t1, off: result.value - (t1 + t2) / 2 };
    }
    this.offset = best.off;
    return best.rtt;
  }

  // The sample of one input: dispatch → X event (total), of which dispatch
  // → the page's handler (page) and the handler → X event (rest); null
  // when no X event came.
  async sample(t0, e) {
    if (!e) return null;
    // The page is asked only once its frame is long over: a DevTools call
    // that lands while the page is still at its frame delays the page's next
    // touch by a frame, and the bench would measure itself.
    await sleep(Math.max(0, t0 + 40 - now()));
    const seen = await this.pg.evaluate(() => window.__seen.at(-1));
    const handled = seen ? seen[1] - this.offset : NaN;
    return { total: e.at - t0, page: handled - t0, rest: e.at - handled };
  }

  // One move: dispatch to the X event it ends in (motion, or the anchor's
  // F24).
  async move(anchor, dx = 8) {
    await this.fingerDown();
    const from = this.rec.events.length;
    this.fx += dx;
    const t0 = now();
    await this.touch('touchMove');
    const e = await this.rec.wait(anchor ? (x) => x.kind === 'key' && x.a === 'F24' : (x) => x.kind === 'motion', from, 1000);
    return this.sample(t0, e);
  }

  async type() {
    const ch = LETTERS[this.letter++ % LETTERS.length];
    const from = this.rec.events.length;
    const t0 = now();
    await this.cdp.send('Input.insertText', { text: ch });
    const e = await this.rec.wait((x) => x.kind === 'key' && x.a === ch, from, 1000);
    return this.sample(t0, e);
  }
}

// Percentiles of samples, or of one part of them (`part` of each object).
export const stats = (xs, part) => {
  const s = xs.filter((x) => x !== null).map((x) => (part ? x[part] : x)).sort((a, b) => a - b);
  return { n: s.length, lost: xs.length - s.length, p50: percentile(s, 50), p95: percentile(s, 95), p99: percentile(s, 99), max: s[s.length - 1] };
};

// The browser alone: dispatch → the touchmove handler of an empty page of
// the same size in the same context, the share of any page's move.
export async function browserFloor(context, rounds) {
  const pg = await context.newPage();
  await pg.setContent('<div style="position:fixed;inset:0;touch-action:none"></div>');
  await pg.evaluate(() => {
    window.__seen = [];
    window.addEventListener('touchmove', (e) => {
      window.__seen.push([0, performance.timeOrigin + performance.now()]);
      e.preventDefault();
    }, { passive: false });
  });
  const cdp = await context.newCDPSession(pg);
  const b = new Bench(pg, cdp, null, { x: 0, y: 0, width: 390, height: 760 });
  await b.calibrate();
  await b.fingerDown();
  const out = [];
  for (let i = 0; i < rounds; i++) {
    const n = await pg.evaluate(() => window.__seen.length);
    await sleep(40 + Math.random() * 30);
    b.fx += i % 20 < 10 ? 8 : -8;
    const t0 = now();
    await b.touch('touchMove');
    await sleep(40);
    const seen = await pg.evaluate((k) => window.__seen[k], n);
    out.push(seen ? seen[1] - b.offset - t0 : null);
  }
  await b.fingerUp();
  await cdp.detach();
  await pg.close();
  return out;
}

export async function latencyPhase(b, rounds) {
  const r = { move: { live: [], anchor: [] }, text: { live: [], anchor: [] } };
  // Blocks of ten moves in one touch, live and anchor in turns (the order
  // alternating), 40-70 ms apart so that every phase of the page's frame is
  // met; the first two moves of a touch are not counted.
  const block = 10;
  for (let i = 0; i < Math.ceil(rounds / block); i++) {
    for (const anchor of i % 2 ? [true, false] : [false, true]) {
      await b.anchor(anchor);
      await b.fingerDown();
      const dir = (i + (anchor ? 1 : 0)) % 2 ? -1 : 1;
      for (let k = 0; k < block + 2; k++) {
        const s = await b.move(anchor, 12 * dir);
        if (k >= 2) r.move[anchor ? 'anchor' : 'live'].push(s);
        await sleep(40 + Math.random() * 30);
      }
      await b.fingerUp();
      await sleep(100);
    }
  }
  await b.anchor(false);
  await b.pg.locator('#liveKeys').focus();
  for (let i = 0; i < rounds; i++) {
    for (const anchor of i % 2 ? [true, false] : [false, true]) {
      await b.anchor(anchor);
      r.text[anchor ? 'anchor' : 'live'].push(await b.type());
      await sleep(40 + Math.random() * 30);
    }
  }
  await b.anchor(false);
  await b.pg.locator('#liveKeys').blur();
  return r;
}

// 120 moves a second for `seconds`: CPU of the program, frames of the page.
// ---- drags ----

// A steady drag rightward (dir 1) or leftward (-1) of `moves` touch moves
// 8.3 ms apart, 3 px each (120 a second, as a phone's digitizer), timed
// without reference to the pad's acceleration: each move message the live
// connection sent is traced back to the touch event it came from and so to
// the moment the finger was there, and each pointer update to the message
// that brought the pointer where it is. Answers, per pointer update: the
// lag behind the finger (lags), the same just before the next update, the
// pointer standing still meanwhile (stale), and the finger → message share
// (toSend).
export async function dragLag(b, dir, moves) {
  await b.fingerDown();
  await sleep(300);
  const { pg } = b;
  const [seen0, sent0] = await pg.evaluate(() => [window.__seen.length, window.__sent.length]);
  const from = b.rec.events.length;
  const startX = b.rec.events.filter((e) => e.kind === 'motion').at(-1)?.a ?? b.rec.home.x;
  const finger = [];  // [t, x]
  const t0 = now();
  for (let i = 1; i <= moves; i++) {
    const due = t0 + i * (1000 / 120);
    const wait = due - now();
    if (wait > 1) await sleep(wait - 0.5);
    b.fx += 3 * dir;
    finger.push([now(), b.fx]);
    // Not awaited: the browser acknowledges a touch only once a frame has
    // taken it, and a finger does not wait for frames either.
    b.touch('touchMove');
  }
  await sleep(600);
  await b.fingerUp();
  const { seen, sent } = await pg.evaluate(([a, c]) => ({ seen: window.__seen.slice(a), sent: window.__sent.slice(c) }),
    [seen0, sent0]);
  // [pointer px from the start after this message, when the finger was there, when it was sent]
  const marks = [];
  let sum = 0;
  for (const [at, m] of sent) {
    sum += (m.dx || 0) * dir;
    const ev = seen.filter((e) => e[1] <= at).at(-1);
    const f = ev && finger.find(([, x]) => Math.abs(x - ev[2]) < 0.5);
    if (f) marks.push([sum, f[0], at - b.offset]);
  }
  const motions = b.rec.events.slice(from).filter((e) => e.kind === 'motion');
  const lags = [];
  const stale = [];
  const toSend = [];
  const toX = [];
  for (let k = 0; k < motions.length; k++) {
    const p = (motions[k].a - startX) * dir;
    const m = p > 0 && marks.find(([c]) => c >= p);
    if (!m) continue;
    lags.push(motions[k].at - m[1]);
    toSend.push(m[2] - m[1]);
    toX.push(motions[k].at - m[2]);
    if (k + 1 < motions.length) stale.push(motions[k + 1].at - m[1]);
  }
  return { lags, stale, toSend, toX };
}

// The browser alone in a drag: the same steady drag on an empty page of the
// same size in the same context, from the finger to the touchmove handler
// that got its position.
export async function dragFloor(context, drags) {
  const pg = await context.newPage();
  await pg.setContent('<div style="position:fixed;inset:0;touch-action:none"></div>');
  await pg.evaluate(() => {
    window.__seen = [];
    window.addEventListener('touchmove', (e) => {
      window.__seen.push([0, performance.timeOrigin + performance.now(), e.touches[0].clientX]);
      e.preventDefault();
    }, { passive: false });
  });
  const cdp = await context.newCDPSession(pg);
  const b = new Bench(pg, cdp, null, { x: 0, y: 0, width: 390, height: 760 });
  await b.calibrate();
  const out = [];
  for (let d = 0; d < drags; d++) {
    await b.fingerDown();
    await sleep(300);
    const n = await pg.evaluate(() => window.__seen.length);
    const finger = [];
    const t0 = now();
    for (let i = 1; i <= 160; i++) {
      const wait = t0 + i * (1000 / 120) - now();
      if (wait > 1) await sleep(wait - 0.5);
      b.fx += d % 2 ? -1 : 1;
      finger.push([now(), b.fx]);
      b.touch('touchMove');
    }
    await sleep(300);
    await b.fingerUp();
    for (const e of await pg.evaluate((k) => window.__seen.slice(k), n)) {
      const f = finger.find(([, x]) => Math.abs(x - e[2]) < 0.5);
      if (f) out.push(e[1] - b.offset - f[0]);
    }
  }
  await cdp.detach();
  await pg.close();
  return out;
}

// ---- output ----

export const fmtMs = (x) => (Number.isFinite(x) ? `${x.toFixed(2)} ms` : '—');
export const row = (what, live, anchor, goal = '', met = null) => {
  const ratio = typeof live === 'number' && typeof anchor === 'number' && anchor > 0 ? `${(live / anchor).toFixed(2)}×` : '';
  const v = (x) => (typeof x === 'number' ? fmtMs(x) : x ?? '');
  const verdict = met === null ? '' : met ? 'met' : 'MISSED';
  console.log(`  ${what.padEnd(34)} ${v(live).padStart(11)} ${v(anchor).padStart(11)} ${ratio.padStart(8)}   ${goal ? `goal ${goal.padEnd(10)} ${verdict}` : ''}`);
};


// ---- the whole rig ----

// Xvfb, the X client, the program on that display with the anchor's deck,
// a paired phone in Chromium on the touchpad. `phoneHost`: the PC's address
// as the phone reaches it (default 127.0.0.1). Close it with closeRig.
export async function openRig({ phoneHost } = {}) {
  const rig = {};
  try {
    rig.x = await startX();
    rig.rec = await XEvents.start(rig.x.display);
    rig.pc = await PC.start({ settings: { pcName: 'Bench PC' }, env: { DISPLAY: rig.x.display } });
    const { pc } = rig;
    const st = await pc.state();
    const deck = st.profiles;
    const ids = {};
    const extra = [button('F24', { type: 'keys', target: 'f24' })];
    ids.move = extra[0].id;
    for (const ch of LETTERS) {
      const btn = button(`type ${ch}`, { type: 'text', target: ch });
      ids[ch] = btn.id;
      extra.push(btn);
    }
    deck[0].pages.push({ id: 'benchkeys000', name: 'Bench', columns: 3, buttons: extra });
    await pc.setLayout(deck, st.activeProfile);
    const token = await pc.pairDevice('Bench phone');
    if (phoneHost) Object.defineProperty(pc, 'phoneURL', { get: () => `https://${phoneHost}:${pc.httpsPort}` });
    rig.browser = await launchBrowser({ caFile: pc.caFile });
    rig.context = await phoneContext(rig.browser, pc, { token });
    rig.pg = await rig.context.newPage();
    await rig.pg.goto(`${pc.phoneURL}/`);
    await rig.pg.locator('button.tile').first().waitFor({ state: 'visible', timeout: 15000 });
    await openSurface(rig.pg);
    await rig.pg.evaluate(installProbes, ids);
    const box = await rig.pg.locator('#touchpad').boundingBox();
    rig.cdp = await rig.context.newCDPSession(rig.pg);
    rig.b = new Bench(rig.pg, rig.cdp, rig.rec, box);
    rig.rtt = await rig.b.calibrate();
    return rig;
  } catch (err) {
    await closeRig(rig);
    throw err;
  }
}

export async function closeRig(rig) {
  await rig.browser?.close();
  await rig.pc?.dispose();
  await rig.rec?.stop();
  rig.x?.proc.kill('SIGTERM');
}

// What the figures are, for the head of the output.
export function describeRig(rig) {
  return `Chromium 390x844 @2x on the phone app’s touchpad screen, the program on Xvfb ${rig.x.display}.\n` +
    '  Anchor: one HTTPS POST /api/run per event from the page’s handler of the same input — a "text"\n' +
    '  button per character; for a move a "keys" F24 button, timed to its KeyPress (no pointer route\n' +
    `  over HTTP ever existed). Page clock matched to ours within ±${(rig.rtt / 2).toFixed(2)} ms.`;
}
