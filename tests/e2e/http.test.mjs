// What the browser gets on the wire for the app's files: gzip, and ETags that
// let a reload revalidate with 304 instead of downloading again.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PC, launchBrowser, phoneContext, networkLog, reported, until, offlineUpdateURL } from './harness.mjs';

let pc;
let browser;
let current;

before(async () => {
  pc = await PC.start();
  browser = await launchBrowser({ caFile: pc.caFile });
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);
const textFiles = ['/', '/app.js', '/app.css', '/manifest.webmanifest', '/sw.js'];

// Fetches from inside the page, so the browser's cache and headers apply.
const fetchAll = (pg, paths, cache) =>
  pg.evaluate(([ps, c]) => Promise.all(ps.map((p) => fetch(p, { cache: c }).then((r) => r.text()))),
    [paths, cache]);

test('the app’s text files arrive gzipped and revalidate with 304', run(async () => {
  // The worker would answer in the network's place; keep it out.
  const context = await phoneContext(browser, pc, { serviceWorkers: 'block' });
  current = await context.newPage();
  const net = await networkLog(current);
  await current.goto(`${pc.phoneURL}/`, { waitUntil: 'load' });
  await fetchAll(current, ['/manifest.webmanifest', '/sw.js'], 'default');
  const last = (p) => net.forPath(p).filter((e) => e.done).at(-1);
  await until(() => textFiles.every(last), { what: 'every text file loaded' });
  for (const p of textFiles) {
    const e = last(p);
    assert.equal(e.status, 200, p);
    assert.equal(e.headers['content-encoding'], 'gzip', `content-encoding of ${p}`);
    assert.ok(e.headers.etag, `ETag of ${p}`);
  }

  // A reload asks again for the page (no-cache) and gets 304; the rest is
  // either fresh in the cache or revalidated, never sent whole again.
  net.clear();
  await current.reload({ waitUntil: 'load' });
  await until(() => last('/'), { what: 'the page reloaded' });
  assert.equal(last('/').rawStatus, 304, 'status of / on reload');
  for (const p of ['/app.js', '/app.css']) {
    const e = last(p);
    assert.ok(!e || e.fromCache || e.rawStatus === 304, `${p} downloaded again: ${e?.rawStatus}`);
  }

  // Asked to revalidate, every text file answers 304 to its ETag.
  net.clear();
  await fetchAll(current, textFiles, 'no-cache');
  await until(() => textFiles.every(last), { what: 'every text file revalidated' });
  for (const p of textFiles) {
    const e = last(p);
    const sent = Object.fromEntries(Object.entries(e.rawRequestHeaders || e.requestHeaders || {})
      .map(([k, v]) => [k.toLowerCase(), v]));
    assert.ok(sent['if-none-match'], `${p} revalidated without If-None-Match`);
    assert.equal(e.rawStatus, 304, `status of ${p} on revalidation`);
  }
  await context.close();
}));

// Tests and benchmarks reach nothing beyond this machine: a program the
// harness starts asks a closed port on loopback for updates, whether or not
// a test turns the check on, and never the vendor's server.
test('the program under test checks for updates on loopback only', run(async () => {
  assert.match(await pc.log(), new RegExp(`update checks go to ${offlineUpdateURL.replaceAll('.', '\\.')} \\(test setting\\)`));
  const r = await pc.adminOK('POST', '/api/admin/update/check');
  assert.match(r.error, /127\.0\.0\.1:9/);
}));
