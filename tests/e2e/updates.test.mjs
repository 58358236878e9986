// The updates tab in Chromium against an HTTPS update server on loopback
// with an authority made for the run. The program is pointed at it through
// its test setting (VELTRANO_TEST_UPDATE_URL and VELTRANO_TEST_UPDATE_CA);
// its release key stays the build's (none in this build), so nothing may be
// downloaded, let alone installed.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { randomBytes } from 'node:crypto';
import os from 'node:os';
import path from 'node:path';
import { makeAuthority, startUpdateServer } from './updateserver.mjs';
import { PC, launchBrowser, openSettings, reported, expectText, screenshot, until } from './harness.mjs';

let pc;
let browser;
let current;
let updates; // the update server: {url, plan(path, reply), seen, close}

// A manifest offering `version` with a Debian package signed by a key that
// is not the build's.
function manifest(version) {
  return JSON.stringify({
    product: 'Veltrano',
    version,
    date: '2026-03-01',
    notes: 'Phones pair faster.',
    files: [{
      name: `veltrano_${version}_amd64.deb`, kind: 'deb', arch: 'amd64', size: 4,
      sha256: 'ab'.repeat(32), url: updates.url(`/dl/veltrano_${version}_amd64.deb`),
      sig: randomBytes(64).toString('base64'),
    }],
  });
}

let tmp;
before(async () => {
  tmp = await mkdtemp(path.join(os.tmpdir(), 'vt-updates-'));
  const tls = await makeAuthority(tmp);
  updates = await startUpdateServer(tls);
  pc = await PC.start({
    env: { VELTRANO_TEST_UPDATE_URL: updates.url('/manifest.json'), VELTRANO_TEST_UPDATE_CA: tls.caFile },
  });
  browser = await launchBrowser({ caFile: pc.caFile });
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
  await updates?.close();
  if (tmp) await rm(tmp, { recursive: true, force: true });
});

const run = (fn) => reported(() => pc, () => current, fn);
const heading = (pg, name) => pg.getByRole('heading', { level: 1, name, exact: true });
const button = (pg, name) => pg.getByRole('button', { name, exact: true });
// The value beside a fact's name in the tab's list of facts.
const fact = (pg, name) => pg.locator('.facts .s', { hasText: name }).locator('xpath=following-sibling::div[1]');

test('before any check, a check that finds a release, and an install that is refused', run(async () => {
  const { version } = (await fetch(`${pc.adminURL}/api/ping`).then((r) => r.json()));
  ({ page: current } = await openSettings(browser, pc, { tab: 'updates' }));
  const pg = current;
  await heading(pg, 'Updates').waitFor();
  await pg.getByText('Updates are signed by Veltrano and checked before installing.').waitFor();
  await expectText(fact(pg, 'Installed'), version);
  await expectText(fact(pg, 'Latest'), '—');
  await expectText(fact(pg, 'Last checked'), 'never');
  assert.equal(await button(pg, 'Download & install').count(), 0);

  updates.plan('/manifest.json', { status: 200, body: manifest('99.0.0') });
  await button(pg, 'Check now').click();
  await pg.locator('b', { hasText: 'Veltrano 99.0.0 is available.' }).waitFor();
  await pg.getByText('Phones pair faster.').waitFor();
  await expectText(fact(pg, 'Latest'), '99.0.0 (2026-03-01)');
  assert.notEqual((await fact(pg, 'Last checked').textContent()).trim(), 'never');
  await screenshot(pg, 'updates-available');

  // The deck tab offers it too.
  await pg.getByRole('navigation').getByRole('button', { name: 'Deck', exact: true }).click();
  await button(pg, 'Update to 99.0.0').click();
  await heading(pg, 'Updates').waitFor();

  // This build carries no release key, so no signature could pass: the tab
  // says why and offers the download page instead of an install that must
  // fail. (The keyed build's install is tests/e2e/keyed/.)
  await pg.getByText('This build of Veltrano has no release key, so it can’t verify updates — use the download page.').waitFor();
  assert.equal(await button(pg, 'Download & install').count(), 0);
  await button(pg, 'Open download page').click();
  await until(async () => (await pc.opened()).includes('opener https://veltrano.app/download'), { what: 'the download page opened' });
  const r = await pc.admin('POST', '/api/admin/update/install');
  assert.equal(r.status, 400);
  assert.equal(r.body.error, 'update not installed: no release key in this build');
  assert.deepEqual(updates.seen.filter((u) => u.startsWith('/dl/')), []);
}));

test('a failed check keeps the last release and shows the error; the same version is up to date', run(async () => {
  const pg = current;
  updates.plan('/manifest.json', { status: 500, body: 'down' });
  await button(pg, 'Check now').click();
  await expectText(pg.locator('.note.warn'), '⚠️ update server answered HTTP 500');
  await expectText(fact(pg, 'Latest'), '99.0.0 (2026-03-01)');

  const { version } = (await fetch(`${pc.adminURL}/api/ping`).then((r) => r.json()));
  updates.plan('/manifest.json', { status: 200, body: manifest(version) });
  await button(pg, 'Check now').click();
  await pg.getByText('You’re up to date.').waitFor();
  assert.equal(await pg.locator('.note.warn').count(), 0);
  assert.equal(await button(pg, 'Download & install').count(), 0);
  const r = await pc.admin('POST', '/api/admin/update/install');
  assert.equal(r.status, 400);
  assert.equal(r.body.error, 'no update available');
}));
