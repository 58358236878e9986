// Opening the installed app: the shell comes from the worker's cache and the
// last deck from the phone's memory, before the PC has said anything; the
// PC's own deck and newer app files replace them when they arrive.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  PC, launchBrowser, phoneContext, reported, expectText, expectToast, until, screenshot,
  button, page, profile,
} from './harness.mjs';

let pc;
let browser;
let context;
let current;
let deck;

// Holds every request to one path until `release` is called, then hands it
// on to the routes set before; `arrived` settles when the first one comes in.
function hold(ctx, glob) {
  let release;
  let arrived;
  const gate = new Promise((r) => { release = r; });
  const first = new Promise((r) => { arrived = r; });
  const handler = async (route) => {
    arrived(route.request());
    await gate;
    await route.fallback().catch(() => {});
  };
  return {
    arrived: first,
    start: () => ctx.route(glob, handler),
    release: async () => {
      release();
      await ctx.unroute(glob, handler);
    },
  };
}

const tileNames = () => current.locator('#strip button.tile').evaluateAll(
  (ts) => ts.map((t) => t.getAttribute('aria-label')));

before(async () => {
  pc = await PC.start();
  deck = [profile('Desk', [page('Main', [button('Alpha', { type: 'none' })])])];
  await pc.setLayout(deck);
  browser = await launchBrowser({ caFile: pc.caFile });
  context = await phoneContext(browser, pc, { token: await pc.pairDevice() });
  current = await context.newPage();
  await current.goto(`${pc.phoneURL}/`);
  await current.locator('button.tile').first().waitFor();
  await until(() => current.evaluate(() => !!navigator.serviceWorker?.controller),
    { what: 'the service worker to control the page' });
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);

test('a reopened app draws the last deck at once, marked, and works before the PC answers', run(async () => {
  // The PC's deck changes while the phone is away.
  deck[0].pages[0].buttons.push(button('Beta', { type: 'none' }));
  await pc.setLayout(deck);

  const state = hold(context, '**/api/state');
  await state.start();
  await current.reload({ waitUntil: 'commit' });
  await state.arrived;
  // The state request leaves first; what the phone remembers is drawn meanwhile.
  await current.locator('button.tile').first().waitFor();
  assert.deepEqual(await tileNames(), ['Alpha']);
  assert.equal(await current.locator('#deck').getAttribute('aria-busy'), 'true');
  await expectText(current.locator('#online'), 'Connecting…');
  assert.equal(await current.locator('#editBtn').isDisabled(), true);
  await screenshot(current, 'instant-unconfirmed');

  // A press meanwhile reaches the PC, which answers as always.
  await current.getByRole('button', { name: 'Alpha', exact: true }).click();
  await expectToast(current, 'Alpha');

  await state.release();
  await until(async () => (await tileNames()).join() === 'Alpha,Beta', { what: 'the PC’s deck' });
  assert.equal(await current.locator('#deck').getAttribute('aria-busy'), 'false');
  await expectText(current.locator('#online'), 'Connected');
  assert.equal(await current.locator('#editBtn').isDisabled(), false);
  const kept = await current.evaluate(() => JSON.parse(localStorage.getItem('vt_deck')));
  assert.equal(kept.rev, kept.state.rev);
  assert.deepEqual(kept.state.profiles[0].pages[0].buttons.map((b) => b.label), ['Alpha', 'Beta']);
}));

test('the last deck’s picture is on screen before app.js runs, and a press waits for app.js', run(async () => {
  // No worker here, so that the page's own request for app.js can be held.
  const ctx = await phoneContext(browser, pc, { token: await pc.pairDevice('Picture phone'), serviceWorkers: 'block' });
  try {
    const pg = await ctx.newPage();
    await pg.goto(`${pc.phoneURL}/`);
    await until(() => pg.evaluate(() => !!localStorage.getItem('vt_shot')), { what: 'the deck’s picture to be kept' });
    const script = hold(ctx, '**/app.js');
    await script.start();
    await pg.reload({ waitUntil: 'commit' });
    await script.arrived;
    const names = () => pg.locator('#strip button.tile').evaluateAll((ts) => ts.map((t) => t.getAttribute('aria-label')));
    await until(async () => (await names()).join() === 'Alpha,Beta', { what: 'the picture' });
    assert.equal(await pg.evaluate(() => typeof window.veltranoBoot.state?.then), 'function', 'the state was asked for');
    assert.equal(await pg.locator('#deck').getAttribute('aria-busy'), 'true');
    await expectText(pg.locator('#online'), 'Connecting…');
    assert.equal(await pg.locator('#editBtn').isDisabled(), true);
    assert.equal(await pg.evaluate(() => document.getElementById('root').inert), true, 'the picture takes no input');
    await screenshot(pg, 'instant-picture');

    // The press lands on the deck that app.js draws in the picture's place.
    const press = pg.locator('#strip button.tile[aria-label="Beta"]').click();
    await script.release();
    await press;
    await expectToast(pg, 'Beta');
    assert.equal(await pg.evaluate(() => document.getElementById('root').inert), false);
    await expectText(pg.locator('#online'), 'Connected');
    assert.equal(await pg.locator('#deck').getAttribute('aria-busy'), 'false');
    assert.deepEqual(await names(), ['Alpha', 'Beta']);
    await screenshot(pg, 'instant-confirmed');
  } finally {
    await ctx.close();
  }
}));

test('the deck of another pairing is never drawn, and unpairing forgets it', run(async () => {
  const other = await pc.pairDevice('Other phone');
  await current.evaluate((t) => localStorage.setItem('vt_token', JSON.stringify(t)), other);
  const state = hold(context, '**/api/state');
  await state.start();
  await current.reload({ waitUntil: 'commit' });
  await state.arrived;
  // Both scripts have run and nothing remembered was fit to draw.
  await current.waitForLoadState('domcontentloaded');
  assert.equal(await current.locator('button.tile').count(), 0);
  await state.release();
  await current.locator('button.tile').first().waitFor();

  const [device] = (await pc.devices()).filter((d) => d.name === 'Other phone');
  await pc.adminOK('DELETE', `/api/admin/devices/${device.id}`);
  await current.getByRole('heading', { name: 'Connect to your PC' }).waitFor({ timeout: 8000 });
  assert.deepEqual(await current.evaluate(() => [localStorage.getItem('vt_deck'), localStorage.getItem('vt_shot')]), [null, null]);
}));

test('pairing works from the cached shell', run(async () => {
  const { token, pin } = await pc.openPairing();
  // As from the landing page: a new document, not a change of fragment.
  await current.goto('about:blank');
  await current.goto(`${pc.phoneURL}/#pair=${token}`);
  assert.ok(await current.evaluate(() => !!navigator.serviceWorker?.controller));
  await current.locator('#pin').fill(pin);
  await current.getByRole('button', { name: 'Pair', exact: true }).click();
  await until(async () => (await tileNames()).join() === 'Alpha,Beta', { what: 'the deck after pairing' });
  await expectText(current.locator('#online'), 'Connected');
}));

// The PC's app.js replaced by one that marks the page it runs in, as a new
// version of the program would serve it.
async function serveNewScript(mark) {
  const { body: original } = await pc.phone('GET', '/app.js');
  const body = `${original}\nwindow.__shellMark = ${JSON.stringify(mark)};\n`;
  const handler = async (route) => {
    await route.fulfill({
      status: 200,
      headers: { 'content-type': 'text/javascript; charset=utf-8', 'cache-control': 'public, max-age=300', etag: `"${mark}"` },
      body,
    });
  };
  await context.route('**/app.js', handler);
  return () => context.unroute('**/app.js', handler);
}

const mark = () => current.evaluate(() => window.__shellMark ?? null).catch(() => 'navigating');

test('a new app.js on the PC is offered while the user is busy, and taken at once otherwise', run(async () => {
  // The worker's fetch of the new script waits until the menu is open.
  const stop = await serveNewScript('v2');
  const script = hold(context, '**/app.js');
  await script.start();
  await current.reload();
  await current.locator('button.tile').first().waitFor();
  assert.equal(await mark(), null, 'the page came from the cache');
  await script.arrived;
  await current.getByRole('button', { name: 'Menu' }).click();
  await current.getByRole('dialog').waitFor();
  await script.release();

  const offer = current.getByRole('button', { name: 'Updated — tap to reload' });
  await offer.waitFor();
  // The deck's picture was the old version's markup.
  assert.equal(await current.evaluate(() => localStorage.getItem('vt_shot')), null);
  await screenshot(current, 'instant-update-offered');
  await offer.click();
  await until(async () => (await mark()) === 'v2', { what: 'the new script to run' });
  await current.locator('button.tile').first().waitFor();
  await stop();

  // Nothing in hand: the page takes the next version by itself.
  const stop3 = await serveNewScript('v3');
  await current.reload();
  await until(async () => (await mark()) === 'v3', { what: 'the page to reload itself', timeout: 10000 });
  await current.locator('button.tile').first().waitFor();
  await stop3();
}));
