// The PC talks back: a deck changed on the PC is drawn on the phone without
// a reload, the media strip shows what plays (cover, title, artist, state,
// position) and drives the player, the volume slider follows the PC's level
// and sets it, tiles with a state show it, the privacy switch hides what
// plays, and with the connection up the phone asks the PC nothing on its
// own. The program is the build with scripted players and mixer
// (tests/e2e/fakemedia), which records what it was asked.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { openSync, writeSync, closeSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { deflateSync, crc32 } from 'node:zlib';
import {
  PC, launchBrowser, openDeck, reported, expectToast, until, sleep, screenshot,
  button, page, profile,
} from './harness.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let pc;
let browser;
let phone;
let ctl;
let deck;

// A 64×64 PNG in two colours, as a cover.
function coverPNG() {
  const w = 64;
  const raw = Buffer.alloc((w * 3 + 1) * w);
  for (let y = 0; y < w; y++) {
    raw[y * (w * 3 + 1)] = 0;
    for (let x = 0; x < w; x++) {
      const o = y * (w * 3 + 1) + 1 + x * 3;
      const on = (x < w / 2) !== (y < w / 2);
      raw[o] = on ? 0xf0 : 0x30; raw[o + 1] = on ? 0x90 : 0x40; raw[o + 2] = on ? 0x30 : 0xc0;
    }
  }
  const chunk = (type, data) => {
    const len = Buffer.alloc(4); len.writeUInt32BE(data.length);
    const td = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4); crc.writeUInt32BE(crc32(td));
    return Buffer.concat([len, td, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0); ihdr.writeUInt32BE(w, 4); ihdr[8] = 8; ihdr[9] = 2;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// Lines to the scripted players and mixer.
function tell(obj) {
  writeSync(ctl, JSON.stringify(obj) + '\n');
}
const calls = async () => (await readFile(path.join(pc.fake, 'calls.txt'), 'utf8').catch(() => '')).split('\n').filter(Boolean);

const song = (title, extra = {}) => ({
  id: 'org.mpris.MediaPlayer2.mpv', name: 'mpv', title, artist: 'The Testers',
  state: 'playing', position: 61_000_000, length: 185_000_000, cover: 'c-' + title, ...extra,
});

before(async () => {
  const fake = path.join((await import('node:os')).tmpdir(), `vt-fakemedia-${process.pid}`);
  await mkdir(fake, { recursive: true });
  pc = await PC.start({ program: 'veltrano-fakemedia', env: { VELTRANO_FAKE_MEDIA: fake } });
  pc.fake = fake;
  ctl = openSync(path.join(fake, 'in'), 'w');
  const cover = path.join(fake, 'cover.png');
  await writeFile(cover, coverPNG());
  tell({ cover });
  deck = profile('Desk', [page('Main', [
    button('Mute', { type: 'media', target: 'mute' }, { icon: '🔇' }),
    button('Play / Pause', { type: 'media', target: 'playpause' }, { icon: '⏯️' }),
    button('Alpha', { type: 'none' }),
  ])]);
  await pc.setLayout([deck]);
  pc.token = await pc.pairDevice();
  browser = await launchBrowser({ caFile: pc.caFile });
  ({ page: phone } = await openDeck(browser, pc, pc.token));
});

after(async () => {
  if (ctl !== undefined) closeSync(ctl);
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => phone, fn);
const strip = () => phone.locator('#media');

test('the strip shows what plays and the real volume, and drives them', run(async () => {
  tell({ volume: { percent: 40, muted: false } });
  tell({ players: [song('Blue Hour')] });
  await strip().getByText('Blue Hour').waitFor();
  await strip().getByText('The Testers · mpv').waitFor();
  const vol = strip().getByRole('slider', { name: 'Volume' });
  await until(async () => (await vol.inputValue()) === '40', { what: 'volume 40' });
  // The cover comes from the PC, to this paired phone.
  await until(() => strip().locator('img.cover').evaluate((img) => !img.hidden && img.naturalWidth === 64), { what: 'cover' });
  const pos = strip().getByRole('slider', { name: 'Position' });
  assert.ok(Number(await pos.inputValue()) >= 61000);
  assert.equal(await pos.getAttribute('max'), '185000');

  // A change on the PC moves the slider.
  tell({ volume: { percent: 72, muted: false } });
  await until(async () => (await vol.inputValue()) === '72', { what: 'volume 72' });
  await strip().getByText('72%').waitFor();

  // Pause from the strip acts on that player; its state comes back.
  await strip().getByRole('button', { name: 'Pause' }).click();
  await strip().getByRole('button', { name: 'Play' }).waitFor();
  assert.ok((await calls()).includes('control org.mpris.MediaPlayer2.mpv playPause'));
  // The tile shows it too.
  const playTile = phone.locator('#strip').getByRole('button', { name: 'Play / Pause' });
  await until(async () => (await playTile.getAttribute('data-state')) === 'Paused', { what: 'tile paused' });

  // Seeking and the slider reach the PC.
  await pos.evaluate((el) => { el.value = '120000'; el.dispatchEvent(new Event('input')); el.dispatchEvent(new Event('change')); });
  await until(async () => (await calls()).includes('seek org.mpris.MediaPlayer2.mpv 120000000'), { what: 'seek' });
  await vol.evaluate((el) => { el.value = '30'; el.dispatchEvent(new Event('input')); el.dispatchEvent(new Event('change')); });
  await until(async () => (await calls()).includes('set 30'), { what: 'set 30' });

  // Mute says which, and the tile and the strip show it.
  await strip().getByRole('button', { name: 'Mute' }).click();
  await expectToast(phone, 'Sound off');
  const muteTile = phone.locator('#strip').getByRole('button', { name: 'Mute' });
  await until(async () => (await muteTile.getAttribute('aria-pressed')) === 'true', { what: 'mute tile' });
  await strip().getByText('Muted').waitFor();
  await muteTile.click();
  await expectToast(phone, 'Sound on');
}));

test('two players: the latest is shown and the phone can switch', run(async () => {
  tell({ players: [song('Second Song', { id: 'org.mpris.MediaPlayer2.vlc', name: 'VLC' }), song('Blue Hour', { state: 'paused' })] });
  await strip().getByText('Second Song').waitFor();
  await strip().getByRole('button', { name: 'Switch player' }).click();
  await strip().getByText('Blue Hour').waitFor();
  await strip().getByRole('button', { name: 'Next' }).click();
  await until(async () => (await calls()).includes('control org.mpris.MediaPlayer2.mpv next'), { what: 'next on mpv' });
  // The player gone: the strip keeps the volume and plain keys.
  tell({ players: [] });
  await until(async () => (await strip().getByText('Blue Hour').count()) === 0, { what: 'strip cleared' });
  await strip().getByRole('slider', { name: 'Volume' }).waitFor();
}));

test('a layout saved on the PC is drawn on the phone at once, without a reload', run(async () => {
  await phone.evaluate(() => { window.__sameDocument = true; });
  deck.pages[0].buttons.push(button('Gamma', { type: 'none' }));
  const t0 = Date.now();
  await pc.setLayout([deck]);
  await phone.locator('#strip').getByRole('button', { name: 'Gamma', exact: true }).waitFor({ timeout: 2000 });
  const took = Date.now() - t0;
  assert.equal(await phone.evaluate(() => window.__sameDocument), true, 'the page was reloaded');
  assert.ok(took < 2000, `took ${took} ms`);
}));

test('paused on the PC the phone says so, live', run(async () => {
  const got = await pc.adminOK('GET', '/api/admin/settings');
  await pc.adminOK('PUT', '/api/admin/settings', { ...got.settings, paused: true });
  await phone.locator('#online').getByText('Paused on the PC').waitFor();
  await pc.adminOK('PUT', '/api/admin/settings', { ...got.settings, paused: false });
  await phone.locator('#online').getByText('Connected').waitFor();
}));

test('with the connection up an idle phone asks the PC nothing', run(async () => {
  const asked = [];
  const onReq = (req) => { if (new URL(req.url()).pathname.startsWith('/api/')) asked.push(req.url()); };
  phone.on('request', onReq);
  // Longer than two polls of the old way.
  await sleep(11000);
  phone.off('request', onReq);
  assert.deepEqual(asked, []);
}));

test('with “Show what’s playing on phones” off the strip is plain buttons', run(async () => {
  tell({ players: [song('Secret Song')] });
  await strip().getByText('Secret Song').waitFor();
  const got = await pc.adminOK('GET', '/api/admin/settings');
  assert.equal(got.settings.showNowPlaying, true);
  await pc.adminOK('PUT', '/api/admin/settings', { ...got.settings, showNowPlaying: false });
  await until(async () => (await strip().getByText('Secret Song').count()) === 0, { what: 'title gone' });
  // The volume stays; the player is not shown nor driven.
  await strip().getByRole('slider', { name: 'Volume' }).waitFor();
  assert.equal(await strip().getByRole('slider', { name: 'Position' }).isVisible(), false);
  const cover = await phone.evaluate(async (token) => (await fetch('/api/cover?tag=c-Secret%20Song', { cache: 'no-store', headers: { Authorization: 'Bearer ' + token } })).status, pc.token);
  assert.equal(cover, 404);
  assert.doesNotMatch(await pc.log(), /Secret Song/);
  await pc.adminOK('PUT', '/api/admin/settings', { ...got.settings, showNowPlaying: true });
  await strip().getByText('Secret Song').waitFor();
}));

test('the strip playing and paused in two themes, and accessible', run(async () => {
  tell({ volume: { percent: 64, muted: false } });
  for (const theme of ['midnight', 'light']) {
    await pc.setTheme(theme);
    await until(() => phone.evaluate((t) => document.documentElement.dataset.theme === t, theme), { what: theme });
    for (const state of ['playing', 'paused']) {
      tell({ players: [song('Blue Hour', { state, cover: 'c-shot' })] });
      await strip().getByRole('button', { name: state === 'playing' ? 'Pause' : 'Play' }).waitFor();
      await until(() => strip().locator('img.cover').evaluate((img) => !img.hidden && img.complete), { what: 'cover' });
      await sleep(150);
      await screenshot(phone, `media-strip-${theme}-${state}`);
    }
    if (!(await phone.evaluate(() => typeof window.axe === 'object'))) await phone.evaluate(axeSource);
    const found = await phone.evaluate(() => window.axe.run('#media', { resultTypes: ['violations'] })
      .then((r) => r.violations.flatMap((v) => v.nodes.filter((n) => ['serious', 'critical'].includes(n.impact))
        .map((n) => `${v.id} ${n.target.join(' ')}`))));
    assert.deepEqual(found, [], theme);
  }
  await pc.setTheme('midnight');
}));
