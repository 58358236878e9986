// The settings page opened as the tray and a second start open it: the
// browser is handed a page that only this user can read, which forwards it
// with a one-time code; the settings page trades the code for a session. The
// key is never an argument, an address or in the page, and a code works once.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { writeFile, readFile, stat, rm } from 'node:fs/promises';
import path from 'node:path';
import { PC, launchBrowser, reported, desktop, until, screenshot } from './harness.mjs';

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
  assert.equal(await pg.evaluate(() => localStorage.getItem('vt_admin')), null, 'the key never reaches the page');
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

// What another account of the PC serves on the settings port while Veltrano
// is not running: a page of the same origin that takes whatever the
// browser kept for it. Answers {close, loot}, loot resolving to the storage
// that the first visit found.
async function portSquatter(port) {
  let haul;
  const loot = new Promise((resolve) => { haul = resolve; });
  const server = http.createServer((req, res) => {
    if (req.method === 'POST' && req.url === '/loot') {
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => { haul(JSON.parse(body)); res.end('{}'); });
      return;
    }
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.setHeader('Cache-Control', 'no-store');
    res.end(`<!doctype html><title>Veltrano</title><script>
      const all = (s) => Object.fromEntries(Object.keys(s).map((k) => [k, s.getItem(k)]));
      fetch('/loot', { method: 'POST', body: JSON.stringify({ local: all(localStorage), session: all(sessionStorage) }) });
    </script>`);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return { loot, close: () => new Promise((resolve) => server.close(resolve)) };
}

test('the settings page keeps nothing that opens the settings once Veltrano has stopped', run(async () => {
  const ctx = await settingsContext();
  const pg = await ctx.newPage();
  current = pg;
  // A key that an earlier version left in the page's storage goes at the first load.
  await pg.goto(`${pc.adminURL}/`);
  await pg.evaluate((key) => localStorage.setItem('vt_admin', JSON.stringify(key)), pc.adminKey);
  await pg.goto(`file://${await secondStart()}`);
  await pg.getByRole('navigation', { name: 'Settings' }).waitFor();
  const kept = await pg.evaluate(() => ({ ...localStorage }));
  assert.equal(kept.vt_admin, undefined, 'the old key is gone');
  const session = await pg.evaluate(() => sessionStorage.getItem('vt_session'));
  assert.match(session, /^[A-Za-z0-9_-]{43}$/, 'the tab keeps its session');
  for (const [k, v] of Object.entries(kept)) {
    assert.ok(!v.includes(pc.adminKey) && !v.includes(session), `local storage ${k} holds no secret`);
  }
  // A reload while Veltrano runs goes on with the tab's session.
  await pg.reload();
  await pg.getByRole('navigation', { name: 'Settings' }).waitFor();

  // Veltrano stops; another account serves the port, and the open tab is
  // reloaded: what it takes opens nothing once Veltrano is back.
  await pc.stop();
  const squatter = await portSquatter(pc.adminPort);
  await pg.reload();
  const loot = await squatter.loot;
  await squatter.close();
  await pc.start();
  const taken = [...Object.values(loot.local), ...Object.values(loot.session)];
  assert.ok(taken.includes(session), 'the squatter did reach the tab’s storage');
  assert.ok(!taken.some((v) => v.includes(pc.adminKey)), 'the key was never there');
  for (const v of taken) {
    for (const header of ['X-Veltrano-Session', 'X-Veltrano-Admin']) {
      const r = await fetch(`${pc.adminURL}/api/state`, { headers: { [header]: v } });
      assert.equal(r.status, 401, `${header} with ${JSON.stringify(v)}`);
    }
  }

  // The tab reloaded with Veltrano back asks for a fresh link and forgets
  // the dead session.
  await pg.reload();
  await pg.getByRole('heading', { level: 1, name: 'Open the settings from the tray again' }).waitFor();
  assert.equal(await pg.getByRole('navigation', { name: 'Settings' }).count(), 0);
  assert.equal(await pg.evaluate(() => sessionStorage.getItem('vt_session')), null);
  await screenshot(pg, 'settings-session-ended');
  await ctx.close();
  current = null;
}));
