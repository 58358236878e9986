// A phone page left open while the PC stops and starts again: the time from
// the phone listener being back (a verified TLS handshake from this process,
// tried every 5 ms) to "Connected" on the page (goal: under 1 s). Each run
// stops the program, waits until the page says "Offline", keeps the PC away
// for a while that differs from run to run (so that the page's asking is
// caught at every phase), and starts it again on the same data folder.
//
//   node bench/reconnect.mjs [runs]         (VELTRANO_BIN, default build/veltrano)
//
// With VELTRANO_BASE_BIN (for example the build before the quicker asking)
// both programs are measured in turn and the ratio of the medians is
// printed. Uses the browser tests' harness; everything talks to 127.0.0.1.

import tls from 'node:tls';
import os from 'node:os';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import {
  PC, launchBrowser, openDeck, expectText, sleep, button, page, profile,
} from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] || process.env.RUNS || 10);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Resolves with the wall-clock time of the first verified handshake.
function listenerBack(pc, ca) {
  return new Promise((resolve) => {
    const attempt = () => {
      const sock = tls.connect({ host: '127.0.0.1', port: pc.httpsPort, ca, servername: 'localhost' });
      sock.once('secureConnect', () => {
        const at = Date.now();
        sock.destroy();
        resolve(at);
      });
      sock.once('error', () => {
        sock.destroy();
        setTimeout(attempt, 5);
      });
    };
    attempt();
  });
}

async function measure(program) {
  process.env.VELTRANO_BIN = program;
  const pc = await PC.start();
  const browser = await launchBrowser({ caFile: pc.caFile });
  const times = [];
  try {
    await pc.setLayout([profile('Desk', [page('Main', [button('Alpha', { type: 'none' })])])]);
    const { page: pg } = await openDeck(browser, pc, await pc.pairDevice('Bench phone'));
    const ca = readFileSync(pc.caFile);
    for (let i = 0; i < runs; i++) {
      await pc.stop();
      await expectText(pg.locator('#online'), 'Offline', { timeout: 15000 });
      await pg.evaluate(() => {
        window.__connectedAt = undefined;
        const el = document.getElementById('online');
        const obs = new MutationObserver(() => {
          if (el.querySelector('.word').textContent === 'Connected') {
            window.__connectedAt = Date.now();
            obs.disconnect();
          }
        });
        obs.observe(el, { subtree: true, childList: true, characterData: true });
      });
      await sleep(300 + ((i * 1700) % 5000)); // the PC is away for a while
      const back = listenerBack(pc, ca);
      await pc.start();
      const backAt = await back;
      await pg.waitForFunction(() => window.__connectedAt !== undefined, null, { timeout: 20000 });
      times.push((await pg.evaluate(() => window.__connectedAt)) - backAt);
    }
  } finally {
    await browser.close();
    await pc.dispose();
  }
  return times;
}

function report(name, times) {
  const sorted = [...times].sort((a, b) => a - b);
  console.log(`  ${name.padEnd(12)} median ${median(times).toFixed(0)} ms, ` +
    `max ${sorted.at(-1)} ms (runs: ${sorted.join(' ')})`);
}

async function main() {
  const here = path.dirname(new URL(import.meta.url).pathname);
  const program = path.resolve(process.env.VELTRANO_BIN || path.join(here, '../build/veltrano'));
  const base = process.env.VELTRANO_BASE_BIN ? path.resolve(process.env.VELTRANO_BASE_BIN) : '';
  const load = os.loadavg().map((x) => x.toFixed(1)).join(' ');
  console.log(`reconnect: listener back to "Connected" on an open phone page, ${runs} runs ` +
    `(${os.cpus().length} cores, load ${load}); goal under 1000 ms`);
  const now = await measure(program);
  report('this build', now);
  if (base) {
    const before = await measure(base);
    report('baseline', before);
    console.log(`  baseline / this build: ${(median(before) / median(now)).toFixed(1)} times as long`);
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
