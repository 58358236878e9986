// A config.json written by a newer Veltrano (after going back a version):
// the program runs on its deck, ports and phones, refuses every change with
// the reason on the settings page, and leaves the file exactly as it was.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { PC, launchBrowser, openSettings, reported, expectText, expectToast } from './harness.mjs';

let pc;
let browser;
let current;
let bytes;
const why = 'this configuration belongs to a newer Veltrano (configuration version 4; this one ' +
  'reads up to 3); install it again to make changes';

before(async () => {
  pc = await PC.start();
  await pc.stop();
  // What a newer version might have written: a new format number, a member
  // this version does not know, and a paired phone.
  const file = path.join(pc.data, 'config.json');
  const cfg = JSON.parse(await readFile(file, 'utf8'));
  cfg.version = 4;
  cfg.settings.theme = 'ocean';
  cfg.devices = [{ id: 'aaaaaaaaaaaa', name: 'Pixel 7', tokenHash: 'ab'.repeat(32),
    created: '2026-01-02T03:04:05Z', lastSeen: '2026-01-02T03:04:05Z', lastIP: '192.168.1.9' }];
  cfg.widgets = [{ kind: 'clock' }];
  bytes = JSON.stringify(cfg, null, 2);
  await writeFile(file, bytes);
  await pc.start();
  browser = await launchBrowser({ caFile: pc.caFile });
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);

test('the settings page says why and every change is refused; the file stays as it was', run(async () => {
  ({ page: current } = await openSettings(browser, pc, { tab: 'settings' }));
  const pg = current;
  await expectText(pg.locator('.banner .readonly'), `🔒 Read-only: ${why}`);

  // A switch flips back with the reason.
  const pause = pg.getByRole('checkbox', { name: 'Pause remote control', exact: true });
  await pause.click();
  await expectToast(pg, why);
  await expectText(pg.locator('.banner .readonly'), `🔒 Read-only: ${why}`);
  assert.equal(await pg.getByRole('checkbox', { name: 'Pause remote control', exact: true }).isChecked(), false);

  // The newer version's phone is listed, and no new one can pair.
  await pg.getByRole('navigation').getByRole('button', { name: 'Devices', exact: true }).click();
  await pg.getByText('Pixel 7', { exact: true }).waitFor();
  const pair = await pc.admin('POST', '/api/admin/pair/start');
  assert.equal(pair.status, 403);
  assert.equal(pair.body.error, why);
  // A lost phone can still be shut out: at once, until the program stops.
  await pg.getByRole('button', { name: 'Remove', exact: true }).first().click();
  await pg.getByRole('dialog').getByRole('button', { name: 'Remove', exact: true }).click();
  await expectToast(pg, 'Removed until Veltrano restarts \u2014 this configuration belongs to a newer ' +
    'Veltrano, so the removal isn\u2019t saved');

  await pc.stop();
  assert.equal(await readFile(path.join(pc.data, 'config.json'), 'utf8'), bytes);
  assert.deepEqual((await readdir(pc.data)).filter((f) => f.startsWith('config.json.')), []);
  const log = await pc.log();
  assert.equal(log.split(`config.json: ${why}; running read-only, nothing is saved`).length, 2);
}));
