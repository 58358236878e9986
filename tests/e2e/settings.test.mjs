// The settings page in Chromium, as the tray opens it: the key comes in the
// address fragment, a phone pairs through the page's QR code, paired phones
// are renamed and removed, and saved settings act on the listeners and on
// the phones. Runs on a home network of its own (homenet.mjs) so that the
// PC has addresses to put in its QR codes.

import { homeNet } from './homenet.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import { accessSync, constants } from 'node:fs';
import path from 'node:path';
import {
  PC, launchBrowser, openSettings, phoneContext, openDeck, reported, screenshot, expectText, expectToast,
  until, freePort, phoneName, defaultButtons, page, profile,
} from './harness.mjs';

let pc;
let browser;
let admin; // the settings page, opened with the key once
let current;

before(async () => {
  pc = await PC.start({ settings: { pcName: 'Den PC' } });
  await pc.setLayout([profile('Desk', [page('Home', defaultButtons()), page('Games', [])])]);
  browser = await launchBrowser({ caFile: pc.caFile });
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);
const nav = (pg, label) => pg.getByRole('navigation').getByRole('button', { name: label, exact: true });
const heading = (pg, name) => pg.getByRole('heading', { level: 1, name, exact: true });

async function openTab(pg, label, title = label) {
  await nav(pg, label).click();
  await heading(pg, title).waitFor();
}

// What the QR code shown on the page says, read from its pixels.
async function scanQR(pg) {
  const file = path.join(pc.root, 'qr.png');
  await writeFile(file, await pg.getByRole('img', { name: 'Pairing QR code' }).screenshot());
  return execFileSync('zbarimg', ['--quiet', '--raw', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
}

test('the code comes from the address fragment; the bare address alone gets the tray card', run(async () => {
  ({ page: admin } = await openSettings(browser, pc, { tab: 'devices' }));
  current = admin;
  await heading(admin, 'Paired devices').waitFor();
  assert.equal(admin.url(), `${pc.adminURL}/`, 'the code leaves the address bar');

  // The bare address later on in the same tab: its session, and the deck
  // after the first visit.
  await admin.goto(`${pc.adminURL}/`);
  await heading(admin, 'Your deck').waitFor();
  await admin.getByRole('button', { name: 'Lock PC', exact: true }).waitFor();

  const { page: stranger } = await openSettings(browser, pc, { code: '' });
  current = stranger;
  await heading(stranger, 'Open Veltrano from the tray').waitFor();
  assert.equal(await nav(stranger, 'Settings').count(), 0);
  await screenshot(stranger, 'settings-tray-card');
  await stranger.context().close();
  current = admin;
}));

// A Wayland session whose user may not use /dev/uinput (this machine has
// none): keys cannot reach its programs, and the settings page says why and
// what fixes it, once, until dismissed.
const uinputWritable = (() => {
  try { accessSync('/dev/uinput', constants.W_OK); return true; } catch { return false; }
})();
test('in a Wayland session without /dev/uinput the settings page says what keys need',
  { skip: uinputWritable && 'this machine lets keys through /dev/uinput' }, run(async () => {
    const wl = await PC.start({ env: { WAYLAND_DISPLAY: 'wayland-vt-e2e' } });
    try {
      const { page: pg } = await openSettings(browser, wl);
      current = pg;
      const notes = pg.locator('.notice');
      await notes.first().waitFor();
      assert.equal(await notes.count(), 1);
      assert.match(await notes.first().innerText(), /keys cannot reach the programs of this Wayland session.*\/dev\/uinput/s);
      assert.match(await wl.log(), /keys cannot reach the programs of this Wayland session/);
      await screenshot(pg, 'settings-wayland-notice');
      await notes.first().getByRole('button', { name: 'Dismiss' }).click();
      assert.equal(await notes.count(), 0);
      await pg.context().close();
    } finally {
      current = admin;
      await wl.dispose();
    }
  }));

test('a phone pairs through the QR code, is renamed, then removed and told so',
  { skip: !homeNet && 'no network namespace for a home network here' }, run(async () => {
    // With no phone paired, the pair tab opens a pairing window by itself.
    await openTab(admin, 'Pair a phone');
    // The tab is drawn before the PC's pairing reply fills in the addresses.
    const address = admin.getByLabel('Network address');
    await address.waitFor();
    const want = homeNet.addresses.map((a) =>
      `${a.ip} — ${a.interface}${a.virtual ? ' (virtual adapter)' : ''}`);
    const options = await until(async () => {
      const got = await address.locator('option').allTextContents();
      return got.length >= want.length && got;
    }, { what: 'the address choice' });
    assert.deepEqual(options, want);

    const scanned = [];
    for (const [i, a] of homeNet.addresses.entries()) {
      await address.selectOption(String(i));
      await until(async () => (await scanQR(admin)).includes(a.ip), { what: `a QR code for ${a.ip}` });
      scanned.push(new URL(await scanQR(admin)));
      assert.equal(`${scanned[i].protocol}//${scanned[i].host}`, `http://${a.ip}:${pc.httpPort}`);
    }
    const link = scanned[0];
    assert.match(link.pathname, /^\/p\/[A-Za-z0-9_-]{10,64}$/);
    assert.equal(scanned[1].pathname, link.pathname, 'one pairing window, one token');
    const pin = (await admin.locator('.bigpin').textContent()).trim();
    assert.match(pin, /^\d{6}$/);

    // The phone follows the scanned link; the test reaches the setup
    // listener on loopback, the one address tests may talk to.
    const phone = await (await phoneContext(browser, pc)).newPage();
    current = phone;
    await phone.goto(`${pc.setupURL}${link.pathname}`);
    await phone.getByRole('heading', { name: 'Pair this phone' }).waitFor({ timeout: 10000 });
    await phone.locator('#pin').fill(pin);
    await phone.getByRole('button', { name: 'Pair', exact: true }).click();
    await phone.locator('button.tile').first().waitFor();

    current = admin;
    await expectText(admin.locator('.pairpanel p'),
      `🎉 ${phoneName} is paired! Tap buttons on your phone, or say “open Spotify”.`);
    await admin.getByRole('button', { name: 'Pair another phone' }).waitFor();

    await openTab(admin, 'Devices', 'Paired devices');
    const row = admin.locator('.devlist .row');
    await expectText(row.locator('.t'), phoneName);
    await expectText(row.locator('.s'), /^Last seen .+ · 127\.0\.0\.1 · paired .+$/);
    assert.doesNotMatch(await row.locator('.s').textContent(), /—/);

    admin.once('dialog', (d) => {
      assert.equal(d.type(), 'prompt');
      assert.equal(d.message(), 'Device name');
      d.accept('Kitchen phone');
    });
    await row.getByRole('button', { name: 'Rename' }).click();
    await expectText(row.locator('.t'), 'Kitchen phone');
    assert.deepEqual((await pc.devices()).map((d) => d.name), ['Kitchen phone']);

    await row.getByRole('button', { name: 'Remove' }).click();
    const ask = admin.getByRole('dialog', { name: 'Remove this phone? It stops working right away.' });
    await ask.getByRole('button', { name: 'Remove' }).click();
    await expectText(admin.locator('.devlist'), 'No phones paired yet. Pair one now.');
    assert.deepEqual(await pc.devices(), []);

    // The phone finds out at its next poll.
    current = phone;
    await phone.getByRole('heading', { name: 'Connect to your PC' }).waitFor({ timeout: 12000 });
    await expectText(phone.getByRole('alert'),
      'This phone isn’t paired with the PC anymore. Scan a fresh QR code to reconnect.');
    await phone.context().close();
    current = admin;
  }));

test('a saved theme and media strip reach the phone at its next poll', run(async () => {
  const { page: phone } = await openDeck(browser, pc, await pc.pairDevice());
  const looks = (pg) => pg.evaluate(() => ({
    theme: document.documentElement.dataset.theme,
    bg: getComputedStyle(document.body).backgroundColor,
    media: document.getElementById('media')?.checkVisibility() ?? null,
  }));
  const before = await looks(phone);
  assert.deepEqual([before.theme, before.media], ['midnight', true]);

  await openTab(admin, 'Settings');
  const look = admin.getByRole('group', { name: 'Theme' });
  await look.getByRole('button', { name: '☀️ Light' }).click();
  await expectToast(admin, 'Saved');
  assert.equal(await look.getByRole('button', { name: '☀️ Light' }).getAttribute('aria-pressed'), 'true');
  await until(async () => (await looks(admin)).theme === 'light', { what: 'the settings page in light' });
  await admin.getByRole('checkbox', { name: 'Media controls strip on phones' }).uncheck();
  await expectToast(admin, 'Saved');
  // The touchpad and keyboard switch, on by default, is the PC's setting.
  const input = admin.getByRole('checkbox', { name: 'Allow touchpad and keyboard from phones' });
  assert.equal(await input.isChecked(), true);
  await input.uncheck();
  await expectToast(admin, 'Saved');
  assert.equal((await pc.admin('GET', '/api/admin/settings')).body.settings.allowPhoneInput, false);
  await input.check();
  await expectToast(admin, 'Saved');
  // So is what the phones are told of what plays: on by default.
  const playing = admin.getByRole('checkbox', { name: 'Show what’s playing on phones' });
  assert.equal(await playing.isChecked(), true);
  await playing.uncheck();
  await expectToast(admin, 'Saved');
  assert.equal((await pc.admin('GET', '/api/admin/settings')).body.settings.showNowPlaying, false);
  await playing.check();
  await expectToast(admin, 'Saved');

  current = phone;
  const after = await until(async () => {
    const l = await looks(phone);
    return l.theme === 'light' && l;
  }, { timeout: 12000, what: 'the phone in light' });
  assert.notEqual(after.bg, before.bg);
  assert.equal(after.media, false, 'the media strip is gone');
  assert.equal(await phone.locator('meta[name="theme-color"]').getAttribute('content'), '#eef1f7');
  await phone.context().close();
  current = admin;
}));

test('port changes: a collision is refused, the phone listener moves, the settings port waits', run(async () => {
  await openTab(admin, 'Settings');
  const field = admin.getByLabel('Phone port (https)');
  const setPort = async (value) => {
    await field.fill(String(value));
    await field.press('Tab');
  };

  await setPort(pc.httpPort);
  await expectToast(admin, 'ports must be three different numbers between 1024 and 65535');
  await until(async () => (await field.inputValue()) === String(pc.httpsPort), { what: 'the stored port back in the field' });

  const old = pc.httpsPort;
  const moved = await freePort();
  await setPort(moved);
  await expectToast(admin, 'Saved');
  pc.httpsPort = moved;
  await until(async () => (await pc.phone('GET', '/api/ping')).status === 200, { what: `the phone listener on ${moved}` });
  pc.httpsPort = old;
  await until(async () => {
    try { await pc.phone('GET', '/api/ping'); return false; } catch { return true; }
  }, { what: `port ${old} closed` });
  pc.httpsPort = moved;

  // The tab drawn again shows the port in force.
  await openTab(admin, 'Logs');
  await openTab(admin, 'Settings');
  assert.equal(await field.inputValue(), String(moved));

  // The settings port is saved too, with the PC's word that it waits for a restart.
  const adminField = admin.getByLabel('Settings port (this page)');
  const later = await freePort();
  await adminField.fill(String(later));
  await adminField.press('Tab');
  await expectToast(admin, 'the settings-page port changes after Veltrano restarts');
  assert.equal(await admin.locator('#toast').evaluate((t) => t.classList.contains('err')), true);
  assert.equal((await pc.adminOK('GET', '/api/admin/settings')).settings.adminPort, later);
}));

const tabs = [
  ['Deck', 'Your deck'], ['Pair a phone', 'Pair a phone'], ['Devices', 'Paired devices'],
  ['Settings', 'Settings'], ['Logs', 'Logs'], ['Help', 'Help'],
];
const sizes = [{ width: 1280, height: 800 }, { width: 800, height: 900 }];

test('screenshots of every tab', run(async () => {
  const { settings } = await pc.adminOK('GET', '/api/admin/settings');
  await pc.adminOK('PUT', '/api/admin/settings', { ...settings, theme: 'midnight', mediaStrip: true });
  for (const viewport of sizes) {
    const { page: pg } = await openSettings(browser, pc, { viewport });
    current = pg;
    for (const [label, title] of tabs) {
      await openTab(pg, label, title);
      // A phone is paired by now, so the pairing window waits for the button.
      if (label === 'Pair a phone') {
        await pg.getByRole('button', { name: 'Show pairing QR code' }).click();
        if (homeNet) await pg.getByRole('img', { name: 'Pairing QR code' }).waitFor();
      }
      if (label === 'Deck') await pg.locator('button.tile').first().waitFor();
      await pg.evaluate(() => document.fonts.ready);
      const name = `settings-${label.toLowerCase().replace(/\W+/g, '-')}-${viewport.width}x${viewport.height}`;
      await screenshot(pg, name);
      // Nothing may stick out sideways.
      const wide = await pg.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.equal(wide, 0, `${name}: the page scrolls sideways by ${wide}px`);
      // Texts are built from nodes: markup on screen means a tag went in as text.
      const tag = await pg.evaluate(() => document.body.innerText.match(/<\/?[a-z][a-z0-9]*>/i)?.[0]);
      assert.equal(tag, undefined, `${name}: the page shows the markup ${tag}`);
    }
    await pg.context().close();
  }
  current = admin;
}));
