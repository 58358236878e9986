// The road from the QR code to a button press in Firefox ESR and in
// WebKitGTK, as Firefox for Android and Safari on an iPhone would walk it,
// each trusting the PC's authority through its own trust store: a server
// whose certificate comes from another authority is refused, the landing
// page hands over to the secure app, the PIN pairs the phone under the name
// guessed for it, the deck is laid out whole, and a tile's action runs on
// the PC.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { PC, until, button, page, profile } from './harness.mjs';
import {
  firefoxMissing, webkitMissing, launchFirefox, launchWebKit,
  waitInPage, waitVisible, shot, phoneSize,
} from './browsers.mjs';

const pcName = 'Den PC';
const target = 'https://example.org/pressed';
let pc;
let site; // https on loopback with a certificate no test browser trusts
let siteDir;
const openTile = button('Open site', { type: 'url', target }, { icon: '🌐', color: '#3d8bfd' });

before(async () => {
  pc = await PC.start({ settings: { pcName } });
  await pc.setLayout([profile('Desk', [page('Main', [
    openTile,
    button('Play / Pause', { type: 'media', target: 'playpause' }, { icon: '⏯️', color: '#7c5cff' }),
    button('Lock PC', { type: 'system', target: 'lock' }, { icon: '🔒', color: '#f59f00' }),
    button('Fullscreen', { type: 'keys', target: 'f11' }, { icon: '🔳' }),
    button('Alpha', { type: 'none' }),
  ])])]);

  // An authority of its own, not the PC's, and a certificate from it for
  // 127.0.0.1: a browser that takes this page trusts more than it should.
  siteDir = await mkdtemp(path.join(os.tmpdir(), 'vt-stranger-'));
  const f = (n) => path.join(siteDir, n);
  const ossl = (...args) => execFileSync('openssl', args, { stdio: 'ignore' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  ossl('req', '-x509', ...ec, '-keyout', f('ca.key'), '-out', f('ca.pem'), '-days', '1', '-subj', '/CN=Stranger CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign');
  ossl('req', ...ec, '-keyout', f('leaf.key'), '-out', f('leaf.csr'), '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1');
  ossl('x509', '-req', '-in', f('leaf.csr'), '-CA', f('ca.pem'), '-CAkey', f('ca.key'), '-days', '1',
    '-copy_extensions', 'copy', '-out', f('leaf.pem'));
  const chain = Buffer.concat([await readFile(f('leaf.pem')), await readFile(f('ca.pem'))]);
  site = https.createServer({ key: await readFile(f('leaf.key')), cert: chain },
    (_req, res) => res.end('<!doctype html><title>stranger</title><p>should not load'));
  await new Promise((r) => site.listen(0, '127.0.0.1', r));
});

after(async () => {
  await new Promise((r) => (site ? site.close(r) : r()));
  if (siteDir) await rm(siteDir, { recursive: true, force: true });
  await pc?.dispose();
});

// A load of a page whose certificate the browser does not trust: the call
// fails (Firefox says why), or the browser stays where it was (WebKit's
// driver reports no error for it).
async function refused(pg, url) {
  try {
    await pg.goto(url);
  } catch (err) {
    return err.message;
  }
  const [href, title] = await pg.evaluate(() => [location.href, document.title]);
  assert.ok(href !== url && title !== 'stranger', `${url} loaded although its authority is not trusted`);
  return `stayed on ${href}`;
}

// The pairing road and a press, the same in every browser.
async function pairAndPress(pg, { name, shotName, refusal }) {
  const strangerURL = `https://127.0.0.1:${site.address().port}/`;
  const why = await refused(pg, strangerURL);
  assert.match(why, refusal);

  // The QR code's address on the setup listener; the landing page finds
  // the authority trusted and hands over to the secure app.
  const { token, pin } = await pc.openPairing();
  await pg.goto(`${pc.setupURL}/p/${token}`);
  await until(async () => (await pg.url()).startsWith(`${pc.phoneURL}/#pair=`), { timeout: 10000, what: 'the secure app' });
  assert.equal(new URL(await pg.url()).hash, `#pair=${token}`);
  await waitInPage(pg, () => document.querySelector('h1')?.textContent === 'Pair this phone', { what: 'the pairing screen' });
  await pg.evaluate(() => document.fonts.ready.then(() => true));
  const secure = await pg.evaluate(() => window.isSecureContext);
  assert.equal(secure, true, 'the app runs in a secure context');

  await pg.type('textbox', 'PIN', pin);
  assert.equal(await pg.evaluate(() => document.getElementById('pin').value), pin);
  // The name the screen guessed from the phone's user agent, kept.
  assert.equal(await pg.evaluate(() => document.getElementById('devname').value), name);
  await pg.click('button', 'Pair');

  await waitVisible(pg, 'button.tile', { what: 'the deck' });
  await waitInPage(pg, () => /Paired!/.test(document.getElementById('toast')?.textContent ?? ''), { what: 'the paired toast' });
  assert.equal(await pg.evaluate(() => document.getElementById('pcName').textContent), pcName);
  assert.deepEqual((await pc.devices()).map((d) => d.name), [name]);

  // The deck laid out whole: three tiles a row, nothing past the right
  // edge, the emoji drawn (wider than an empty box).
  await pg.evaluate(() => document.fonts.ready.then(() => true));
  const layout = await pg.evaluate(() => {
    const tiles = [...document.querySelectorAll('#strip section.page')[0].querySelectorAll('button.tile')];
    const rows = new Set(tiles.map((t) => Math.round(t.getBoundingClientRect().top)));
    const limit = document.documentElement.clientWidth + 0.5;
    const wide = [...document.querySelectorAll('main *')].filter((e) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.right > limit && !e.closest('#strip section.page:not(:first-child)');
    }).map((e) => `${e.tagName.toLowerCase()}.${e.className}`);
    return {
      width: innerWidth, tiles: tiles.length, rows: rows.size, wide,
      labels: tiles.map((t) => t.textContent.trim()),
    };
  });
  assert.equal(layout.width, phoneSize.width, 'phone-sized page');
  assert.equal(layout.tiles, 5);
  assert.equal(layout.rows, 2, `three tiles a row: ${JSON.stringify(layout)}`);
  assert.deepEqual(layout.wide, [], 'nothing reaches past the right edge');
  assert.ok(layout.labels.some((l) => l.includes('Open site')), JSON.stringify(layout.labels));
  await waitInPage(pg, () => {
    const t = document.getElementById('toast');
    return !t.classList.contains('show') && getComputedStyle(t).opacity === '0';
  }, { what: 'the toast gone' });
  const file = await shot(pg, shotName);

  // The press: the PC opens the tile's link, and the phone says so.
  await pg.click('button', 'Open site');
  await until(async () => (await pc.opened()).includes(`opener ${target}`), { timeout: 10000, what: 'the link opened on the PC' });
  await waitInPage(pg, () => /Open site/.test(document.getElementById('toast')?.textContent ?? ''), { what: 'the press toast' });
  if (pg.errors) assert.deepEqual(pg.errors, [], 'no uncaught script errors');
  return { why, file };
}

async function unpairAll() {
  for (const d of await pc.devices()) await pc.adminOK('DELETE', `/api/admin/devices/${d.id}`);
}

// One browser's road, timed; on failure a screenshot, the program's log
// and the driver's output go with the error.
async function road(t, launch, { engine, name, refusal }) {
  await unpairAll();
  const started = Date.now();
  const browser = await launch();
  let pg;
  try {
    pg = await browser.newPage();
    const { why, file } = await pairAndPress(pg, { name, shotName: `browsers-${browser.name}-deck`, refusal });
    t.diagnostic(`${engine} ${await browser.version()}: the stranger's page refused (${why.match(/SEC_ERROR_\w+/)?.[0] ?? why}); ` +
      `deck in ${file}; ${Date.now() - started} ms from launch to press`);
  } catch (err) {
    if (pg) {
      try { console.error(`screenshot of the failure: ${await shot(pg, `fail-browsers-${browser.name}`)}`); } catch { /* page gone */ }
    }
    console.error(`--- veltrano log\n${await pc.log()}--- end of log`);
    if (browser.output) console.error(`--- driver output\n${browser.output()}--- end of output`);
    throw err;
  } finally {
    await browser.close();
  }
}

// Gecko as Firefox for Android has it, WebKit as Safari on an iPhone.
const androidFirefox = 'Mozilla/5.0 (Android 14; Mobile; rv:153.0) Gecko/153.0 Firefox/153.0';
const iPhoneSafari = 'Mozilla/5.0 (iPhone; CPU iPhone OS 18_5 like Mac OS X) AppleWebKit/605.1.15 ' +
  '(KHTML, like Gecko) Version/18.5 Mobile/15E148 Safari/604.1';

test('Firefox ESR pairs with real trust and presses a tile', { skip: firefoxMissing() || false, timeout: 60000 }, (t) =>
  road(t, () => launchFirefox({ caFile: pc.caFile, userAgent: androidFirefox }),
    { engine: 'Firefox', name: 'Android phone', refusal: /SEC_ERROR_UNKNOWN_ISSUER/ }));

test('WebKitGTK pairs with real trust and presses a tile', { skip: webkitMissing() || false, timeout: 60000 }, (t) =>
  road(t, () => launchWebKit({ caFile: pc.caFile, userAgent: iPhoneSafari }),
    { engine: 'WebKit', name: 'iPhone', refusal: /^stayed on about:blank$/ }));
