// From the QR code to the deck: the landing page on the setup port finds out
// whether the phone trusts the PC's authority, hands over to the secure app
// with the pairing token, and the pairing screen takes the PIN.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  PC, launchBrowser, phoneContext, screenshot, reported, expectText, expectToast, phoneName, button, page, profile,
} from './harness.mjs';

const pcName = 'Den PC';
let pc;
let trusting; // Chromium with the PC's authority in its NSS database
let stranger; // Chromium with an empty NSS database
let current;

before(async () => {
  pc = await PC.start({ settings: { pcName } });
  await pc.setLayout([profile('Desk', [page('Main', [button('Alpha', { type: 'none' })])])]);
  trusting = await launchBrowser({ caFile: pc.caFile });
  stranger = await launchBrowser();
});

after(async () => {
  await trusting?.close();
  await stranger?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);

async function newPage(browser) {
  const context = await phoneContext(browser, pc);
  current = await context.newPage();
  return current;
}

test('the phone app loads only when the authority is in the trust store', run(async () => {
  const p = await newPage(trusting);
  const res = await p.goto(`${pc.phoneURL}/`);
  assert.equal(res.status(), 200);
  assert.match((await res.securityDetails())?.issuer ?? '', /^Veltrano Local CA/);
  await p.context().close();

  const q = await newPage(stranger);
  await assert.rejects(q.goto(`${pc.phoneURL}/`), /ERR_CERT_AUTHORITY_INVALID/);
  await q.context().close();
}));

test('a trusting phone goes from the QR code to the deck', run(async () => {
  const { token, pin } = await pc.openPairing();
  const p = await newPage(trusting);
  await p.goto(`${pc.setupURL}/p/${token}`);

  // The landing page hands over to the secure app with the pairing token.
  await p.waitForURL((u) => u.origin === pc.phoneURL, { timeout: 10000 });
  assert.equal(new URL(p.url()).hash, `#pair=${token}`);
  await p.getByRole('heading', { name: 'Pair this phone' }).waitFor();
  assert.equal(await p.locator('#devname').inputValue(), phoneName);

  // Digits only, at most six; the sixth moves the focus to "Pair".
  await p.locator('#pin').pressSequentially(` ${pin.slice(0, 3)} ${pin.slice(3)}9`);
  assert.equal(await p.locator('#pin').inputValue(), pin);
  assert.equal(await p.evaluate(() => document.activeElement?.textContent?.trim()), 'Pair');
  await screenshot(p, 'pairing');

  await p.getByRole('button', { name: 'Pair', exact: true }).click();
  await p.locator('button.tile').first().waitFor();
  await expectToast(p, 'Paired! Add Veltrano to your home screen for one-tap access.');
  await expectText(p.locator('#pcName'), pcName);
  assert.equal(new URL(p.url()).hash, '');

  const stored = await p.evaluate(() => JSON.parse(localStorage.getItem('vt_token')));
  assert.match(stored, /^[A-Za-z0-9_-]{43}$/);
  const state = await pc.phone('GET', '/api/state', { token: stored });
  assert.equal(state.status, 200);
  assert.equal(state.body.deviceName, phoneName);
  assert.deepEqual((await pc.devices()).map((d) => d.name), [phoneName]);
  await p.context().close();
}));

test('a phone that does not trust the authority gets the instructions', run(async () => {
  const { token } = await pc.openPairing();
  const p = await newPage(stranger);
  await p.goto(`${pc.setupURL}/p/${token}`);

  await expectText(p.locator('#title'), `Connect to ${pcName}`, { timeout: 8000 });
  const continueLink = p.getByRole('link', { name: 'Continue', exact: true });
  assert.equal(await continueLink.getAttribute('href'), `https://127.0.0.1:${pc.httpsPort}/#pair=${token}`);
  const download = p.getByRole('link', { name: 'Download certificate' });
  assert.equal(new URL(await download.getAttribute('href'), p.url()).pathname, '/ca.crt');
  // HTTP control is off: no plain-HTTP way into the app is offered.
  const plain = await p.locator('a[href]').evaluateAll((as, base) =>
    as.map((a) => a.href).filter((h) => h.startsWith(base) && new URL(h).pathname === '/'),
  pc.setupURL);
  assert.deepEqual(plain, []);
  assert.equal(p.url(), `${pc.setupURL}/p/${token}`, 'the landing page stays put');
  await screenshot(p, 'landing-instructions');
  await p.context().close();
}));
