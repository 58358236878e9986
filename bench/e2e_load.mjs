// The phone app in Chromium at phone size over loopback: how fast the deck is
// on screen on a first visit (new browser context: new TLS connection, empty
// cache), on a later one (same context, the service worker in control) and
// on a reload, how much of the first visit is the app's own (from the page's
// arrival to the tiles), how many bytes the first visit moves, and how long
// a tile press takes to come back as a toast. For scale, it also times the
// browser alone: the same deck, already built, from memory in a new context.
// All times are the page's own clock, from its navigation's start.
//
//   node bench/e2e_load.mjs [runs]        (VELTRANO_BIN, default build/veltrano)
//
// Uses the browser tests' harness and their playwright-core
// (tests/e2e/node_modules, installed by scripts/bootstrap).

import os from 'node:os';
import {
  PC, launchBrowser, phoneContext, networkLog, sleep, button,
} from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] || process.env.RUNS || 10);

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

// Where a visit's time went (ms since navigation start): the page's bytes
// in, the script's bytes in, its run (DOMContentLoaded), the state reply in.
function phasesOf(pg) {
  return pg.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const res = (p) => performance.getEntriesByType('resource').find((e) => new URL(e.name).pathname === p);
    const script = res('/app.js');
    const state = res('/api/state');
    return {
      html: nav.responseEnd, doc: window.__docAt, js: script ? script.responseEnd : NaN,
      dcl: nav.domContentLoadedEventEnd, state: state ? state.responseEnd : NaN,
    };
  });
}

async function main() {
  const pc = await PC.start({ settings: { pcName: 'Bench PC' } });
  const browser = await launchBrowser({ caFile: pc.caFile });
  const cold = [];
  const warm = [];
  const bytes = [];
  const bodyBytes = [];
  const phases = { cold: [], warm: [], reload: [] };
  const reload = [];
  const floor = [];
  const floorShare = [];
  const coldShare = [];
  const tap = [];
  const rawRun = [];
  try {
    // The default deck, plus a tile whose run does nothing on the PC.
    const st = await pc.state();
    const deck = st.profiles;
    const noop = button('Nothing', { type: 'none' }, { icon: '⏺️' });
    deck[0].pages[0].buttons.unshift(noop);
    await pc.setLayout(deck, st.activeProfile);
    const token = await pc.pairDevice('Bench phone');

    let snapshot = '';
    for (let i = 0; i < runs; i++) {
      const context = await phoneContext(browser, pc, { token });
      await context.addInitScript(markTiles);
      const pg = await context.newPage();
      const net = await networkLog(pg);
      await pg.goto(`${pc.phoneURL}/`, { waitUntil: 'commit' });
      cold.push(await tilesAt(pg));
      phases.cold.push(await phasesOf(pg));
      coldShare.push(await ownShare(pg));
      await pg.waitForLoadState('load');
      await pg.waitForFunction(() => navigator.serviceWorker?.controller, null, { timeout: 15000 });
      await sleep(200);
      bytes.push(net.entries().reduce((sum, e) => sum + (e.wire || 0), 0));
      bodyBytes.push(net.entries().reduce((sum, e) => sum + Math.max(0, (e.wire || 0) - (e.headerBytes || 0)), 0));
      await net.cdp.detach();

      // Second visit in the same context, the worker in control.
      const again = await context.newPage();
      await again.goto(`${pc.phoneURL}/`, { waitUntil: 'commit' });
      warm.push(await tilesAt(again));
      phases.warm.push(await phasesOf(again));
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
      await again.locator('#strip').getByRole('button', { name: 'Nothing', exact: true }).click();
      tap.push(await timing);
      rawRun.push(await again.evaluate(async (id) => {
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
      if (i === 0) snapshot = await again.evaluate(async () => {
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
      await again.waitForFunction(() => document.querySelector('#deck') && document.querySelector('#deck').getAttribute('aria-busy') !== 'true');
      await again.reload({ waitUntil: 'commit' });
      reload.push(await tilesAt(again));
      phases.reload.push(await phasesOf(again));
      await again.waitForLoadState('load');
      await context.close();
      const bare = await phoneContext(browser, pc, {});
      await bare.addInitScript(markTiles);
      const fp = await bare.newPage();
      await fp.goto('data:text/html;charset=utf-8,' + encodeURIComponent(snapshot), { waitUntil: 'commit' });
      floor.push(await tilesAt(fp));
      floorShare.push(await ownShare(fp));
      await bare.close();
    }
  } finally {
    await browser.close();
    await pc.dispose();
  }

  // The app's share of a first visit: from the HTML's arrival, or from the
  // document's start when the renderer came later, to the tiles.
  const appShare = median(cold.map((t, i) => t - Math.max(phases.cold[i].html, phases.cold[i].doc)));
  const rows = [
    ['deck on screen, cold', `${median(cold).toFixed(1)} ms`, '< 150 ms', median(cold) < 150],
    ['  app’s share: page in→tiles', `${appShare.toFixed(1)} ms`, '< 60 ms', appShare < 60],
    ['deck on screen, warm', `${median(warm).toFixed(1)} ms`, '< 50 ms', median(warm) < 50],
    ['deck on screen, reload', `${median(reload).toFixed(1)} ms`, '< 100 ms', median(reload) < 100],
    ['  same deck from memory', `${median(floor).toFixed(1)} ms`, '', null],
    ['    of which document→tiles', `${median(floorShare).toFixed(1)} ms`, '', null],
    ['  first visit document→tiles', `${median(coldShare).toFixed(1)} ms`, '', null],
    ['bytes on the wire, cold', `${(median(bytes) / 1024).toFixed(1)} KB`, '< 40 KB', median(bytes) < 40 * 1024],
    ['  of which response bodies', `${(median(bodyBytes) / 1024).toFixed(1)} KB`, '', null],
    ['tile press to toast', `${median(tap).toFixed(1)} ms`, '< 5 ms', median(tap) < 5],
    ['POST /api/run in the page', `${median(rawRun).toFixed(1)} ms`, '', null],
  ];
  const load = os.loadavg().map((x) => x.toFixed(1)).join(' ');
  console.log(`e2e_load: Chromium 390x844 @2x on loopback, medians of ${runs} runs ` +
    `(${os.cpus().length} cores, load ${load})`);
  for (const [what, value, goal, met] of rows) {
    const verdict = met === null ? '' : met ? 'met' : 'MISSED';
    console.log(`  ${what.padEnd(28)} ${value.padStart(10)}   ${goal ? `goal ${goal.padEnd(9)} ${verdict}` : ''}`);
  }
  const ratio = (xs) => (median(xs) / median(floor)).toFixed(2);
  console.log(`  beside the browser's floor: cold ${ratio(cold)}×, warm ${ratio(warm)}×, reload ${ratio(reload)}×`);
  for (const kind of ['cold', 'warm', 'reload']) {
    const m = (k) => median(phases[kind].map((p) => p[k])).toFixed(1);
    console.log(`  ${kind}: page in ${m('html')} ms, document ${m('doc')} ms, script in ${m('js')} ms, script done ${m('dcl')} ms, ` +
      `state in ${m('state')} ms`);
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
