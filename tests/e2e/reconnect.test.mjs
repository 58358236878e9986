// The phone comes back by itself after the PC was away: it asks again every
// half second while the PC is gone, less and less often after a minute, not
// at all while the page is hidden, and at once when the page is seen again or
// the browser says the network is back. The page runs on Playwright's fake
// clock, so the schedule is checked exactly, not timed.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  PC, launchBrowser, phoneContext, reported, expectText, until, button, page, profile,
} from './harness.mjs';

let pc;
let browser;
let token;
let current;

before(async () => {
  pc = await PC.start();
  await pc.setLayout([profile('Desk', [page('Main', [button('Alpha', { type: 'none' })])])]);
  browser = await launchBrowser({ caFile: pc.caFile });
  token = await pc.pairDevice();
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);

// The deck on a paired phone whose clock stands still until the test moves
// it. window.__asked collects the (fake) times at which the app asked the PC
// for its revision.
async function openPhone() {
  const context = await phoneContext(browser, pc, { token });
  await context.clock.install();
  await context.addInitScript(() => {
    window.__asked = [];
    const real = window.fetch;
    window.fetch = function (input, ...rest) {
      const url = typeof input === 'string' ? input : input.url;
      if (new URL(url, location.href).pathname === '/api/rev') window.__asked.push(Date.now());
      return real.call(this, input, ...rest);
    };
  });
  const pg = await context.newPage();
  current = pg;
  await pg.goto(`${pc.phoneURL}/`);
  await pg.locator('button.tile').first().waitFor();
  await expectText(pg.locator('#online'), 'Connected');
  const now = await pg.evaluate(() => Date.now());
  await pg.clock.pauseAt(now + 1000);
  // A mark that a reload would wipe out.
  await pg.evaluate(() => { window.__sameDocument = true; });
  return { context, page: pg };
}

// The page hidden or seen again, as when the phone's screen goes off and on.
function setHidden(pg, hidden) {
  return pg.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

const asked = (pg) => pg.evaluate(() => window.__asked.length);

// Stops the PC and lets the page find out (a look at the page asks the PC).
async function goAway(pg) {
  await pc.stop();
  await setHidden(pg, false);
  await expectText(pg.locator('#online'), 'Offline');
  return pg.evaluate(() => Date.now());
}

test('the phone is back within a second of the PC, without a reload', run(async () => {
  const { context, page: pg } = await openPhone();
  try {
    await goAway(pg);
    await pc.start();
    await pg.clock.runFor(1000);
    await expectText(pg.locator('#online'), 'Connected');
    await pg.locator('button.tile', { hasText: 'Alpha' }).waitFor();
    assert.equal(await pg.evaluate(() => window.__sameDocument), true);
  } finally {
    await context.close();
  }
}));

test('every half second for a minute, then less and less often down to the poll', run(async () => {
  const { context, page: pg } = await openPhone();
  try {
    const since = await goAway(pg);
    const before = await asked(pg);
    await pg.clock.runFor(120000);
    const times = (await pg.evaluate(() => window.__asked)).slice(before).map((t) => t - since);
    const want = [];
    for (let t = 500; t <= 60000; t += 500) want.push(t);
    for (const gap of [1000, 2000, 4000]) want.push(want.at(-1) + gap);
    while (want.at(-1) + 5000 <= 120000) want.push(want.at(-1) + 5000);
    assert.deepEqual(times, want);
  } finally {
    await pc.start();
    await context.close();
  }
}));

test('a hidden page asks nothing; seen again or back on the network it asks at once', run(async () => {
  const { context, page: pg } = await openPhone();
  try {
    await goAway(pg);
    await pg.clock.runFor(90000); // into the slower asking

    await setHidden(pg, true);
    let n = await asked(pg);
    await pg.clock.runFor(30000);
    assert.equal(await asked(pg), n, 'a hidden page asked the PC');

    // Seen again: at once, and then every half second again.
    await setHidden(pg, false);
    assert.equal(await asked(pg), n + 1);
    await pg.clock.runFor(1000);
    assert.equal(await asked(pg), n + 3);

    // Back on the network after the slower asking set in again.
    await pg.clock.runFor(90000);
    n = await asked(pg);
    await pg.evaluate(() => window.dispatchEvent(new Event('online')));
    assert.equal(await asked(pg), n + 1);
    await pg.clock.runFor(1000);
    assert.equal(await asked(pg), n + 3);

    await pc.start();
    await until(async () => {
      await pg.clock.runFor(500);
      return (await pg.locator('#online').textContent()).trim() === 'Connected';
    }, { what: 'the phone to come back' });
  } finally {
    await context.close();
  }
}));
