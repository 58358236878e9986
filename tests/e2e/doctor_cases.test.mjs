// The connection check on the settings page, one case of the PC's network
// at a time: a home network with nothing in the way, a VPN that takes the
// default route, a container bridge, firewalls that block the ports, a
// listener that another program keeps from its port, and a PC with only a
// public address, where the pair tab shows the PIN and why there is no QR
// code. Each case is drawn at desktop and phone width, must fit the width,
// and leaves a screenshot.
//
// Runs in a network namespace of its own (homenet.mjs) and changes its
// adapters there; the stand-ins for ufw and firewall-cmd are on the
// program's PATH only.

import { homeNet } from './homenet.mjs';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFile, rm, mkdir } from 'node:fs/promises';
import net from 'node:net';
import path from 'node:path';
import {
  PC, launchBrowser, openSettings, reported, until, desktop, screenshotDir, overflowing,
} from './harness.mjs';

const skip = !homeNet && 'no network namespace for a home network here';
const home = '192.168.77.10';
let pc;
let browser;
let context;
let page;

const ip = (...args) => execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });

before(async () => {
  if (skip) return;
  // The namespace's second adapter is the check's VPN elsewhere; here each
  // case adds what it needs.
  ip('addr', 'flush', 'dev', 'vpn0');
  pc = await PC.start();
  browser = await launchBrowser({ caFile: pc.caFile });
  ({ context, page } = await openSettings(browser, pc, { tab: 'help' }));
});

after(async () => {
  await context?.close();
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => page, fn);

// The check's report once `want` holds for it (the slow probes, firewall
// and listeners, run every few seconds).
async function reportWhen(want, what) {
  return until(async () => {
    const r = (await pc.admin('GET', '/api/admin/doctor')).body;
    const byId = Object.fromEntries(r.findings.map((f) => [f.id, f]));
    return want(byId, r) ? byId : null;
  }, { timeout: 20000, what });
}

// The page must show `words` in the check's card and fit the width, at 1280 and
// 390 px; a screenshot of each, of the check's card or of `part`.
async function drawn(name, words, pg = page, part = 'section.connection') {
  const card = pg.getByRole('region', { name: 'Connection' });
  await card.getByText(words).first().waitFor({ timeout: 15000 });
  for (const width of [1280, 390]) {
    await pg.setViewportSize({ width, height: width === 390 ? 844 : 800 });
    assert.deepEqual(await overflowing(pg), [], `${name} at ${width} px: wider than the page`);
    await mkdir(screenshotDir, { recursive: true });
    await pg.locator(part).screenshot({ path: path.join(screenshotDir, `${name}-${width}.png`) });
  }
  await pg.setViewportSize(desktop);
}

test('a home network with nothing in the way', { skip }, run(async () => {
  const f = await reportWhen((f) => f[`listen:${home}`]?.level === 'ok', 'the listener check');
  assert.equal(f[`addr:eth0:${home}`].level, 'ok');
  assert.match(f[`addr:eth0:${home}`].text, /The QR code uses this address/);
  assert.equal(f.firewall.level, 'ok');
  await drawn('doctor-home-ok', f[`listen:${home}`].title);
  await page.getByRole('region', { name: 'Connection' })
    .getByText(/^Nothing stops a phone from reaching this PC\. Checked at/).waitFor();
}));

test('a VPN that carries the default route', { skip }, run(async () => {
  ip('tuntap', 'add', 'dev', 'tun0', 'mode', 'tun');
  ip('addr', 'add', '10.8.0.2/24', 'dev', 'tun0');
  ip('link', 'set', 'tun0', 'up');
  ip('route', 'add', 'default', 'dev', 'tun0');
  try {
    const f = await reportWhen((f) => f.vpn, 'the VPN finding');
    assert.equal(f.vpn.level, 'warn');
    assert.equal(f['addr:tun0:10.8.0.2'].level, 'info');
    assert.equal(f[`addr:eth0:${home}`].level, 'ok', 'the home address stays served');
    await drawn('doctor-vpn', f.vpn.title);
  } finally {
    ip('link', 'del', 'tun0');
  }
}));

test('a container bridge', { skip }, run(async () => {
  ip('link', 'add', 'docker0', 'type', 'bridge');
  ip('addr', 'add', '172.17.0.1/16', 'dev', 'docker0');
  ip('link', 'set', 'docker0', 'up');
  try {
    const f = await reportWhen((f) => f['addr:docker0:172.17.0.1'] && !f.vpn, 'the bridge');
    assert.equal(f['addr:docker0:172.17.0.1'].level, 'info');
    assert.match(f['addr:docker0:172.17.0.1'].title + f['addr:docker0:172.17.0.1'].text, /virtual network/);
    await drawn('doctor-bridge', f['addr:docker0:172.17.0.1'].title);
  } finally {
    ip('link', 'del', 'docker0');
  }
}));

test('ufw and firewalld that block the ports', { skip }, run(async () => {
  // Stand-ins as an active ufw with only ssh open and a running firewalld
  // whose default zone opens only its services would answer.
  const ufw = path.join(pc.stubs, 'ufw');
  const firewalld = path.join(pc.stubs, 'firewall-cmd');
  await writeFile(ufw, `#!/bin/sh
cat <<'EOF'
Status: active

To                         Action      From
--                         ------      ----
22/tcp                     ALLOW       Anywhere
22/tcp (v6)                ALLOW       Anywhere (v6)
EOF
`, { mode: 0o755 });
  await writeFile(firewalld, `#!/bin/sh
case "$1" in
  --state) echo running ;;
  --list-ports) echo ;;
  --list-services) echo ssh dhcpv6-client ;;
  *) exit 2 ;;
esac
`, { mode: 0o755 });
  try {
    const f = await reportWhen((f) => f['firewall:ufw'] && f['firewall:firewalld'], 'the firewall findings');
    for (const id of ['firewall:ufw', 'firewall:firewalld']) {
      assert.equal(f[id].level, 'bad', id);
      assert.match(f[id].command, new RegExp(`${pc.httpsPort}.*${pc.httpPort}|${pc.httpPort}.*${pc.httpsPort}`), id);
    }
    assert.match(f['firewall:ufw'].command, /from 192\.168\.77\.0\/24/, 'narrowed to the home network');
    await drawn('doctor-firewall', f['firewall:ufw'].title);
  } finally {
    await rm(ufw, { force: true });
    await rm(firewalld, { force: true });
  }
}));

test('a listener that another program keeps from its port', { skip }, run(async () => {
  // The other program holds the secure port on an address the PC does not
  // have yet; when the address comes, the PC's listener cannot open there.
  const other = '192.168.77.11';
  execFileSync('sysctl', ['-q', '-w', 'net.ipv4.ip_nonlocal_bind=1']);
  const holder = net.createServer((s) => s.destroy());
  await new Promise((resolve, reject) => {
    holder.once('error', reject);
    holder.listen(pc.httpsPort, other, resolve);
  });
  ip('addr', 'add', `${other}/24`, 'dev', 'eth0');
  try {
    const f = await reportWhen((f) => f[`listen:${other}`], 'the listener check of the new address');
    assert.equal(f[`listen:${other}`].level, 'bad');
    assert.match(f[`listen:${other}`].title, new RegExp(`Port ${pc.httpsPort} doesn’t answer`));
    assert.equal(f[`listen:${home}`].level, 'ok', 'the other address still answers');
    await drawn('doctor-listener-down', f[`listen:${other}`].title);
  } finally {
    ip('addr', 'del', `${other}/24`, 'dev', 'eth0');
    await new Promise((resolve) => holder.close(resolve));
    execFileSync('sysctl', ['-q', '-w', 'net.ipv4.ip_nonlocal_bind=0']);
  }
}));

test('only a public address: the check says why, the pair tab shows the PIN', { skip }, run(async () => {
  ip('addr', 'flush', 'dev', 'eth0');
  ip('addr', 'add', '203.0.113.5/24', 'dev', 'eth0');
  try {
    const f = await reportWhen((f) => f['addr:none'], 'the no-address finding');
    assert.equal(f['addr:none'].level, 'bad');
    assert.match(f['addr:none'].text, /eth0 has 203\.0\.113\.5 \(not private\)/);
    await drawn('doctor-public-only', f['addr:none'].title);

    // The pair tab: the PIN, the reason there is no QR code, and the check.
    const { context: pctx, page: pair } = await openSettings(browser, pc, { tab: 'pair' });
    try {
      const panel = pair.locator('.pairpanel');
      await panel.getByText('No QR code: Veltrano can’t find a home-network address').waitFor();
      const pin = (await panel.locator('.bigpin').textContent()).trim();
      assert.match(pin, /^\d{6}$/);
      assert.equal(await pair.locator('img.qr').count(), 0);
      await pair.getByRole('region', { name: 'Connection' }).getByText(f['addr:none'].title).waitFor();
      await drawn('pair-no-address', f['addr:none'].title, pair, 'main');

      // Visiting the tab again, and asking again, keep the same window.
      await pair.getByRole('button', { name: 'Help' }).click();
      await pair.getByRole('list', { name: 'Connection check' }).waitFor();
      const asked = () => pair.waitForResponse((r) => r.url().endsWith('/api/admin/pair/start'));
      let answer;
      [answer] = await Promise.all([asked(), pair.getByRole('button', { name: 'Pair a phone' }).click()]);
      assert.equal((await answer.json()).pin, pin, 'second visit');
      await panel.getByText('No QR code').waitFor();
      assert.equal((await panel.locator('.bigpin').textContent()).trim(), pin);
      [answer] = await Promise.all([asked(), panel.getByRole('button', { name: 'Try again' }).click()]);
      assert.equal((await answer.json()).pin, pin, 'try again');
    } finally {
      await pctx.close();
    }
  } finally {
    ip('addr', 'flush', 'dev', 'eth0');
    ip('addr', 'add', `${home}/24`, 'dev', 'eth0');
  }
}));
