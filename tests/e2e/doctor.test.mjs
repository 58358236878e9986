// The connection check on the settings page: what the PC sees of its own
// addresses and listeners, and what two phones did — one that refuses the
// certificate and one that trusts it and pairs. Runs in a network namespace
// of its own (homenet.mjs), where the PC has a home address and a VPN-like
// adapter; the phones reach the PC there and on loopback only.

import { homeNet } from './homenet.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  PC, launchBrowser, phoneContext, openSettings, screenshot, reported, until, overflowing,
  screenshotDir, desktop,
} from './harness.mjs';

const skip = !homeNet && 'no network namespace for a home network here';
let pc;
let trusting;
let stranger;
let current;

before(async () => {
  if (skip) return;
  pc = await PC.start();
  trusting = await launchBrowser({ caFile: pc.caFile });
  stranger = await launchBrowser();
});

after(async () => {
  await trusting?.close();
  await stranger?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);

async function findings() {
  const r = await pc.admin('GET', '/api/admin/doctor');
  return r.body;
}

test('both phones show in the check with their furthest step', { skip }, run(async () => {
  const home = homeNet.addresses[0].ip;
  const { token, pin } = await pc.openPairing();

  // The stranger opens the setup page on the home address, then refuses the
  // certificate of the secure app.
  const sc = await phoneContext(stranger, pc);
  const s = await sc.newPage();
  current = s;
  await s.goto(`http://${home}:${pc.httpPort}/p/${token}`);
  await assert.rejects(s.goto(`https://${home}:${pc.httpsPort}/`), /ERR_CERT_AUTHORITY_INVALID/);
  await sc.close();

  // The trusting phone pairs over loopback.
  const tc = await phoneContext(trusting, pc);
  const t = await tc.newPage();
  current = t;
  await t.goto(`${pc.setupURL}/p/${token}`);
  await t.waitForURL((u) => u.origin === pc.phoneURL, { timeout: 10000 });
  await t.locator('#pin').pressSequentially(pin);
  await t.getByRole('button', { name: 'Pair', exact: true }).click();
  await t.locator('button.tile').first().waitFor();
  await tc.close();

  const report = await until(async () => {
    const r = await findings();
    return r.findings.some((f) => f.id === `listen:${home}`) ? r : null;
  }, { timeout: 15000, what: 'the listener check' });
  const byId = Object.fromEntries(report.findings.map((f) => [f.id, f]));
  assert.equal(byId[`phone:${home}`].level, 'warn');
  assert.match(byId[`phone:${home}`].text,
    new RegExp(`^The phone at ${home.replaceAll('.', '\\.')} opened the setup page .*, then refused the certificate`));
  assert.equal(byId['phone:127.0.0.1'].level, 'ok');
  assert.match(byId['phone:127.0.0.1'].title, /is paired$/);
  assert.equal(byId[`listen:${home}`].level, 'ok');
  assert.equal(byId[`addr:eth0:${home}`].level, 'ok');
  assert.equal(byId['addr:vpn0:10.77.0.10'].level, 'info');
  assert.equal(report.qr, home);
  assert.equal(report.trouble, true);

  // The help tab always shows the check; the pair tab because of the refusal.
  const { context, page: pg } = await openSettings(trusting, pc, { tab: 'help' });
  current = pg;
  const check = pg.getByRole('list', { name: 'Connection check' });
  await check.getByText(`The phone at ${home} refused the certificate`).waitFor();
  await check.getByText('The phone at 127.0.0.1 is paired').waitFor();
  await screenshot(pg, 'doctor-help');
  // At phone width the long steps of the refusal still fit.
  await pg.setViewportSize({ width: 390, height: 844 });
  assert.deepEqual(await overflowing(pg), [], 'wider than the page at 390 px');
  await pg.getByRole('region', { name: 'Connection' }).screenshot({ path: path.join(screenshotDir, 'doctor-phones-390.png') });
  await pg.setViewportSize(desktop);
  await pg.getByRole('button', { name: 'Pair a phone' }).click();
  await pg.getByRole('region', { name: 'Connection' }).getByText(`The phone at ${home} refused the certificate`).waitFor();
  await screenshot(pg, 'doctor-pair');
  await context.close();
}));
