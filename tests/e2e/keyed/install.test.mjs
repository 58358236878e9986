// A signed update installed end to end, in a build that carries a release
// key made for this run (scripts/keyed-test makes the key and the build and
// runs this file; ordinary builds carry no key and offer no install). The
// update server is on loopback; the package is signed with scripts/sign-release;
// pkexec is a stand-in that records what it was asked to install, and once it
// has "installed", the program starts itself again.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PC, launchBrowser, openSettings, reported, expectToast, until } from '../harness.mjs';
import { makeAuthority, startUpdateServer } from '../updateserver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const signRelease = path.join(here, '../../../scripts/sign-release');
const keyFile = process.env.VELTRANO_TEST_RELEASE_KEY;
if (!keyFile || !process.env.VELTRANO_BIN) {
  throw new Error('needs a keyed build and its private key: run scripts/keyed-test');
}

const version = '99.0.0';
const pkgName = `veltrano_${version}_amd64.deb`;
let tmp;
let updates;
let pc;
let browser;
let current;
let pkgBytes;

before(async () => {
  tmp = await mkdtemp(path.join(os.tmpdir(), 'vt-keyed-'));
  const tls = await makeAuthority(tmp);
  updates = await startUpdateServer(tls);
  await mkdir(path.join(tmp, 'pkg'));
  await mkdir(path.join(tmp, 'temp'));
  // A real package of the version it is published as (the release script
  // refuses anything else), with some random bytes inside it.
  const root = path.join(tmp, 'root');
  await mkdir(path.join(root, 'DEBIAN'), { recursive: true });
  await writeFile(path.join(root, 'DEBIAN', 'control'),
    `Package: veltrano\nVersion: ${version}\nArchitecture: amd64\n` +
    'Maintainer: Test <test@example.invalid>\nDescription: test package\n');
  await mkdir(path.join(root, 'usr', 'share', 'veltrano'), { recursive: true });
  await writeFile(path.join(root, 'usr', 'share', 'veltrano', 'payload'), randomBytes(8192));
  execFileSync('dpkg-deb', ['--root-owner-group', '-b', root, path.join(tmp, 'pkg', pkgName)],
    { stdio: 'ignore' });
  pkgBytes = await readFile(path.join(tmp, 'pkg', pkgName));
  pc = await PC.start({
    env: {
      VELTRANO_TEST_UPDATE_URL: updates.url('/manifest.json'),
      VELTRANO_TEST_UPDATE_CA: tls.caFile,
      TMPDIR: path.join(tmp, 'temp'),
    },
  });
  browser = await launchBrowser({ caFile: pc.caFile });
  // pkexec as the installer sees it: the arguments, and the file's bytes.
  // Without one on PATH the updates tab offers no install at all.
  const record = path.join(tmp, 'pkexec-args');
  const copy = path.join(tmp, 'pkexec-package');
  await writeFile(path.join(pc.stubs, 'pkexec'),
    `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done > '${record}.part'\n` +
    `cp -- "$4" '${copy}'\nmv '${record}.part' '${record}'\nexit 0\n`, { mode: 0o755 });
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
  await updates?.close();
  if (tmp) await rm(tmp, { recursive: true, force: true });
});

const run = (fn) => reported(() => pc, () => current, fn);
const button = (pg, name) => pg.getByRole('button', { name, exact: true });

// The manifest entry of the package at `url`, as the release script prints it.
function signedEntry(url) {
  return JSON.parse(execFileSync('bash', [signRelease, keyFile, version, path.join(tmp, 'pkg', pkgName), url],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }));
}

function publish(entry) {
  updates.plan('/manifest.json', {
    status: 200,
    body: JSON.stringify({ product: 'Veltrano', version, date: '2026-06-01', notes: 'Signed for this run.', files: [entry] }),
  });
  updates.plan(`/dl/${pkgName}`, { status: 200, body: pkgBytes, type: 'application/vnd.debian.binary-package' });
}

test('a file whose signature does not cover its address is refused before it is fetched', run(async () => {
  const entry = signedEntry(updates.url(`/dl/elsewhere/${pkgName}`));
  publish({ ...entry, url: updates.url(`/dl/${pkgName}`) });
  const info = await pc.adminOK('POST', '/api/admin/update/check');
  assert.equal(info.available, true);
  assert.equal(info.canInstall, true, JSON.stringify(info));
  const r = await pc.admin('POST', '/api/admin/update/install');
  assert.equal(r.status, 400);
  assert.equal(r.body.error, 'update not installed: signature does not match the Veltrano release key');
  assert.deepEqual(updates.seen.filter((u) => u.startsWith('/dl/')), []);
}));

test('a signed update downloads, verifies and goes to the installer; the program starts again', run(async () => {
  publish(signedEntry(updates.url(`/dl/${pkgName}`)));
  const record = path.join(tmp, 'pkexec-args');
  const copy = path.join(tmp, 'pkexec-package');

  ({ page: current } = await openSettings(browser, pc, { tab: 'updates' }));
  const pg = current;
  await button(pg, 'Check now').click();
  await pg.locator('b', { hasText: `Veltrano ${version} is available.` }).waitFor();
  assert.equal(await pg.locator('.note.why').count(), 0);
  await button(pg, 'Download & install').click();
  await expectToast(pg, `Installing Veltrano ${version}…`);

  const args = await until(async () => (await readFile(record, 'utf8')).split('\n').filter(Boolean),
    { timeout: 15000, what: 'the installer was started' });
  const downloaded = path.join(pc.home, '.cache', 'Veltrano', 'updates', pkgName);
  assert.deepEqual(args, ['/usr/bin/apt-get', 'install', '-y', downloaded]);
  const sha = (b) => createHash('sha256').update(b).digest('hex');
  assert.equal(sha(await readFile(copy)), sha(pkgBytes));
  assert.deepEqual(updates.seen.filter((u) => u.startsWith('/dl/')), [`/dl/${pkgName}`]);

  // The program ends itself and starts again in the same process, on the
  // same data folder and ports.
  await until(async () => /update installed; restarting/.test(await pc.log()),
    { timeout: 15000, what: 'the restart' });
  await until(async () => ((await pc.log()).match(/ starting \(/g) || []).length >= 2,
    { timeout: 15000, what: 'the second start' });
  await until(async () => (await fetch(`${pc.adminURL}/api/ping`)).ok, { timeout: 15000, what: 'the settings page again' });
  const log = await pc.log();
  assert.match(log, new RegExp(`update ${version.replaceAll('.', '\\.')} verified; starting installer`));
  assert.match(log, new RegExp(`running installer ${pkgName.replaceAll('.', '\\.')}`));
}));
