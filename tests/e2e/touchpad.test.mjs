// The touchpad and live keyboard, driven through the phone app's real touch
// events (the DevTools protocol's, as a phone's screen sends them) against
// a private X server that the program drives: an X client (xrecord) there
// records the pointer, button, wheel and key events that arrive. Also the
// screen's own words when the PC refuses, and that nothing stays held when
// the phone goes mid-drag.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  PC, launchBrowser, phoneContext, reported, screenshot, sleep, until, expectText,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const xrecordBin = path.resolve(process.env.VELTRANO_XRECORD || path.join(here, '../../build/tests/xrecord'));
const xvfb = ['/usr/bin/Xvfb', '/usr/local/bin/Xvfb'].find((p) => existsSync(p));
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const skip = !xvfb ? 'Xvfb is not installed' : !existsSync(xrecordBin) ? `no ${xrecordBin} (build it first)` : false;

// A private X server on a display number it picks itself.
async function startXvfb() {
  const child = spawn(xvfb, ['-displayfd', '3', '-nolisten', 'tcp', '-noreset', '-screen', '0', '1280x800x24'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const display = await new Promise((resolve, reject) => {
    let got = '';
    child.stdio[3].on('data', (b) => {
      got += b.toString();
      if (got.includes('\n')) resolve(':' + got.trim());
    });
    child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { child, display };
}

// The recording X client: every event it has seen since the last take().
class XRecorder {
  static async start(display) {
    const r = new XRecorder();
    r.child = spawn(xrecordBin, [display], { stdio: ['pipe', 'pipe', 'inherit'] });
    r.events = [];
    r.lastAt = 0;
    let rest = '';
    const ready = new Promise((resolve) => { r.ready = resolve; });
    r.child.stdout.on('data', (b) => {
      const lines = (rest + b.toString()).split('\n');
      rest = lines.pop();
      for (const l of lines) {
        const e = JSON.parse(l);
        if (e.e === 'ready') r.ready(e);
        else r.events.push(e);
        r.lastAt = Date.now();
      }
    });
    r.screen = await ready;
    return r;
  }

  // Waits until nothing has come for `quiet` ms, then hands over what came.
  async take(quiet = 300) {
    await sleep(quiet);
    while (Date.now() - this.lastAt < quiet) await sleep(50);
    return this.events.splice(0);
  }

  stop() { this.child.stdin.end(); }
}

// What the X client saw, in short: motion as its net distance, buttons
// and keys in order ("press 1", "release 3", "key ctrl+c").
function summary(events) {
  const out = [];
  let from = null;
  let to = null;
  for (const e of events) {
    if (e.e === 'motion') {
      if (!from) from = lastPos;
      to = e;
      lastPos = e;
      continue;
    }
    // A modifier's own press is in the state of the key it goes with.
    if (e.e === 'key') { if (!/^(Control|Shift|Alt|Super|Meta)_[LR]$/.test(e.sym)) out.push(`key ${[...e.mods, e.sym].join('+')}`); }
    else out.push(`${e.e} ${e.b}`);
  }
  const moved = to ? { dx: to.x - from.x, dy: to.y - from.y } : { dx: 0, dy: 0 };
  return { moved, buttons: out };
}
let lastPos = null;

// The text the key presses would leave in a one-line editor.
function typed(events, start = '') {
  let text = [...start];
  let caret = text.length;
  for (const e of events) {
    if (e.e !== 'key') continue;
    if (e.sym === 'BackSpace') { if (caret > 0) text.splice(--caret, 1); }
    else if (e.sym === 'Left') caret = Math.max(0, caret - 1);
    else if (e.sym === 'Right') caret = Math.min(text.length, caret + 1);
    else if (e.text && !e.mods.some((m) => m !== 'shift')) text.splice(caret++, 0, e.text);
  }
  return text.join('');
}

let x;
let rec;
let pc;
let browser;
let context;
let pg;
let cdp;
let pad;

before(async () => {
  if (skip) return;
  x = await startXvfb();
  rec = await XRecorder.start(x.display);
  lastPos = { x: rec.screen.w / 2, y: rec.screen.h / 2 };
  pc = await PC.start({ env: { DISPLAY: x.display } });
  browser = await launchBrowser({ caFile: pc.caFile });
  const token = await pc.pairDevice();
  ({ context, pg } = await openPad(token));
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
  rec?.stop();
  x?.child.kill();
});

async function openPad(token) {
  const ctx = await phoneContext(browser, pc, { token });
  const page = await ctx.newPage();
  await page.goto(`${pc.phoneURL}/`);
  await page.getByRole('button', { name: 'Touchpad' }).click();
  await page.locator('#touchpad').waitFor();
  await until(() => page.evaluate(() => document.getElementById('padStatus').hidden), { what: 'the live connection' });
  cdp = await ctx.newCDPSession(page);
  pad = await page.locator('#touchpad').boundingBox();
  return { context: ctx, pg: page };
}

const run = (fn) => reported(() => pc, () => pg, fn);

// Touches on the screen, as fingers at CSS pixel points.
const points = (ps) => ps.map(([px, py], id) => ({ x: px, y: py, id }));
const touch = (type, ps) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: points(ps) });
const centre = () => [pad.x + pad.width / 2, pad.y + pad.height / 2];
// `fingers` points around the middle of the pad, 60 px apart.
const fingers = (n, [cx, cy] = centre()) => Array.from({ length: n }, (_, i) => [cx + (i - (n - 1) / 2) * 60, cy]);

async function tap(ps, holdMs = 40) {
  await touch('touchStart', ps);
  await sleep(holdMs);
  await touch('touchEnd', []);
}

// Moves the fingers by (dx, dy) in `steps` events `stepMs` apart, then
// lifts them unless `lift` is false.
async function swipe(ps, [dx, dy], { steps = 10, stepMs = 16, lift = true, down = true } = {}) {
  if (down) await touch('touchStart', ps);
  for (let i = 1; i <= steps; i++) {
    await sleep(stepMs);
    await touch('touchMove', ps.map(([px, py]) => [px + (dx * i) / steps, py + (dy * i) / steps]));
  }
  if (lift) {
    await sleep(stepMs);
    await touch('touchEnd', []);
  }
}

const count = (buttons, what) => buttons.filter((b) => b === what).length;

test('gestures on the touchpad reach the X server as pointer, button and wheel events', { skip }, run(async () => {
  await rec.take();
  const rows = [];
  const gesture = async (name, drive, check) => {
    await drive();
    const s = summary(await rec.take(400));
    rows.push(`${name}: ${s.moved.dx || s.moved.dy ? `moved ${s.moved.dx},${s.moved.dy} ` : ''}${s.buttons.join(', ')}`);
    check(s, name);
  };
  const onlyButtons = (want) => (s, name) => {
    assert.deepEqual(s.buttons, want, name);
    assert.deepEqual(s.moved, { dx: 0, dy: 0 }, `${name}: the pointer moved`);
  };
  const wheel = (button, other) => (s, name) => {
    assert.ok(count(s.buttons, `press ${button}`) >= 2, `${name}: ${s.buttons}`);
    assert.equal(count(s.buttons, `press ${other}`), 0, `${name}: ${s.buttons}`);
    assert.equal(count(s.buttons, 'press 1'), 0, `${name}: ${s.buttons}`);
  };

  let base;
  await gesture('one finger right', () => swipe(fingers(1), [100, 0]), (s) => {
    base = s.moved.dx;
    assert.ok(s.moved.dx > 100 && Math.abs(s.moved.dy) <= 2, JSON.stringify(s));
    assert.deepEqual(s.buttons, []);
  });
  let slow;
  await gesture('slow 40 px left', () => swipe(fingers(1), [-40, 0], { steps: 40, stepMs: 25 }), (s) => { slow = -s.moved.dx; });
  await gesture('fast 40 px left', () => swipe(fingers(1), [-40, 0], { steps: 2, stepMs: 8 }), (s) => {
    assert.ok(slow > 20 && slow <= 50, `a slow move goes about as far as the finger: ${slow}`);
    assert.ok(-s.moved.dx > 2.5 * slow, `a flick goes further than a slow move: ${-s.moved.dx} vs ${slow}`);
  });
  await gesture('tap', () => tap(fingers(1)), onlyButtons(['press 1', 'release 1']));
  await sleep(400);
  await gesture('two-finger tap', () => tap(fingers(2)), onlyButtons(['press 3', 'release 3']));
  await gesture('three-finger tap', () => tap(fingers(3)), onlyButtons(['press 2', 'release 2']));
  await sleep(400);
  await gesture('double tap', async () => { await tap(fingers(1)); await sleep(80); await tap(fingers(1)); },
    onlyButtons(['press 1', 'release 1', 'press 1', 'release 1']));
  await sleep(400);

  // Tap, then touch again and hold: the drag is picked up and stays after
  // the finger lifts, until a tap drops it.
  await gesture('tap, hold and move', async () => {
    await tap(fingers(1));
    await sleep(80);
    await touch('touchStart', fingers(1));
    await sleep(300);
    await swipe(fingers(1), [0, 60], { down: false });
  }, (s, name) => {
    assert.deepEqual(s.buttons, ['press 1', 'release 1', 'press 1'], name);
    assert.ok(s.moved.dy > 40, JSON.stringify(s));
  });
  await expectText(pg.locator('.dragmark'), 'Dragging — tap to drop');
  await screenshot(pg, 'touchpad-dragging');
  await gesture('tap to drop', () => tap(fingers(1)), onlyButtons(['release 1']));
  assert.equal(await pg.locator('.dragmark').textContent(), '');
  await sleep(400);
  await gesture('press and hold, move', async () => {
    await touch('touchStart', fingers(1));
    await sleep(750);
    await swipe(fingers(1), [0, -60], { down: false });
  }, (s, name) => {
    assert.deepEqual(s.buttons, ['press 1'], name);
    assert.ok(s.moved.dy < -40, JSON.stringify(s));
  });
  await gesture('tap to drop', () => tap(fingers(1)), onlyButtons(['release 1']));

  // Natural scrolling: the content follows the fingers; fingers down show
  // what is above (wheel up, 4), fingers left what is to the right (7).
  const two = fingers(2, [centre()[0], centre()[1] - 100]);
  // Each wheel notch is a short haptic tick on the phone, as a wheel's detents.
  await pg.evaluate(() => {
    window.padTicks = 0;
    navigator.vibrate = (pattern) => { if (pattern === 4) window.padTicks++; return true; };
  });
  await gesture('two fingers down', () => swipe(two, [0, 160], { steps: 16 }), wheel(4, 5));
  const ticks = await pg.evaluate(() => window.padTicks);
  assert.ok(ticks >= 3 && ticks <= 5, `${ticks} haptic ticks for a scroll of 4 notches`);
  await gesture('two fingers up', () => swipe(fingers(2, [centre()[0], centre()[1] + 100]), [0, -160], { steps: 16 }), wheel(5, 4));
  await gesture('two fingers left', () => swipe(fingers(2), [-160, 0], { steps: 16 }), wheel(7, 6));
  await gesture('two fingers right', () => swipe(fingers(2, [centre()[0] - 80, centre()[1]]), [160, 0], { steps: 16 }), wheel(6, 7));

  // Classic direction, from the screen's settings (kept on the phone).
  await pg.getByRole('button', { name: 'Touchpad settings' }).click();
  await pg.getByRole('dialog', { name: 'Touchpad' }).waitFor();
  await pg.evaluate(() => Promise.all(document.getAnimations().map((an) => an.finished.catch(() => {}))));
  await screenshot(pg, 'touchpad-settings');
  await pg.getByRole('checkbox', { name: 'Natural scrolling' }).click();
  await pg.getByRole('slider', { name: 'Pointer speed' }).fill('2');
  await pg.keyboard.press('Escape');
  await pg.locator('.sheet').waitFor({ state: 'detached' });
  let together;
  await gesture('two fingers down, classic', () => swipe(two, [0, 160], { steps: 16 }), (s, name) => {
    wheel(5, 4)(s, name);
    together = count(s.buttons, 'press 5');
  });
  // A phone that reports the fingers one at a time scrolls as far.
  await gesture('two fingers down one at a time, classic', async () => {
    await touch('touchStart', two);
    const at = two.map((q) => [...q]);
    for (let i = 0; i < 32; i++) {
      at[i % 2][1] += 10;
      await touch('touchMove', at);
      await sleep(8);
    }
    await touch('touchEnd', []);
  }, (s) => assert.equal(count(s.buttons, 'press 5'), together, s.buttons.join(', ')));
  await gesture('one finger right, speed 2', () => swipe(fingers(1), [100, 0]), (s) => {
    assert.ok(s.moved.dx > 1.6 * base && s.moved.dx < 2.4 * base, `${s.moved.dx} at speed 2 against ${base}`);
  });
  assert.deepEqual(await pg.evaluate(() => JSON.parse(localStorage.getItem('vt_pad'))), { speed: 2, natural: false });

  // The strips hold their buttons while pressed.
  const strip = async (id) => {
    const b = await pg.locator(id).boundingBox();
    const at = [[b.x + b.width / 2, b.y + b.height / 2]];
    await touch('touchStart', at);
    await sleep(200);
    await touch('touchEnd', []);
  };
  await gesture('left strip', () => strip('#padLeft'), onlyButtons(['press 1', 'release 1']));
  await gesture('right strip', () => strip('#padRight'), onlyButtons(['press 3', 'release 3']));
  console.log(rows.map((r) => '  ' + r).join('\n'));
}));

test('the phone sends moves once per frame, pings only while a button is held, and nothing when idle', { skip }, run(async () => {
  const sent = [];
  await cdp.send('Network.enable');
  const onFrame = (e) => sent.push(JSON.parse(e.response.payloadData));
  cdp.on('Network.webSocketFrameSent', onFrame);
  try {
    await rec.take();
    sent.length = 0;
    await sleep(2000);
    assert.deepEqual(sent, [], 'an idle connection sent something');

    // Moves within one frame: the first goes out at once, the rest as one
    // with the next frame, fractions and all (the module is the page's own:
    // the same instance the touchpad uses).
    await pg.evaluate(() => import('/app/live.js').then((live) => {
      for (let i = 0; i < 40; i++) live.sendLive({ t: 'move', dx: 0.5, dy: -0.25 });
    }));
    await rec.take();
    assert.ok(sent.length <= 2 && sent.every((m) => m.t === 'move'), JSON.stringify(sent));
    assert.deepEqual(sent.reduce((a, m) => [a[0] + m.dx, a[1] + m.dy], [0, 0]), [20, -10]);
    sent.length = 0;

    // A finger resting mid-drag: the PC hears from the phone every 300 ms.
    const [cx, cy] = centre();
    await touch('touchStart', [[cx, cy]]);
    await sleep(750);
    const from = sent.length;
    await sleep(1200);
    const pings = sent.slice(from).filter((m) => m.t === 'ping').length;
    assert.ok(pings >= 3 && pings <= 5, `${pings} pings in 1.2 s`);
    await touch('touchEnd', []);
    await sleep(100);
    await tap(fingers(1));
    assert.deepEqual(summary(await rec.take()).buttons, ['press 1', 'release 1']);
    sent.length = 0;
    await sleep(1000);
    assert.deepEqual(sent.filter((m) => m.t === 'ping'), [], 'pings went on after the drop');
  } finally {
    cdp.off('Network.webSocketFrameSent', onFrame);
  }
}));

test('the live keyboard types ASCII, non-ASCII, composed and corrected text, and the key row with sticky modifiers', { skip }, run(async () => {
  const input = pg.locator('#liveKeys');
  await input.focus();
  await rec.take();
  await pg.keyboard.type('Hi there');
  assert.equal(typed(await rec.take()), 'Hi there');

  await cdp.send('Input.insertText', { text: 'é ß 😀' });
  assert.equal(typed(await rec.take()), 'é ß 😀');

  // A composing keyboard: the word grows in the input, then is committed.
  for (const t of ['w', 'wo', 'wor']) await cdp.send('Input.imeSetComposition', { text: t, selectionStart: t.length, selectionEnd: t.length });
  await cdp.send('Input.insertText', { text: 'word' });
  assert.equal(typed(await rec.take()), 'word');

  // A prediction replacing the word before the caret, with no key events,
  // as Android keyboards do.
  await pg.keyboard.type(' teh ');
  await pg.evaluate(() => {
    const el = document.getElementById('liveKeys');
    el.value = el.value.replace(/teh $/, 'the ');
    el.dispatchEvent(new InputEvent('input', { inputType: 'insertReplacementText' }));
  });
  assert.equal(typed(await rec.take(), 'word'), 'word the ');
  await pg.keyboard.press('Backspace');
  await pg.keyboard.press('Enter');
  assert.deepEqual(summary(await rec.take()).buttons, ['key BackSpace', 'key Return']);

  const screen = pg.getByRole('region', { name: 'Touchpad and keyboard' });
  const key = (name) => screen.getByRole('button', { name, exact: true }).click();
  await key('Ctrl');
  assert.equal(await screen.getByRole('button', { name: 'Ctrl' }).getAttribute('aria-pressed'), 'true');
  await input.focus();
  await pg.keyboard.type('c');
  await key('Esc');
  await key('Shift');
  await key('Home');
  await key('Alt');
  await key('Tab');
  await key('Left arrow');
  await key('PgDn (Page Down)');
  await key('Del (Delete)');
  await key('F1–12 (function keys)');
  await key('Super');
  await key('F5');
  await key('F12');
  assert.deepEqual(summary(await rec.take()).buttons, [
    'key ctrl+c', 'key Escape', 'key shift+Home', 'key alt+Tab', 'key Left', 'key Next', 'key Delete', 'key super+F5', 'key F12',
  ]);
  assert.equal(await screen.getByRole('button', { name: 'Ctrl' }).getAttribute('aria-pressed'), 'false');
  await key('F1–12 (function keys)');
}));

test('the touchpad looks right in portrait and landscape and axe finds nothing serious', { skip }, run(async () => {
  await pg.evaluate(() => document.activeElement && document.activeElement.blur());
  await screenshot(pg, 'touchpad-portrait');
  await pg.setViewportSize({ width: 844, height: 390 });
  await sleep(300);
  await screenshot(pg, 'touchpad-landscape');
  const box = await pg.locator('#touchpad').boundingBox();
  assert.ok(box.width > 844 * 0.6 && box.height > 390 * 0.6, `the surface fills a landscape screen: ${JSON.stringify(box)}`);
  await pg.setViewportSize({ width: 390, height: 844 });
  pad = await pg.locator('#touchpad').boundingBox();
  // The page itself neither scrolls nor zooms under the fingers.
  await swipe(fingers(2), [0, -300], { steps: 10 });
  assert.deepEqual(await pg.evaluate(() => [window.scrollY, window.visualViewport.scale]), [0, 1]);
  await rec.take();
  await pg.evaluate(axeSource);
  const bad = await pg.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] })
    .then((r) => r.violations.filter((v) => ['serious', 'critical'].includes(v.impact))
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)));
  assert.deepEqual(bad, []);
  // The deck behind the screen takes neither the focus nor a screen reader.
  assert.equal(await pg.evaluate(() => document.getElementById('root').inert), true);
}));

test('the screen says why when the PC refuses, and comes back when it takes input again', { skip }, run(async () => {
  const settings = async (change) => {
    const got = await pc.adminOK('GET', '/api/admin/settings');
    await pc.adminOK('PUT', '/api/admin/settings', { ...got.settings, ...change });
  };
  const status = pg.locator('#padStatus');
  const cases = [
    [{ paused: true }, 'Veltrano is paused on the PC', { paused: false }],
    [{ allowPhoneInput: false }, 'The touchpad and keyboard are turned off in Veltrano settings on your PC', { allowPhoneInput: true }],
  ];
  for (const [change, words, undo] of cases) {
    await settings(change);
    await expectText(status, words, { timeout: 5000 });
    if (change.paused) await screenshot(pg, 'touchpad-paused');
    await tap(fingers(1));
    assert.deepEqual(summary(await rec.take()).buttons, [], `a tap went through: ${words}`);
    await settings(undo);
    await until(() => status.isHidden(), { timeout: 8000, what: `the connection back after ${words}` });
    await sleep(400);
    await tap(fingers(1));
    assert.deepEqual(summary(await rec.take()).buttons, ['press 1', 'release 1']);
    await sleep(400);
  }
}));

test('after the PC restarts, the touchpad is connected again at once and works', { skip }, run(async () => {
  await pc.restart();
  const back = Date.now();
  await until(() => pg.locator('#padStatus').isHidden(), { timeout: 5000, what: 'the live connection back' });
  const took = Date.now() - back;
  assert.ok(took < 3000, `back after ${took} ms`);
  await rec.take();
  await tap(fingers(1));
  assert.deepEqual(summary(await rec.take()).buttons, ['press 1', 'release 1']);
  await sleep(400);
}));

test('“mouse” and “touchpad”, typed on the deck, open the touchpad on that phone', { skip }, run(async () => {
  for (const words of ['mouse', 'open the touchpad']) {
    await pg.getByRole('button', { name: 'Back to the deck' }).click();
    await pg.locator('#touchpad').waitFor({ state: 'detached' });
    await pg.locator('#cmd').fill(words);
    await pg.locator('#cmd').press('Enter');
    await pg.locator('#touchpad').waitFor();
  }
  await until(() => pg.locator('#padStatus').isHidden(), { what: 'the live connection' });
  pad = await pg.locator('#touchpad').boundingBox();
}));

test('a drag in progress is released when the phone closes the page', { skip }, run(async () => {
  await rec.take();
  await touch('touchStart', fingers(1));
  await sleep(750);
  await swipe(fingers(1), [30, 0], { down: false, lift: false });
  // The finger rests: the phone keeps the PC hearing from it.
  await sleep(1500);
  assert.deepEqual(summary(await rec.take(100)).buttons, ['press 1']);
  await pg.close();
  const released = await until(() => rec.events.find((e) => e.e === 'release'), { timeout: 1500, what: 'the release' });
  assert.equal(released.b, 1);
  pg = null;
}));

test('removing the phone on the PC mid-drag releases the button and unpairs the phone', { skip }, run(async () => {
  const token = await pc.pairDevice('Second phone');
  ({ context, pg } = await openPad(token));
  await rec.take();
  await touch('touchStart', fingers(1));
  await sleep(750);
  assert.deepEqual(summary(await rec.take(100)).buttons, ['press 1']);
  const id = (await pc.devices()).find((d) => d.name === 'Second phone').id;
  await pc.adminOK('DELETE', `/api/admin/devices/${id}`);
  const released = await until(() => rec.events.find((e) => e.e === 'release'), { timeout: 1000, what: 'the release' });
  assert.equal(released.b, 1);
  await pg.getByRole('heading', { name: 'Connect to your PC' }).waitFor({ timeout: 3000 });
  assert.equal(await pg.locator('.padscreen').count(), 0);
}));
