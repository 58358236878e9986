// The phone while the PC goes away and comes back: the online indicator, the
// installed shell from the service worker, and a phone removed on the PC.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  PC, launchBrowser, openDeck, reported, expectText, until, button, page, profile,
} from './harness.mjs';

let pc;
let browser;
let current;
const poll = { timeout: 8000 }; // one 5-second poll and some room

before(async () => {
  pc = await PC.start();
  await pc.setLayout([profile('Desk', [page('Main', [button('Alpha', { type: 'none' })])])]);
  browser = await launchBrowser({ caFile: pc.caFile });
  ({ page: current } = await openDeck(browser, pc, await pc.pairDevice()));
  await until(() => current.evaluate(() => !!navigator.serviceWorker?.controller),
    { what: 'the service worker to control the page' });
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);
const online = () => current.locator('#online');

// The page hidden or seen again, as when the phone's screen goes off and on.
const setHidden = (hidden) => current.evaluate((h) => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

test('the indicator follows the PC going away and coming back', run(async () => {
  await expectText(online(), 'Connected');
  await pc.stop();
  await expectText(online(), 'Offline', poll);
  await pc.start();
  await expectText(online(), 'Connected', poll);
}));

test('the phone\'s own network dropping shows at once, without waiting for the poll', run(async () => {
  await expectText(online(), 'Connected');
  const context = current.context();
  await context.setOffline(true);
  try {
    await expectText(online(), 'Offline', { timeout: 1000 });
  } finally {
    await context.setOffline(false);
  }
  await expectText(online(), 'Connected', poll);
}));

test('without the PC the installed shell opens and offers to retry', run(async () => {
  await pc.stop();
  await current.reload();
  await current.getByRole('heading', { name: 'Can’t reach your PC' }).waitFor();
  // The shell came from the worker's cache: the style sheet applies.
  const bg = await current.evaluate(() =>
    getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
  assert.equal(bg, '#0a0c12');

  // A hidden page asks nothing, so the page cannot come back by itself
  // before the button is pressed.
  await setHidden(true);
  await pc.start();
  await current.getByRole('button', { name: 'Try again' }).click();
  await current.locator('button.tile').first().waitFor();
  await expectText(online(), 'Connected');
  await setHidden(false);
}));

test('a phone removed on the PC falls back to the unpaired screen', run(async () => {
  const [device] = await pc.devices();
  await pc.adminOK('DELETE', `/api/admin/devices/${device.id}`);
  await current.getByRole('heading', { name: 'Connect to your PC' }).waitFor(poll);
  await current.getByText('This phone isn’t paired with the PC anymore. Scan a fresh QR code to reconnect.').waitFor();
  assert.equal(await current.evaluate(() => localStorage.getItem('vt_token')), null);
}));
