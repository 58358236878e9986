// The phone app in Chromium at phone size over loopback: how fast the deck is
// on screen on a first visit (new browser context: new TLS connection, empty
// cache), on a later one (same context, the service worker in control) and
// on a reload, how much of the first visit is the app's own (from the page's
// arrival to the tiles), how many bytes the first visit moves, and how long
// a tile press takes to come back as a toast. For scale, it also times the
// browser alone: the same deck, already built, from memory in a new context.
// All times are the page's own clock, from its navigation's start.
//
//   node bench/e2e_load.mjs [runs] [anchor]   (VELTRANO_BIN, default build/veltrano;
//                                             CPU_SLOWDOWN=4 for a slower phone,
//                                             RAW=1 for every run's reload and warm times)
//
// With an anchor (an older build of the program, or VELTRANO_ANCHOR_BIN),
// both are measured in turns in the same run and shown side by side.
//
// Uses the browser tests' harness and their playwright-core
// (tests/e2e/node_modules, installed by scripts/bootstrap).

import os from 'node:os';
import path from 'node:path';
import {
  PC, launchBrowser, phoneContext, networkLog, sleep, button,
} from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] || process.env.RUNS || 10);
// CPU_SLOWDOWN=4: every page runs on a CPU that many times slower (Chromium's
// own throttling), as on a modest phone.
const slowdown = Number(process.env.CPU_SLOWDOWN || 1);

async function slowed(pg) {
  if (slowdown > 1) {
    const cdp = await pg.context().newCDPSession(pg);
    await cdp.send('Emulation.setCPUThrottlingRate', { rate: slowdown });
  }
  return pg;
}

// In every document: the time (ms since navigation start) of the first frame
// painted with a tile in it, and of the document's start in its renderer (a
// new tab's renderer may start long after the page's bytes are in).
function markTiles() {
  window.__docAt ??= performance.now();
  const afterPaint = (fn) => requestAnimationFrame(() => {
    const ch = new MessageChannel();
    ch.port1.onmessage = fn;
    ch.port2.postMessage(0);
  });
  const seen = () => {
    if (!document.querySelector('button.tile')) return false;
    afterPaint(() => { window.__tilesAt ??= performance.now(); });
    return true;
  };
  new MutationObserver((_, obs) => { if (seen()) obs.disconnect(); })
    .observe(document, { childList: true, subtree: true });
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

async function tilesAt(pg) {
  await pg.waitForFunction(() => window.__tilesAt !== undefined, null, { timeout: 15000 });
  return pg.evaluate(() => window.__tilesAt);
}

// From the page's start in the renderer to its tiles.
const ownShare = (pg) => pg.evaluate(() => window.__tilesAt - window.__docAt);

// Where a visit's time went (ms since navigation start): the page's request
// leaving and its bytes in, the document's start, the styles', boot script's
// and app script's bytes in, the state request leaving, the app script's
// run (DOMContentLoaded), the state reply in and the first paint.
function phasesOf(pg) {
  return pg.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const res = (p) => performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === p);
    const script = res('/app.js');
    const state = res('/api/state');
    const css = res('/app.css');
    const boot = res('/boot.js');
    const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
    return {
      // The request for the page leaves: what the navigation itself took
      // before (unload of the old document, the worker's start).
      nav: nav.requestStart || nav.fetchStart,
      html: nav.responseEnd, doc: window.__docAt, js: script ? script.responseEnd : NaN,
      css: css ? css.responseEnd : NaN, boot: boot ? boot.responseEnd : NaN,
      asked: state ? state.fetchStart : NaN, sent: state ? state.requestStart : NaN,
      paint: paint ? paint.startTime : NaN,
      dcl: nav.domContentLoadedEventEnd, state: state ? state.responseEnd : NaN,
    };
  });
}

// One program under measure: its process, a browser that trusts its
// authority, a paired phone and the figures of every run.
async function openSubject(name, program) {
  const saved = process.env.VELTRANO_BIN;
  if (program) process.env.VELTRANO_BIN = program;
  let pc;
  try {
    pc = await PC.start({ settings: { pcName: 'Bench PC' } });
  } finally {
    if (saved === undefined) delete process.env.VELTRANO_BIN;
    else process.env.VELTRANO_BIN = saved;
  }
  const browser = await launchBrowser({ caFile: pc.caFile });
  // The default deck, plus a tile whose run does nothing on the PC.
  const st = await pc.state();
  const deck = st.profiles;
  const noop = button('Nothing', { type: 'none' }, { icon: '⏺️' });
  deck[0].pages[0].buttons.unshift(noop);
  await pc.setLayout(deck, st.activeProfile);
  const token = await pc.pairDevice('Bench phone');
  return {
    name, pc, browser, noop, token, snapshot: '',
    cold: [], warm: [], bytes: [], bodyBytes: [], reload: [], floor: [], floorShare: [],
    coldShare: [], tap: [], rawRun: [], phases: { cold: [], warm: [], reload: [] },
  };
}

async function closeSubject(s) {
  await s.browser?.close();
  await s.pc?.dispose();
}

async function measureRun(s, i) {
  const { pc, browser, token, noop } = s;
  const context = await phoneContext(browser, pc, { token });
  await context.addInitScript(markTiles);
  const pg = await slowed(await context.newPage());
  const net = await networkLog(pg);
  await pg.goto(`${pc.phoneURL}/`, { waitUntil: 'commit' });
  s.cold.push(await tilesAt(pg));
  s.phases.cold.push(await phasesOf(pg));
  s.coldShare.push(await ownShare(pg));
  await pg.waitForLoadState('load');
  await pg.waitForFunction(() => navigator.serviceWorker?.controller, null, { timeout: 15000 });
  await sleep(200);
  s.bytes.push(net.entries().reduce((sum, e) => sum + (e.wire || 0), 0));
  s.bodyBytes.push(net.entries().reduce((sum, e) => sum + Math.max(0, (e.wire || 0) - (e.headerBytes || 0)), 0));
  await net.cdp.detach();

  // Second visit in the same context, the worker in control.
  const again = await slowed(await context.newPage());
  await again.goto(`${pc.phoneURL}/`, { waitUntil: 'commit' });
  s.warm.push(await tilesAt(again));
  s.phases.warm.push(await phasesOf(again));
  await again.waitForLoadState('load');

  // Tile press to toast, then the bare request for comparison.
  await again.waitForFunction(() => !document.querySelector('#toast.show'), null, { timeout: 10000 });
  const timing = again.evaluate(() => new Promise((resolve) => {
    let t0;
    document.addEventListener('click', () => { t0 = performance.now(); }, { capture: true, once: true });
    const toast = document.querySelector('#toast');
    const obs = new MutationObserver(() => {
      if (t0 !== undefined && toast.classList.contains('show')) {
        obs.disconnect();
        resolve(performance.now() - t0);
      }
    });
    obs.observe(toast, { attributes: true, childList: true, subtree: true, characterData: true });
  }));
  await again.waitForFunction(() => document.querySelector('#deck') && document.querySelector('#deck').getAttribute('aria-busy') !== 'true');
  await again.locator('#strip').getByRole('button', { name: 'Nothing', exact: true }).click();
  s.tap.push(await timing);
  s.rawRun.push(await again.evaluate(async (id) => {
    const token = JSON.parse(localStorage.getItem('vt_token'));
    const t0 = performance.now();
    const res = await fetch('/api/run', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ buttonId: id, confirm: false }),
      cache: 'no-store',
    });
    await res.json();
    return performance.now() - t0;
  }, noop.id));
  // The browser's own share: the same deck, already laid out, from
  // memory (no network, no script) in a new context.
  if (i === 0) s.snapshot = await again.evaluate(async () => {
    const css = await (await fetch('/app.css')).text();
    const doc = document.documentElement.cloneNode(true);
    doc.querySelectorAll('script, link').forEach((e) => e.remove());
    const style = document.createElement('style');
    style.textContent = css;
    doc.querySelector('head').append(style);
    return '<!doctype html>' + doc.outerHTML;
  });
  // A reload of the open app: the shell from the worker's cache, the
  // last deck from the phone's memory.
  await again.reload({ waitUntil: 'commit' });
  s.reload.push(await tilesAt(again));
  s.phases.reload.push(await phasesOf(again));
  await again.waitForLoadState('load');
  await context.close();
  const bare = await phoneContext(browser, pc, {});
  await bare.addInitScript(markTiles);
  const fp = await slowed(await bare.newPage());
  await fp.goto('data:text/html;charset=utf-8,' + encodeURIComponent(s.snapshot), { waitUntil: 'commit' });
  s.floor.push(await tilesAt(fp));
  s.floorShare.push(await ownShare(fp));
  await bare.close();
}

// The rows of one program's figures: [what, value, goal, met or null].
function rowsOf(s) {
  // The app's share of a first visit: from the HTML's arrival, or from the
  // document's start when the renderer came later, to the tiles.
  const appShare = median(s.cold.map((t, i) => t - Math.max(s.phases.cold[i].html, s.phases.cold[i].doc)));
  const ms = (x) => `${x.toFixed(1)} ms`;
  const kb = (x) => `${(x / 1024).toFixed(1)} KB`;
  const ratio = (xs) => `${(median(xs) / median(s.floor)).toFixed(2)}×`;
  return [
    ['deck on screen, cold', ms(median(s.cold)), '< 150 ms', median(s.cold) < 150],
    ['  app’s share: page in→tiles', ms(appShare), '< 60 ms', appShare < 60],
    ['deck on screen, warm', ms(median(s.warm)), '< 50 ms', median(s.warm) < 50],
    ['deck on screen, reload', ms(median(s.reload)), '< 100 ms', median(s.reload) < 100],
    ['  same deck from memory', ms(median(s.floor)), '', null],
    ['    of which document→tiles', ms(median(s.floorShare)), '', null],
    ['  first visit document→tiles', ms(median(s.coldShare)), '', null],
    ['  cold / warm / reload ÷ floor', `${ratio(s.cold)} ${ratio(s.warm)} ${ratio(s.reload)}`, '', null],
    ['bytes on the wire, cold', kb(median(s.bytes)), '< 40 KB', median(s.bytes) < 40 * 1024],
    ['  of which response bodies', kb(median(s.bodyBytes)), '', null],
    ['tile press to toast', ms(median(s.tap)), '< 5 ms', median(s.tap) < 5],
    ['POST /api/run in the page', ms(median(s.rawRun)), '', null],
  ];
}

function phaseLines(s) {
  const out = [];
  for (const kind of ['cold', 'warm', 'reload']) {
    const m = (k) => median(s.phases[kind].map((p) => p[k])).toFixed(1);
    out.push(`  ${s.name} ${kind}: request ${m('nav')}, page in ${m('html')}, document ${m('doc')}, ` +
      `styles in ${m('css')}, boot.js in ${m('boot')}, state asked ${m('asked')} (sent ${m('sent')}), app.js in ${m('js')}, ` +
      `app.js done ${m('dcl')}, state in ${m('state')}, first paint ${m('paint')} ms`);
  }
  return out;
}

async function main() {
  // With an anchor program (the same bench against an older build), both
  // run in turns in this one process, and each row shows both and their
  // ratio: absolute times on a shared machine are noise.
  const anchorBin = process.argv[3] || process.env.VELTRANO_ANCHOR_BIN;
  const subjects = [];
  try {
    if (anchorBin) subjects.push(await openSubject('before', path.resolve(anchorBin)));
    subjects.push(await openSubject(anchorBin ? 'after' : 'this', null));
    for (let i = 0; i < runs; i++) {
      // Alternate which program goes first, so neither always follows the other.
      const order = i % 2 ? [...subjects].reverse() : subjects;
      for (const s of order) await measureRun(s, i);
    }
  } finally {
    for (const s of subjects) await closeSubject(s);
  }

  const load = os.loadavg().map((x) => x.toFixed(1)).join(' ');
  console.log(`e2e_load: Chromium 390x844 @2x on loopback${slowdown > 1 ? `, CPU ${slowdown}× slower` : ''}, medians of ${runs} runs ` +
    `(${os.cpus().length} cores, load ${load})`);
  const tables = subjects.map(rowsOf);
  const last = tables[tables.length - 1];
  const head = subjects.map((s) => s.name.padStart(10)).join(' ');
  console.log(`  ${''.padEnd(30)} ${head}${subjects.length > 1 ? '   after÷before' : ''}`);
  last.forEach(([what, , goal, met], r) => {
    const values = tables.map((t) => t[r][1].padStart(10)).join(' ');
    let cmp = '';
    if (subjects.length > 1) {
      const a = parseFloat(tables[0][r][1]);
      const b = parseFloat(last[r][1]);
      cmp = Number.isFinite(a) && Number.isFinite(b) && a > 0 && !what.includes('÷') ? `${(b / a).toFixed(2)}×`.padStart(8) : ''.padStart(8);
    }
    const verdict = met === null ? '' : met ? 'met' : 'MISSED';
    console.log(`  ${what.padEnd(30)} ${values}${cmp ? '  ' + cmp : ''}   ${goal ? `goal ${goal.padEnd(9)} ${verdict}` : ''}`);
  });
  for (const s of subjects) for (const line of phaseLines(s)) console.log(line);
  if (process.env.RAW) for (const s of subjects) console.log(s.name, "reload", s.reload.map((x) => x.toFixed(0)).join(" "), "warm", s.warm.map((x) => x.toFixed(0)).join(" "));
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
