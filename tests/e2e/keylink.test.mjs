// The settings page opened as the tray and a second start open it: the
// browser is handed a page that only this user can read, which forwards it
// with a one-time code; the settings page trades the code for the key. The
// key is never an argument or an address, and a code works once.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { writeFile, readFile, stat, rm } from 'node:fs/promises';
import path from 'node:path';
import { PC, launchBrowser, reported, desktop, until } from './harness.mjs';

let pc;
let browser;
let current;

before(async () => {
  pc = await PC.start();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);

// A second start on the running copy's data, as from the menu, with a
// browser that only notes what it was given; answers that.
async function secondStart() {
  const record = path.join(pc.root, 'browser.txt');
  const browserStub = path.join(pc.stubs, 'browser');
  await rm(record, { force: true });
  await writeFile(browserStub, `#!/bin/sh\nprintf '%s' "$1" > '${record}.tmp' && mv '${record}.tmp' '${record}'\n`,
    { mode: 0o755 });
  const child = spawn(pc.program, ['-data', pc.data], {
    env: {
      PATH: `${pc.stubs}:/usr/bin:/bin`,
      HOME: pc.home,
      XDG_RUNTIME_DIR: pc.run,
      XDG_CONFIG_HOME: path.join(pc.home, '.config'),
      VELTRANO_BROWSER: browserStub,
      LANG: 'C.UTF-8',
    },
    stdio: 'ignore',
  });
  const code = await new Promise((resolve) => child.once('exit', resolve));
  assert.equal(code, 0, 'a second start ends with status 0');
  return until(() => readFile(record, 'utf8').catch(() => ''), { what: 'the browser to be started' });
}

async function settingsContext() {
  return browser.newContext({ viewport: desktop, locale: 'en-US' });
}

test('a second start opens the settings page through a page of the user’s own, once', run(async () => {
  const page = await secondStart();
  assert.ok(!page.includes(pc.adminKey), 'the key is no argument');
  assert.equal(path.dirname(page), path.join(pc.run, 'veltrano'));
  assert.equal((await stat(page)).mode & 0o777, 0o600);
  assert.equal((await stat(path.dirname(page))).mode & 0o777, 0o700);
  const html = await readFile(page, 'utf8');
  assert.ok(!html.includes(pc.adminKey), 'the key is not in the page');
  assert.match(html, new RegExp(`http://127\\.0\\.0\\.1:${pc.adminPort}/#c=[A-Za-z0-9_-]{32}`));

  const ctx = await settingsContext();
  const pg = await ctx.newPage();
  current = pg;
  const traded = [];
  pg.on('request', (r) => { if (new URL(r.url()).pathname === '/api/admin/key') traded.push(r.method()); });
  await pg.goto(`file://${page}`);
  await pg.getByRole('navigation', { name: 'Settings' }).waitFor();
  await pg.getByRole('heading', { level: 1, name: 'Pair a phone' }).waitFor();
  assert.equal(pg.url(), `${pc.adminURL}/`, 'neither key nor code stays in the address');
  assert.deepEqual(traded, ['POST']);
  assert.equal(await pg.evaluate(() => JSON.parse(localStorage.getItem('vt_admin'))), pc.adminKey);
  // The forwarding page replaced itself: going back does not reach it again.
  await pg.goBack();
  assert.equal(pg.url(), 'about:blank');
  await ctx.close();

  // The same page again, as from the browser's history: its code is spent.
  const again = await settingsContext();
  const pg2 = await again.newPage();
  current = pg2;
  await pg2.goto(`file://${page}`);
  await pg2.getByRole('heading', { level: 1, name: 'This settings link has expired' }).waitFor();
  await pg2.getByText('Each link from the tray opens the settings once, within a minute.', { exact: false }).waitFor();
  assert.equal(await pg2.getByRole('navigation', { name: 'Settings' }).count(), 0);
  assert.equal(await pg2.evaluate(() => localStorage.getItem('vt_admin')), null);
  assert.equal(pg2.url(), `${pc.adminURL}/`);
  await again.close();
  current = null;
}));
