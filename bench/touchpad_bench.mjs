// The phone's touchpad and live keyboard end to end: Chromium at phone size
// with the program's authority trusted, the program on a private X server
// (Xvfb), and an X client there (bench_xevents) that notes when each pointer
// motion, button and key press reaches it. Every time is taken on one clock
// (CLOCK_MONOTONIC: node's hrtime and the X client's stamps), from the
// moment this process dispatches a touch or a typed character to the page
// through the DevTools protocol (Input.dispatchTouchEvent on `#touchpad`,
// Input.insertText into `#liveKeys`) to the moment the X client reads the
// event.
//
// The anchor is the old way of sending the same input, in the same run on
// the same page and surface: one HTTPS request per event, POST /api/run of a
// button, sent from the page's own handler of the same touch or character
// (a capturing listener that keeps the event from the live code). For a
// typed character the button is a "text" button of that character, so the
// same KeyPress ends it; no pointer route ever existed over HTTP, so for a
// touch move the button is a "keys" button of F24 and its KeyPress ends it.
//
//   node bench/touchpad_bench.mjs [--quick]     (VELTRANO_BIN, default build/veltrano;
//                                                XEVENTS_BIN, default build/bench/bench_xevents)
//
// Phases (seconds in --quick in brackets):
//   latency  moves and characters, live and anchor in turns, 40-70 ms apart
//            (the anchor stays under the API budget of 15 requests a second)
//   load     120 touch moves a second for 60 s [4 s] each way: the program's
//            CPU (utime+stime from /proc) in % of one core, the page's frames
//            a second (requestAnimationFrame), the motions the X client saw
//   idle     60 s [3 s] without input, then one move each way
//
// With --link (run by bench/touchpad_link.sh, which builds the slow link)
// the browser runs in another network namespace behind vde_switch and
// wirefilter, and the bench measures instead: latency over the link, how far
// the pointer lags the finger in a steady drag, and the time from cutting
// the link mid-drag (wirefilter killed) to the X client's ButtonRelease.
//
// The touchpad screen is opened from the phone's top bar when the app has
// it; a tree whose app has only the live connection (web/app/live.js) gets
// a stand-in surface over that module, and the output says which was used.

import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { spawn } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { PC, launchBrowser, phoneContext, sleep, button } from '../tests/e2e/harness.mjs';
import { percentile } from './percentile.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const quick = argv.includes('--quick');
const link = argv.includes('--link');
const xeventsBin = path.resolve(process.env.XEVENTS_BIN || path.join(here, '../build/bench/bench_xevents'));

const now = () => Number(process.hrtime.bigint()) / 1e6;  // ms, CLOCK_MONOTONIC
const LETTERS = 'abcdefghijklmnopqrstuvwxyz';
const FRAME_MS = 1000 / 60;

// ---- the X side ----

// Xvfb on a display number of its own choosing.
async function startX() {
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

// The X client's events: {at (ms), kind, a, b} with a/b the position for
// "motion", the button for "press"/"release", the keysym for "key".
class XEvents {
  static async start(display) {
    if (!existsSync(xeventsBin)) throw new Error(`no ${xeventsBin} (cmake --build build --target bench_xevents)`);
    const r = new XEvents();
    r.proc = spawn(xeventsBin, [display], { stdio: ['pipe', 'pipe', 'inherit'] });
    r.events = [];
    r.waiters = new Set();
    const ready = new Promise((resolve, reject) => {
      r.proc.once('exit', (code) => reject(new Error(`bench_xevents exited with ${code}`)));
      readline.createInterface({ input: r.proc.stdout }).on('line', (line) => {
        const w = line.split(' ');
        if (w[0] === 'ready') {
          r.home = { x: Number(w[1]), y: Number(w[2]) };
          resolve();
          return;
        }
        const e = { at: Number(BigInt(w[0])) / 1e6, kind: w[1], a: w[2], b: w[3] };
        if (e.kind === 'motion') { e.a = Number(e.a); e.b = Number(e.b); }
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

  stop() { this.proc.stdin.end(); }
}

// ---- the program ----

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);  // utime, stime
}
const TICK = 100;  // USER_HZ on Linux

// ---- the page ----

// The touchpad screen, or the stand-in over live.js: answers which.
async function openSurface(pg) {
  const opener = pg.getByRole('button', { name: /touchpad/i }).first();
  if (await opener.count()) {
    await opener.click();
    await pg.locator('#touchpad').waitFor({ state: 'visible' });
    await pg.waitForFunction(async () => (await import('/app/live.js')).liveUp(), null, { timeout: 10000, polling: 50 });
    return 'the app’s touchpad screen';
  }
  const ok = await pg.evaluate(async () => {
    let m;
    try { m = await import('/app/live.js'); } catch { return false; }
    m.startLive();
    const pad = document.createElement('div');
    pad.id = 'touchpad';
    pad.style.cssText = 'position:fixed;inset:0 0 80px 0;touch-action:none;z-index:99;background:#222';
    const keys = document.createElement('input');
    keys.id = 'liveKeys';
    keys.style.cssText = 'position:fixed;left:0;right:0;bottom:0;height:80px;z-index:99';
    let last = null;
    pad.addEventListener('touchstart', (e) => { last = e.touches[0]; e.preventDefault(); });
    pad.addEventListener('touchmove', (e) => {
      const t = e.touches[0];
      if (last) m.sendLive({ t: 'move', dx: t.clientX - last.clientX, dy: t.clientY - last.clientY });
      last = t;
      e.preventDefault();
    });
    pad.addEventListener('touchend', () => { last = null; });
    keys.addEventListener('input', (e) => {
      if (e.data) m.sendLive({ t: 'text', s: e.data });
      keys.value = '';
    });
    document.body.append(pad, keys);
    return true;
  });
  if (!ok) throw new Error('this tree’s phone app has no live connection (/app/live.js)');
  await pg.waitForFunction(async () => (await import('/app/live.js')).liveUp(), null, { timeout: 10000, polling: 50 });
  return 'a stand-in surface over the app’s live.js (the touchpad screen is not in this tree)';
}

// The anchor's handlers, ahead of the app's (capturing, on the window):
// while window.__anchor is set, a touch move or a typed character goes out
// as one POST /api/run and never reaches the live code.
function installAnchor(ids) {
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
function countFrames() {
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

class Bench {
  constructor(pg, cdp, rec, box) {
    Object.assign(this, { pg, cdp, rec, box });
    this.fx = box.x + box.width / 2;
    this.fy = box.y + box.height / 2;
    this.down = false;
    this.letter = 0;
  }

  touch(type) {
    const touchPoints = type === 'touchEnd' ? [] : [{ x: this.fx, y: this.fy, id: 1, radiusX: 4, radiusY: 4, force: 1 }];
    return this.cdp.send('Input.dispatchTouchEvent', { type, touchPoints });
  }

  async fingerDown() {
    if (this.down) return;
    this.fx = this.box.x + this.box.width / 2;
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

  // One move: dispatch to the X event it ends in (motion, or the anchor's
  // F24), ms; null when none came.
  async move(anchor, dx = 8) {
    await this.fingerDown();
    const from = this.rec.events.length;
    this.fx += dx;
    const t0 = now();
    await this.touch('touchMove');
    const e = await this.rec.wait(anchor ? (x) => x.kind === 'key' && x.a === 'F24' : (x) => x.kind === 'motion', from, 1000);
    return e ? e.at - t0 : null;
  }

  async type(anchor) {
    const ch = LETTERS[this.letter++ % LETTERS.length];
    const from = this.rec.events.length;
    const t0 = now();
    await this.cdp.send('Input.insertText', { text: ch });
    const e = await this.rec.wait((x) => x.kind === 'key' && x.a === ch, from, 1000);
    return e ? e.at - t0 : null;
  }
}

const stats = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  return { n: s.length, lost: xs.length - s.length, p50: percentile(s, 50), p95: percentile(s, 95), p99: percentile(s, 99), max: s[s.length - 1] };
};

async function latencyPhase(b, rounds) {
  const r = { move: { live: [], anchor: [] }, text: { live: [], anchor: [] } };
  // Warm-up: the first moves of a touch may go to the pad's slop.
  for (let i = 0; i < 3; i++) await b.move(false);
  let dir = 1;
  for (let i = 0; i < rounds; i++) {
    // Alternate the order, and vary the spacing so that every phase of the
    // page's frame is met.
    const order = i % 2 ? [true, false] : [false, true];
    for (const anchor of order) {
      await b.anchor(anchor);
      if (i % 20 === 0) dir = -dir;
      r.move[anchor ? 'anchor' : 'live'].push(await b.move(anchor, 8 * dir));
      await sleep(40 + Math.random() * 30);
    }
  }
  await b.fingerUp();
  await b.anchor(false);
  await b.pg.locator('#liveKeys').focus();
  for (let i = 0; i < rounds; i++) {
    const order = i % 2 ? [true, false] : [false, true];
    for (const anchor of order) {
      await b.anchor(anchor);
      r.text[anchor ? 'anchor' : 'live'].push(await b.type(anchor));
      await sleep(40 + Math.random() * 30);
    }
  }
  await b.anchor(false);
  await b.pg.locator('#liveKeys').blur();
  return r;
}

// 120 moves a second for `seconds`: CPU of the program, frames of the page.
async function loadPhase(b, pid, anchor, seconds) {
  await b.anchor(anchor);
  await b.pg.evaluate(() => { window.__anchorReplies = { ok: 0, limited: 0, other: 0 }; });
  await b.fingerDown();
  await b.pg.evaluate(countFrames);
  await sleep(200);
  const from = b.rec.events.length;
  const f0 = await b.pg.evaluate(() => window.__frames.frames);
  const c0 = cpuTicks(pid);
  const t0 = now();
  let sent = 0;
  const period = 1000 / 120;
  while (now() - t0 < seconds * 1000) {
    const due = t0 + sent * period;
    const wait = due - now();
    if (wait > 1) await sleep(wait - 0.5);
    b.fx += (Math.floor(sent / 60) % 2 ? -3 : 3);
    await b.touch('touchMove');
    sent++;
  }
  const elapsed = (now() - t0) / 1000;
  const c1 = cpuTicks(pid);
  const f = await b.pg.evaluate(() => { window.__frames.on = false; return window.__frames; });
  await b.fingerUp();
  await sleep(300);
  const replies = await b.pg.evaluate(() => window.__anchorReplies);
  await b.anchor(false);
  const xs = b.rec.events.slice(from);
  return {
    rate: sent / elapsed,
    cpu: ((c1 - c0) / TICK / elapsed) * 100,
    fps: (f.frames - f0) / elapsed,
    longFrames: f.long,
    motions: xs.filter((e) => e.kind === 'motion').length / elapsed,
    keys: xs.filter((e) => e.kind === 'key').length / elapsed,
    replies,
  };
}

// ---- the slow link ----

// A steady drag rightward or leftward of `moves` moves 8.3 ms apart, 3 px
// each: for every pointer update, how long ago the finger was where the
// pointer now is (the lag at the update), and the lag just before the next
// update (the pointer standing still meanwhile).
async function dragLag(b, dir, moves) {
  await b.fingerDown();
  await sleep(300);
  const from = b.rec.events.length;
  const startX = b.rec.events.filter((e) => e.kind === 'motion').at(-1)?.a ?? b.rec.home.x;
  const finger = [];  // [t, cumulative px]
  const t0 = now();
  for (let i = 1; i <= moves; i++) {
    const due = t0 + i * (1000 / 120);
    const wait = due - now();
    if (wait > 1) await sleep(wait - 0.5);
    b.fx += 3 * dir;
    const t = now();
    await b.touch('touchMove');
    finger.push([t, 3 * i]);
  }
  await sleep(500);
  await b.fingerUp();
  const motions = b.rec.events.slice(from).filter((e) => e.kind === 'motion');
  if (!motions.length) return null;
  const total = (motions.at(-1).a - startX) * dir;
  const gain = total / (3 * moves);
  const lags = [];
  const stale = [];
  for (let k = 0; k < motions.length; k++) {
    const p = (motions[k].a - startX) * dir;
    const want = p / gain - 1 / gain;  // within a pixel of the pointer
    const i = finger.findIndex(([, fpx]) => fpx >= want);
    if (i < 0) continue;
    lags.push(motions[k].at - finger[i][0]);
    if (k + 1 < motions.length) stale.push(motions[k + 1].at - finger[i][0]);
  }
  return { lags, stale, gain };
}

// Holds the left button mid-drag, cuts the link, and times the release.
async function dropRound(b, wire) {
  await b.fingerDown();
  await b.pg.evaluate(async () => (await import('/app/live.js')).sendLive({ t: 'button', b: 'left', down: true }));
  const pressed = await b.rec.wait((e) => e.kind === 'press' && e.a === '1', 0, 3000);
  if (!pressed) throw new Error('the button never went down');
  const from = b.rec.events.length;
  // Keep the finger moving, then cut the link under it.
  const t0 = now();
  let cut = 0;
  let i = 0;
  const released = b.rec.wait((e) => e.kind === 'release' && e.a === '1', from, 8000);
  while (now() - t0 < 1600) {
    if (!cut && now() - t0 > 600) {
      wire.cut();
      cut = now();
    }
    b.fx += (i++ % 60 < 30 ? 3 : -3);
    await b.touch('touchMove');
    await sleep(8);
  }
  const e = await released;
  await b.fingerUp();
  await b.pg.evaluate(async () => (await import('/app/live.js')).sendLive({ t: 'button', b: 'left', down: false }));
  return e ? e.at - cut : null;
}

// The wirefilter between the two switches, started again after a cut.
function wireFilter() {
  const args = JSON.parse(process.env.TP_WIREFILTER || 'null');
  if (!args) throw new Error('--link is run by bench/touchpad_link.sh');
  let proc = null;
  return {
    start() { proc = spawn(args[0], args.slice(1), { stdio: 'ignore' }); },
    cut() { proc?.kill('SIGKILL'); proc = null; },
    stop() { proc?.kill('SIGKILL'); proc = null; },
  };
}

// ---- output ----

const fmtMs = (x) => (Number.isFinite(x) ? `${x.toFixed(2)} ms` : '—');
const row = (what, live, anchor, goal = '', met = null) => {
  const ratio = typeof live === 'number' && typeof anchor === 'number' && anchor > 0 ? `${(live / anchor).toFixed(2)}×` : '';
  const v = (x) => (typeof x === 'number' ? fmtMs(x) : x ?? '');
  const verdict = met === null ? '' : met ? 'met' : 'MISSED';
  console.log(`  ${what.padEnd(34)} ${v(live).padStart(11)} ${v(anchor).padStart(11)} ${ratio.padStart(8)}   ${goal ? `goal ${goal.padEnd(10)} ${verdict}` : ''}`);
};

// ---- main ----

async function main() {
  const rounds = quick ? 20 : Number(process.env.ROUNDS || 300);
  const loadSeconds = quick ? 4 : 60;
  const idleSeconds = quick ? 3 : 60;
  const x = await startX();
  let rec;
  let pc;
  let browser;
  let wire;
  try {
    rec = await XEvents.start(x.display);
    pc = await PC.start({ settings: { pcName: 'Bench PC' }, env: { DISPLAY: x.display } });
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
    if (link) {
      const addr = process.env.TP_PC_ADDR;
      Object.defineProperty(pc, 'phoneURL', { get: () => `https://${addr}:${pc.httpsPort}` });
      wire = wireFilter();
      wire.start();
    }
    browser = await launchBrowser({ caFile: pc.caFile });
    const context = await phoneContext(browser, pc, { token });
    const pg = await context.newPage();
    await pg.goto(`${pc.phoneURL}/`);
    await pg.locator('button.tile').first().waitFor({ state: 'visible', timeout: 15000 });
    const surface = await openSurface(pg);
    await pg.evaluate(installAnchor, ids);
    const box = await pg.locator('#touchpad').boundingBox();
    const cdp = await context.newCDPSession(pg);
    const b = new Bench(pg, cdp, rec, box);
    const load = os.loadavg().map((v) => v.toFixed(1)).join(' ');
    const head = `touchpad_bench: Chromium 390x844 @2x, the program on Xvfb ${x.display}; surface: ${surface}\n` +
      `  (${os.cpus().length} cores, load ${load}). Anchor: one HTTPS POST /api/run per event from the page’s\n` +
      `  handler of the same input — a "text" button per character; for a move a "keys" F24 button, timed\n` +
      `  to its KeyPress (no pointer route over HTTP ever existed).`;

    if (link) {
      console.log(`${head}\n  Link: ${process.env.TP_LINK_INFO || ''}`);
      const lat = await latencyPhase(b, quick ? 10 : 60);
      const lags = [];
      const stale = [];
      const gains = [];
      for (let d = 0; d < (quick ? 2 : 8); d++) {
        const r = await dragLag(b, d % 2 ? -1 : 1, quick ? 120 : 240);
        if (!r) continue;
        lags.push(...r.lags);
        stale.push(...r.stale);
        gains.push(r.gain.toFixed(2));
      }
      const drops = [];
      for (let d = 0; d < (quick ? 1 : 4); d++) {
        drops.push(await dropRound(b, wire));
        wire.start();
        await pg.waitForFunction(async () => (await import('/app/live.js')).liveUp(), null, { timeout: 20000, polling: 50 });
        await sleep(500);
      }
      const bound = Number(process.env.TP_DELAY_MAX || 35) + FRAME_MS;
      const ls = stats(lags);
      const ss = stats(stale);
      const ds = stats(drops);
      console.log(`  ${''.padEnd(34)} ${'live'.padStart(11)} ${'anchor'.padStart(11)} ${'live÷anc'.padStart(8)}`);
      for (const kind of ['move', 'text']) {
        const lv = stats(lat[kind].live);
        const an = stats(lat[kind].anchor);
        row(`${kind} → X event p50`, lv.p50, an.p50);
        row(`${kind} → X event p95 (${lv.n}, lost ${lv.lost})`, lv.p95, an.p95);
      }
      row(`lag behind the finger, max (${ls.n})`, ls.max, '', `≤ ${bound.toFixed(1)} ms`, ls.max <= bound);
      row('  p50 / p99 of the lag', `${ls.p50.toFixed(1)}/${ls.p99.toFixed(1)}`, '');
      row('  just before the next update, max', ss.max, '');
      row(`link cut mid-drag → release, max (${ds.n}/${drops.length})`, ds.max, '', '≤ 1000 ms', ds.n === drops.length && ds.max <= 1000);
      console.log(`  pointer gain of the drags: ${gains.join(' ')}; releases: ${drops.map((d) => (d === null ? 'none' : d.toFixed(0))).join(' ')} ms`);
      return;
    }

    const lat = await latencyPhase(b, rounds);
    const loadLive = await loadPhase(b, pc.child.pid, false, loadSeconds);
    const loadAnchor = await loadPhase(b, pc.child.pid, true, loadSeconds);
    // Idle: nothing from the phone, then one move each way.
    const steady = stats(lat.move.live);
    const steadyAnchor = stats(lat.move.anchor);
    await sleep(idleSeconds * 1000);
    const firstLive = await b.move(false);
    await b.fingerUp();
    await sleep(100);
    await b.anchor(true);
    const firstAnchor = await b.move(true);
    await b.fingerUp();
    await b.anchor(false);

    console.log(head);
    console.log(`  ${''.padEnd(34)} ${'live'.padStart(11)} ${'anchor'.padStart(11)} ${'live÷anc'.padStart(8)}`);
    for (const [kind, goal] of [['move', 8], ['text', 10]]) {
      const lv = stats(lat[kind].live);
      const an = stats(lat[kind].anchor);
      const what = kind === 'move' ? 'touch move → X motion' : 'typed character → X KeyPress';
      row(`${what} p50`, lv.p50, an.p50);
      row(`  p95`, lv.p95, an.p95, `≤ ${goal} ms`, lv.p95 <= goal && lv.lost === 0);
      row(`  p99`, lv.p99, an.p99);
      row(`  samples (lost)`, `${lv.n} (${lv.lost})`, `${an.n} (${an.lost})`);
    }
    row(`program CPU at 120 moves/s, ${loadSeconds} s`, `${loadLive.cpu.toFixed(2)} %`, `${loadAnchor.cpu.toFixed(2)} %`, '≤ 2 %', loadLive.cpu <= 2);
    const r = (loadLive.cpu / loadAnchor.cpu).toFixed(2);
    row('  CPU live ÷ anchor', `${r}×`, '');
    row('  moves dispatched per second', loadLive.rate.toFixed(1), loadAnchor.rate.toFixed(1));
    row('  page frames per second', loadLive.fps.toFixed(1), loadAnchor.fps.toFixed(1), '60', loadLive.fps >= 59);
    row('  frames later than 25 ms', String(loadLive.longFrames), String(loadAnchor.longFrames));
    row('  X motions / F24 presses per second', loadLive.motions.toFixed(1), loadAnchor.keys.toFixed(1));
    const rp = loadAnchor.replies;
    row('  anchor replies 200 / 429 / other', '', `${rp.ok}/${rp.limited}/${rp.other}`);
    row(`first move after ${idleSeconds} s idle`, firstLive, firstAnchor, '≈ steady p50', firstLive !== null && firstLive <= Math.max(2 * steady.p50, steady.p95));
    row('  ÷ steady p50', firstLive === null ? '—' : `${(firstLive / steady.p50).toFixed(2)}×`,
      firstAnchor === null ? '—' : `${(firstAnchor / steadyAnchor.p50).toFixed(2)}×`);
  } finally {
    wire?.stop();
    await browser?.close();
    await pc?.dispose();
    rec?.stop();
    x.proc.kill('SIGTERM');
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
