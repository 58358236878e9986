// The library as the running program fills it: the settings page's import
// over a Steam folder and an application entry in a fresh home folder, the
// phone's list, search and item, and a start that goes to the opener.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import {
  PC, launchBrowser, openSettings, reported, screenshot, expectText, expectToast, until, sleep,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const testdata = path.join(here, '../../internal/importer/testdata');

let pc;
let token;

// Copies the Steam fixture to where Steam keeps its files on Linux, with the
// library folders pointing into the copy.
function installSteam(home) {
  const root = path.join(home, '.local/share');
  mkdirSync(root, { recursive: true });
  cpSync(path.join(testdata, 'steam'), root, { recursive: true });
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const p = path.join(dir, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (name.endsWith('.vdf')) {
        const text = readFileSync(p, 'utf8').replaceAll('@ROOT@', root).replaceAll('\\\\', '/');
        writeFileSync(p, text);
      }
    }
  };
  walk(root);
}

// A w x w PNG of one opaque colour.
function png(w) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(w, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.alloc(w * 3, 0x5a)]);
  const raw = Buffer.concat(Array.from({ length: w }, () => row));
  return Buffer.concat([Buffer.from('\x89PNG\r\n\x1a\n', 'latin1'), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

before(async () => {
  pc = await PC.start();
  installSteam(pc.home);
  const apps = path.join(pc.home, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(path.join(apps, 'vt-e2e-notes.desktop'),
    '[Desktop Entry]\nType=Application\nName=Veltrano Test Notes\nExec=true --notes %U\nIcon=vt-e2e-notes\n');
  const icons = path.join(pc.home, '.local/share/icons/hicolor/48x48/apps');
  mkdirSync(icons, { recursive: true });
  writeFileSync(path.join(icons, 'vt-e2e-notes.png'), png(48));
  token = await pc.pairDevice();
});

after(async () => { await pc?.dispose(); });

// ---- The settings page's library tab, in Chromium, on a PC of its own ----

let ui;
let browser;
let current;
const run = (fn) => reported(() => ui, () => current, fn);

async function uiPC() {
  if (ui) return ui;
  ui = await PC.start();
  installSteam(ui.home);
  cpSync(path.join(testdata, 'launchbox'), path.join(ui.home, 'LaunchBox'), { recursive: true });
  browser = await launchBrowser({ caFile: ui.caFile });
  return ui;
}

after(async () => {
  await browser?.close();
  await ui?.dispose();
});

const card = (pg, title) => pg.getByRole('region', { name: title, exact: true });
const firstRow = (pg) => pg.getByRole('list', { name: 'Library' }).getByRole('listitem').first().locator('.t');
const browseNote = (pg) => pg.locator('section.card', { has: pg.getByRole('searchbox', { name: 'Search your library' }) }).locator('p.muted');
const row = (pg, name) => pg.getByRole('list', { name: 'Library' }).getByRole('listitem', { name, exact: true });

test('the settings page imports Steam, Epic and the apps menu', async () => {
  const r = await pc.adminOK('POST', '/api/admin/import', { sources: ['steam', 'epic', 'startmenu', 'bogus'] });
  assert.equal(r.ok, true);
  assert.deepEqual(r.results.steam, { count: 6 });
  assert.deepEqual(r.results.epic, { error: 'Epic Games Launcher isn\u2019t installed on this computer' });
  assert.ok(r.results.startmenu.count >= 1, JSON.stringify(r.results.startmenu));
  assert.deepEqual(r.results.bogus, { error: 'unknown source' });
  assert.equal(r.counts.steam, 6);
  assert.match(await pc.log(), /imported 6 items from steam/);
});

test('a phone finds a game, sees its artwork and starts it through the opener', async () => {
  const list = await pc.phone('GET', '/api/library?kind=game', { token });
  assert.equal(list.status, 200);
  assert.deepEqual(list.body.items.map((e) => e.name),
    ['Cyberpunk 2077', 'Dota 2', 'ELDEN RING', 'Foo SDK Tools', 'Portal', 'Portal 2']);

  const found = await pc.phone('GET', '/api/library?q=dota', { token });
  const dota = found.body.items[0];
  assert.equal(dota.name, 'Dota 2');
  assert.equal(dota.hasIcon, true);

  const icon = await pc.phone('GET', `/api/icon/${dota.id}`, { token });
  assert.equal(icon.status, 200);
  assert.equal(icon.headers['content-type'], 'image/jpeg');

  const item = await pc.phone('GET', `/api/library/item?id=${dota.id}`, { token });
  assert.deepEqual(item.body.action, { type: 'url', target: 'steam://rungameid/570' });

  const run = await pc.phone('POST', '/api/library/run', { token, body: { id: dota.id } });
  assert.equal(run.status, 200, JSON.stringify(run.body));
  assert.equal(run.body.message, 'Opening Dota 2');
  assert.deepEqual(await pc.opened(), ['opener steam://rungameid/570']);
});

test('the apps menu entry is in the library and names its entry file', async () => {
  const found = await pc.phone('GET', '/api/library?q=veltrano%20test%20notes', { token });
  const notes = found.body.items.find((e) => e.name === 'Veltrano Test Notes');
  assert.ok(notes, JSON.stringify(found.body));
  assert.equal(notes.source, 'startmenu');
  const item = await pc.phone('GET', `/api/library/item?id=${notes.id}`, { token });
  assert.deepEqual(item.body.action, {
    type: 'launch', target: path.join(pc.home, '.local/share/applications/vt-e2e-notes.desktop'),
  });
});

test('an app shows the icon of its entry from the icon theme, drawn once at 96 pixels', async () => {
  const found = await pc.phone('GET', '/api/library?q=veltrano%20test%20notes', { token });
  const notes = found.body.items.find((e) => e.name === 'Veltrano Test Notes');
  assert.equal(notes.hasIcon, true);
  const id = notes.id.replace(/^lib:/, '');
  // The first ask starts the drawing and is told to come back (503).
  let first = await pc.phone('GET', `/api/icon/${notes.id}`, { token });
  for (let i = 0; first.status === 503 && i < 100; i++) {
    assert.equal(first.headers['retry-after'], '1');
    assert.equal(first.headers['cache-control'], 'no-store');
    await new Promise((r) => setTimeout(r, 100));
    first = await pc.phone('GET', `/api/icon/${notes.id}`, { token });
  }
  for (let i = 0; i < 2; i++) {
    const icon = i === 0 ? first : await pc.phone('GET', `/api/icon/${notes.id}`, { token });
    assert.equal(icon.status, 200);
    assert.equal(icon.headers['content-type'], 'image/png');
    assert.equal(icon.headers['cache-control'], 'private, max-age=86400');
  }
  const cached = path.join(pc.data, 'icons', id + '.png');
  assert.ok(existsSync(cached));
  const bytes = readFileSync(cached);
  assert.equal(bytes.readUInt32BE(16), 96);
  assert.equal(bytes.readUInt32BE(20), 96);
});

test('the library tab imports Steam and LaunchBox, finds a game and adds it to the deck with its artwork', run(async () => {
  await uiPC();
  const { page: pg } = await openSettings(browser, ui, { tab: 'library' });
  current = pg;
  await pg.getByRole('heading', { level: 1, name: 'Apps & games' }).waitFor();
  await expectText(card(pg, 'Steam').locator('.count'), '0 items');
  await expectText(card(pg, 'Epic Games').locator('.absent'), 'Not installed');
  // An empty state is a paragraph beside the list, never an item of it.
  await expectText(browseNote(pg), 'Nothing here yet \u2014 import above.');
  assert.equal(await pg.getByRole('list', { name: 'Library' }).count(), 0);

  await card(pg, 'Steam').getByRole('button', { name: 'Import', exact: true }).click();
  await expectToast(pg, 'Imported 6 items');
  await expectText(card(pg, 'Steam').locator('.count'), '6 items');
  await card(pg, 'Steam').getByRole('button', { name: 'Re-import', exact: true }).waitFor();

  // LaunchBox: found where it is installed, saved, imported.
  const folder = pg.getByRole('textbox', { name: 'Where LaunchBox is installed' });
  await pg.getByRole('button', { name: 'Find it', exact: true }).click();
  const lb = path.join(ui.home, 'LaunchBox');
  await expectToast(pg, `Found LaunchBox at ${lb}`);
  assert.equal(await folder.inputValue(), lb);
  await pg.getByRole('button', { name: 'Save', exact: true }).click();
  await expectToast(pg, 'Saved');
  assert.equal((await ui.adminOK('GET', '/api/admin/settings')).settings.launchBoxRoot, lb);
  await card(pg, 'LaunchBox / Big Box').getByRole('button', { name: 'Import', exact: true }).click();
  await expectToast(pg, 'Imported 6 items');
  await expectText(card(pg, 'LaunchBox / Big Box').locator('.count'), '6 items');

  // Browse, test and add.
  const search = pg.getByRole('searchbox', { name: 'Search your library' });
  await search.fill('zzzz');
  await expectText(browseNote(pg), 'No match for \u201czzzz\u201d.');
  await search.fill('mario');
  await expectText(firstRow(pg), 'Super Mario 64');
  await expectText(row(pg, 'Super Mario 64').locator('.s'), 'Nintendo 64');
  await search.fill('dota');
  await expectText(firstRow(pg), 'Dota 2');
  const dota = row(pg, 'Dota 2');
  await expectText(dota.locator('.s'), 'Steam');
  assert.deepEqual(await pg.getByRole('list', { name: 'Library' }).evaluate(
    (l) => [...new Set([...l.children].map((c) => c.tagName))]), ['LI']);
  await until(() => dota.locator('img').evaluate((i) => i.complete && i.naturalWidth > 0), { what: 'the artwork in the list' });
  await pg.evaluate(() => window.scrollTo(0, 0));
  await screenshot(pg, 'library-tab-1280x800');

  await dota.getByRole('button', { name: 'Test', exact: true }).click();
  await expectToast(pg, 'Opening Dota 2');
  assert.deepEqual(await ui.opened(), ['opener steam://rungameid/570']);

  await dota.getByRole('button', { name: 'Add to deck', exact: true }).click();
  await expectToast(pg, 'Added \u201cDota 2\u201d to Home');
  const deck = (await ui.adminOK('GET', '/api/state')).profiles[0].pages[0].buttons;
  const added = deck[deck.length - 1];
  assert.equal(added.label, 'Dota 2');
  assert.match(added.icon, /^lib:st[0-9a-f]{16}$/);
  assert.deepEqual(added.action, { type: 'url', target: 'steam://rungameid/570' });

  await pg.getByRole('navigation').getByRole('button', { name: 'Deck', exact: true }).click();
  const tile = pg.getByRole('button', { name: 'Dota 2', exact: true });
  await tile.waitFor();
  await until(() => tile.locator('img').evaluate((i) => i.complete && i.naturalWidth > 0), { what: 'the tile\u2019s artwork' });

  await pg.setViewportSize({ width: 800, height: 900 });
  await pg.getByRole('navigation').getByRole('button', { name: 'Apps & games', exact: true }).click();
  await expectText(card(pg, 'Steam').locator('.count'), '6 items');
  await pg.getByRole('searchbox', { name: 'Search your library' }).fill('portal');
  await expectText(firstRow(pg), 'Portal');
  await row(pg, 'Portal 2').waitFor();
  // Row buttons are finger-sized where the page is as narrow as a phone.
  await pg.setViewportSize({ width: 390, height: 844 });
  const boxes = await pg.locator('.librow .btn').evaluateAll((bs) => bs.map((b) => b.getBoundingClientRect())
    .map((r) => [Math.round(r.width), Math.round(r.height)]));
  assert.ok(boxes.length > 0 && boxes.every(([w, h]) => w >= 44 && h >= 44), JSON.stringify(boxes));
  // The whole library is in the list, so there is nothing more to show.
  await pg.getByRole('searchbox', { name: 'Search your library' }).fill('');
  await until(async () => (await pg.locator('.librow').count()) >= 12, { what: 'the whole library listed' });
  assert.equal(await pg.getByRole('button', { name: /^Show more/ }).isVisible(), false);
  await pg.evaluate(() => document.querySelector('.liblist.browse').scrollIntoView({ block: 'start' }));
  await screenshot(pg, 'library-tab-390x844');
  await pg.setViewportSize({ width: 800, height: 900 });
  await pg.evaluate(() => document.querySelector('.liblist.browse').closest('.card').scrollIntoView({ block: 'end' }));
  await screenshot(pg, 'library-tab-800x900');
}));

// ---- A library too long to draw at once ----

test('the library tab shows a long library a page at a time, on scrolling and on the button', async (t) => {
  const big = await PC.start();
  let pg;
  try {
    await reported(() => big, () => pg, async () => {
      // 250 games, as an import leaves them (sorted by name), in the file
      // the program reads at start.
      await big.stop();
      const n = 250;
      const items = Array.from({ length: n }, (_, i) => ({
        id: 'la' + i.toString(16).padStart(16, '0'),
        name: `Game ${String(i + 1).padStart(3, '0')}`,
        kind: 'game',
        source: 'launchbox',
        platform: i % 2 ? 'Sega Genesis' : 'Nintendo 64',
        action: { type: 'launchbox', target: `game-${i}` },
      }));
      writeFileSync(path.join(big.data, 'library.json'),
        JSON.stringify({ items, imported: { launchbox: '2026-12-01T10:00:00Z' } }), { mode: 0o600 });
      await big.start();

      const b = await launchBrowser({ caFile: big.caFile });
      t.after(() => b.close());
      ({ page: pg } = await openSettings(b, big, { tab: 'library' }));
      const asked = [];
      pg.on('request', (req) => {
        const u = new URL(req.url());
        if (u.pathname === '/api/library') asked.push(u.search);
      });
      const rows = pg.getByRole('list', { name: 'Library' }).getByRole('listitem');
      const more = pg.getByRole('button', { name: /^Show more/ });
      await expectText(more, 'Show more (100 of 250)');
      assert.equal(await rows.count(), 100);
      await expectText(rows.nth(99).locator('.t'), 'Game 100');
      await screenshot(pg, 'library-tab-paged-1280x800');

      // The button in view below the list brings nothing by itself; scrolling
      // the list (which scrolls in its own box) to its end brings the next
      // page.
      const list = pg.getByRole('list', { name: 'Library' });
      await list.scrollIntoViewIfNeeded();
      await more.scrollIntoViewIfNeeded();
      await sleep(300);
      assert.equal(await rows.count(), 100);
      await list.evaluate((l) => { l.scrollTop = l.scrollHeight; });
      await expectText(more, 'Show more (200 of 250)');
      assert.equal(await rows.count(), 200);
      await expectText(rows.nth(100).locator('.t'), 'Game 101');
      await screenshot(pg, 'library-tab-paged-scrolled-1280x800');

      // The button brings the last one, and then goes.
      await more.click();
      await until(async () => (await rows.count()) === 250, { what: 'all 250 rows' });
      await more.waitFor({ state: 'hidden' });
      await expectText(rows.nth(249).locator('.t'), 'Game 250');
      const names = await rows.locator('.t').allTextContents();
      assert.equal(new Set(names).size, 250, 'no row twice');

      // A search lists its matches alone; clearing it starts over at the
      // first page.
      const search = pg.getByRole('searchbox', { name: 'Search your library' });
      await search.fill('game 123');
      await expectText(rows.first().locator('.t'), 'Game 123');
      await more.waitFor({ state: 'hidden' });
      await search.fill('');
      await expectText(more, 'Show more (100 of 250)');
      assert.equal(await rows.count(), 100);

      // Every list request asked for one page, never for the whole library.
      const pages = asked.filter((q) => !q.includes('q='));
      assert.deepEqual(pages, ['?offset=0&limit=100', '?offset=100&limit=100', '?offset=200&limit=100',
        '?offset=0&limit=100']);
    })(t);
  } finally {
    await big.dispose();
  }
});
