// The deck on a paired phone: pressing tiles runs real actions on the PC,
// dangerous ones ask first, pages swipe, and tiles reorder by dragging.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  PC, launchBrowser, openDeck, reported, expectToast, until, recordRequests, sleep,
  button, page, profile,
} from './harness.mjs';

let pc;
let browser;
let current;
let deck;
let outFile;

before(async () => {
  pc = await PC.start();
  outFile = path.join(pc.root, 'pressed.txt');
  deck = profile('Desk', [
    page('Main', [
      button('Write file', { type: 'command', target: `printf pressed > '${outFile}'`, shell: 'cmd' }, { icon: '📝' }),
      button('Shut down', { type: 'system', target: 'shutdown' }, { icon: '⏻' }),
      button('Alpha', { type: 'none' }),
      button('Beta', { type: 'none' }),
      button('Gamma', { type: 'none' }),
    ]),
    page('Second', [button('Delta', { type: 'none' })]),
  ]);
  await pc.setLayout([deck]);
  pc.token = await pc.pairDevice();
  browser = await launchBrowser({ caFile: pc.caFile });
  ({ page: current } = await openDeck(browser, pc, pc.token));
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);
const tile = (label) => current.locator('#strip').getByRole('button', { name: label, exact: true });
// The labels of a page's tiles in screen order, by their button ids.
async function labelsOf(pageIndex) {
  const ids = await current.locator('#strip section.page').nth(pageIndex)
    .locator('button.tile[data-id]').evaluateAll((tiles) => tiles.map((t) => t.dataset.id));
  const byId = new Map(deck.pages.flatMap((p) => p.buttons).map((b) => [b.id, b.label]));
  return ids.map((id) => byId.get(id) ?? id);
}

test('a command tile runs on the PC and says so', run(async () => {
  await tile('Write file').click();
  await expectToast(current, 'Write file');
  await until(() => existsSync(outFile), { what: outFile });
  assert.equal(readFileSync(outFile, 'utf8'), 'pressed');
}));

test('a shutdown tile asks first and Cancel sends nothing more', run(async () => {
  const runs = recordRequests(current, '/api/run');
  await tile('Shut down').click();
  const dialog = current.getByRole('dialog').filter({ hasText: 'Shut down the PC?' });
  await dialog.getByRole('heading', { name: 'Shut down the PC?' }).waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Yes, do it' }).count(), 1);
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  await sleep(500); // a confirming request would be on its way by now
  const shutdownId = deck.pages[0].buttons[1].id;
  assert.deepEqual(runs.map((r) => r.body), [{ buttonId: shutdownId, confirm: false }]);
  assert.deepEqual(await pc.powerCalls(), []);
}));

test('swiping moves to page two; chip and dot follow', run(async () => {
  const chips = current.locator('#tabs button.chip.pagechip');
  const currentChip = () => chips.evaluateAll((cs) =>
    cs.filter((c) => c.getAttribute('aria-current') === 'page').map((c) => c.textContent.trim()));
  const onDot = () => current.locator('#dots span.dot').evaluateAll((ds) =>
    ds.map((d) => d.classList.contains('on')));
  assert.deepEqual(await currentChip(), ['Main']);
  assert.deepEqual(await onDot(), [true, false]);

  // A sideways scroll of the strip through the compositor, as a swipe ends
  // up (synthetic touch gestures do not scroll in headless Chromium).
  const cdp = await current.context().newCDPSession(current);
  const box = await current.locator('#strip').boundingBox();
  await cdp.send('Input.synthesizeScrollGesture', {
    x: Math.round(box.x + box.width * 0.8), y: Math.round(box.y + box.height / 2),
    xDistance: -Math.round(box.width * 0.6), yDistance: 0, gestureSourceType: 'mouse', speed: 1200,
  });
  await until(async () => (await currentChip())[0] === 'Second', { what: 'chip “Second” highlighted' });
  assert.deepEqual(await onDot(), [false, true]);
  await tile('Delta').waitFor({ state: 'visible' });

  // A tap on a chip goes back.
  await chips.filter({ hasText: 'Main' }).click();
  await until(async () => (await currentChip())[0] === 'Main', { what: 'chip “Main” highlighted' });
  assert.deepEqual(await onDot(), [true, false]);
  await detachCDP(cdp);
}));

test('dragging a tile in edit mode reorders the page for good', run(async () => {
  await current.locator('button#editBtn').click();
  const from = await center(tile('Alpha'));
  const to = await center(tile('Gamma'));
  const cdp = await current.context().newCDPSession(current);
  const touch = (type, p) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: p ? [{ x: p.x, y: p.y }] : [],
  });
  await touch('touchStart', from);
  await sleep(400);
  for (let i = 1; i <= 12; i++) {
    await touch('touchMove', { x: from.x + ((to.x - from.x) * i) / 12, y: from.y + ((to.y - from.y) * i) / 12 });
    await sleep(16);
  }
  await touch('touchEnd');
  await detachCDP(cdp);
  await expectToast(current, 'Order saved');

  const want = ['Write file', 'Shut down', 'Beta', 'Gamma', 'Alpha'];
  const stored = (await pc.state()).profiles[0].pages[0].buttons.map((b) => b.label);
  assert.deepEqual(stored, want);
  await current.locator('button#editBtn').click();
  await current.reload();
  await tile('Alpha').waitFor();
  assert.deepEqual(await labelsOf(0), want);
}));

async function center(locator) {
  const b = await locator.boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

async function detachCDP(cdp) {
  try { await cdp.detach(); } catch { /* already gone */ }
}
