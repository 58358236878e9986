// The connection check on the settings page: how long from a click on the
// Help tab until the check is painted with its findings, and for scale the
// same for the Logs tab (one small API read and a redraw). Also the check's
// endpoint alone, answered from the cache while the doctor's own thread
// keeps the slow probes fresh. Goal: the check drawn in under 100 ms.
//
//   node bench/doctor_page.mjs [runs]     (VELTRANO_BIN, default build/veltrano)
//
// Uses the browser tests' harness. It runs in a network namespace of its own
// with a home address (homenet.mjs), so that the doctor's probes of its own
// listeners stay inside it; the browser talks to loopback.

import '../tests/e2e/homenet.mjs';
import { PC, launchBrowser, openSettings } from '../tests/e2e/harness.mjs';
import { percentile } from './percentile.mjs';

const runs = Number(process.argv[2] || process.env.RUNS || 20);

// In the page: clicks the tab and resolves with the ms until a frame was
// painted holding `selector`.
function timeTab([label, selector]) {
  return new Promise((resolve) => {
    const t0 = performance.now();
    const done = () => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => resolve(performance.now() - t0);
      ch.port2.postMessage(0);
    });
    const obs = new MutationObserver(() => {
      if (document.querySelector(selector)) {
        obs.disconnect();
        done();
      }
    });
    obs.observe(document.body, { childList: true, subtree: true });
    [...document.querySelectorAll('button.navbtn')].find((b) => b.textContent.trim() === label).click();
  });
}

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return { median: percentile(s, 50), p95: percentile(s, 95), max: s[s.length - 1] };
}

const pc = await PC.start();
const browser = await launchBrowser();
try {
  const { page } = await openSettings(browser, pc, { tab: 'deck' });
  await page.locator('button.navbtn').first().waitFor();
  // Once, so that the doctor's first slow pass has run.
  await page.evaluate(timeTab, ['Help', 'ul.findings li']);
  await page.waitForTimeout(3000);
  const help = [], logs = [], api = [];
  for (let i = 0; i < runs; i++) {
    await page.evaluate(timeTab, ['Deck', '.deckpanel']);
    help.push(await page.evaluate(timeTab, ['Help', 'ul.findings li']));
    logs.push(await page.evaluate(timeTab, ['Logs', '.logtext, p.muted']));
    api.push(await page.evaluate(async (key) => {
      const t0 = performance.now();
      await (await fetch('/api/admin/doctor', { headers: { 'X-Veltrano-Admin': key }, cache: 'no-store' })).json();
      return performance.now() - t0;
    }, pc.adminKey));
    // A round asks the API a handful of times; without a pause the rounds
    // would outrun the per-address budget (15 a second), and a refused
    // check waits for the page's next refresh, 3 s on.
    await page.waitForTimeout(500);
  }
  const h = stats(help), l = stats(logs), a = stats(api);
  const f = (x) => x.toFixed(1);
  console.log(`runs: ${runs}`);
  console.log(`Help tab, check painted:   median ${f(h.median)} ms  p95 ${f(h.p95)} ms  max ${f(h.max)} ms`);
  console.log(`Logs tab, for scale:       median ${f(l.median)} ms  p95 ${f(l.p95)} ms  max ${f(l.max)} ms`);
  console.log(`GET /api/admin/doctor:     median ${f(a.median)} ms  p95 ${f(a.p95)} ms  max ${f(a.max)} ms`);
  console.log(`ratio Help/Logs (median):  ${(h.median / l.median).toFixed(2)}`);
  console.log(`goal (< 100 ms, p95):      ${h.p95 < 100 ? 'met' : 'missed'}`);
} finally {
  await browser.close();
  await pc.dispose();
}
