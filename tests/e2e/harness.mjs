// Shared pieces of the browser tests and the browser benchmark: a Veltrano
// process on a scratch data folder with its own loopback ports, the settings
// API, and Debian's Chromium at phone size that trusts the program's own
// certificate authority through an NSS database made for the run.
//
// Everything talks to 127.0.0.1 only.

import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, writeFile, readFile, readdir, rm, chmod } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const screenshotDir = path.join(here, 'screenshots');

export const chromiumPath = process.env.VELTRANO_CHROMIUM || '/usr/bin/chromium';
export const phoneUA =
  'Mozilla/5.0 (Linux; Android 14; Pixel 7 Build/UQ1A.240205.004) AppleWebKit/537.36 ' +
  '(KHTML, like Gecko) Chrome/156.0.0.0 Mobile Safari/537.36';
export const phoneName = 'Pixel 7';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The kernel hands ports from this range to outgoing connections, so a port
// from it can be taken by any client on the machine before the program binds
// it. Test ports come from below it.
const ephemeralLow = (() => {
  try {
    const low = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').split(/\s+/)[0]);
    return low > 12000 ? low : 32768;
  } catch {
    return 32768;
  }
})();

// A port below the outgoing range that nothing listens on right now.
export async function freePort() {
  for (;;) {
    const port = 10000 + Math.floor(Math.random() * (ephemeralLow - 10000));
    const ok = await new Promise((resolve) => {
      const s = net.createServer();
      s.once('error', () => resolve(false));
      s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
    });
    if (ok) return port;
  }
}

async function freePorts(n) {
  const ports = new Set();
  while (ports.size < n) ports.add(await freePort());
  return [...ports];
}

// One HTTPS request to the phone listener that trusts only the program's
// authority; answers {status, headers, body (parsed JSON when it is JSON)}.
function httpsRequest(url, { method = 'GET', headers = {}, body, ca }) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, headers, ca, timeout: 5000 }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let parsed = text;
        try { parsed = JSON.parse(text); } catch { /* not JSON */ }
        resolve({ status: res.statusCode, headers: res.headers, body: parsed });
      });
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

async function lines(file) {
  try { return (await readFile(file, 'utf8')).split('\n').filter(Boolean); } catch { return []; }
}

async function jsonFetch(url, { method = 'GET', headers = {}, body } = {}) {
  const init = { method, headers: { ...headers } };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  const res = await fetch(url, init);
  const text = await res.text();
  let parsed = text;
  try { parsed = JSON.parse(text); } catch { /* not JSON */ }
  return { status: res.status, headers: res.headers, body: parsed };
}

// Programs still running when this process goes, whatever the way, go too.
const live = new Set();
process.once('exit', () => { for (const c of live) c.kill('SIGKILL'); });
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.once(sig, () => {
    for (const c of live) c.kill('SIGKILL');
    process.exit(128 + os.constants.signals[sig]);
  });
}

// Where the programs under test look for updates unless a test serves its
// own: nothing listens there.
export const offlineUpdateURL = 'https://127.0.0.1:9/manifest.json';

// The program under test. `settings` are merged into config.json's settings
// before the first start (ports are always the harness's own); `env` adds
// environment variables; `program` names another build of it: a file name
// beside the program (veltrano-fakemedia), or a path (an older build).
export class PC {
  static async start({ settings = {}, env = {}, program } = {}) {
    const pc = new PC();
    pc.extraEnv = env;
    await pc.#prepare(settings);
    if (program) pc.program = path.resolve(path.dirname(pc.program), program);
    await pc.start();
    return pc;
  }

  async #prepare(settings) {
    this.program = path.resolve(process.env.VELTRANO_BIN || path.join(here, '../../build/veltrano'));
    if (!existsSync(this.program)) throw new Error(`no program at ${this.program} (build it first)`);
    this.root = await mkdtemp(path.join(os.tmpdir(), 'vt-e2e-'));
    this.data = path.join(this.root, 'data');
    this.home = path.join(this.root, 'home');
    this.run = path.join(this.root, 'run');
    for (const d of [this.data, this.home, this.run]) {
      await mkdir(d, { recursive: true });
      await chmod(d, 0o700);
    }
    const [adminPort, httpsPort, httpPort] = await freePorts(3);
    Object.assign(this, { adminPort, httpsPort, httpPort });
    // A whole version-3 configuration as a fresh installation writes it,
    // with the harness's ports and the test's settings.
    this.adminKey = randomBytes(24).toString('hex');
    const cfg = {
      version: 3,
      rev: 1,
      activeProfile: 'default',
      profiles: [{ id: 'default', name: 'Desktop', pages: [page('Home', defaultButtons())] }],
      settings: { ...defaultSettings, ...settings, adminPort, httpsPort, httpPort },
      devices: null,
      adminKey: this.adminKey,
    };
    await writeFile(path.join(this.data, 'config.json'), JSON.stringify(cfg, null, 2), { mode: 0o600 });

    // Stand-ins that record instead of acting, one line per call: the
    // opener of links and files, and the power and session tools, so that
    // no test can sleep, log out or switch off this machine.
    this.openedFile = path.join(this.root, 'opened.txt');
    this.powerFile = path.join(this.root, 'power.txt');
    this.stubs = path.join(this.root, 'bin');
    await mkdir(this.stubs);
    this.opener = path.join(this.stubs, 'opener');
    const recorder = (file) => `#!/bin/sh\nprintf '%s\\n' "$(basename "$0") $*" >> '${file}'\n`;
    await writeFile(this.opener, recorder(this.openedFile), { mode: 0o755 });
    for (const tool of ['systemctl', 'loginctl', 'shutdown', 'xset']) {
      await writeFile(path.join(this.stubs, tool), recorder(this.powerFile), { mode: 0o755 });
    }
  }

  get adminURL() { return `http://127.0.0.1:${this.adminPort}`; }
  get phoneURL() { return `https://127.0.0.1:${this.httpsPort}`; }
  get setupURL() { return `http://127.0.0.1:${this.httpPort}`; }
  get caFile() { return path.join(this.data, 'tls', 'ca.crt'); }

  async start() {
    const env = {
      PATH: `${this.stubs}:${process.env.PATH || '/usr/bin:/bin'}`,
      HOME: this.home,
      XDG_RUNTIME_DIR: this.run,
      XDG_CONFIG_HOME: path.join(this.home, '.config'),
      VELTRANO_OPENER: this.opener,
      VELTRANO_BROWSER: '/bin/true',
      LANG: 'C.UTF-8',
      // Update checks, should a test turn them on, go to a closed port on
      // loopback instead of the vendor's server (tests may name their own).
      VELTRANO_TEST_UPDATE_URL: offlineUpdateURL,
      ...this.extraEnv,
    };
    this.output = '';
    const child = spawn(this.program, ['-console', '-data', this.data], {
      env, stdio: ['ignore', 'pipe', 'pipe'],
    });
    const keep = (b) => { this.output = (this.output + b.toString()).slice(-20000); };
    child.stdout.on('data', keep);
    child.stderr.on('data', keep);
    live.add(child);
    this.exited = new Promise((resolve) => child.once('exit', (code, sig) => {
      live.delete(child);
      resolve({ code, sig });
    }));
    this.child = child;

    const deadline = Date.now() + 15000;
    for (;;) {
      if (child.exitCode !== null) {
        throw new Error(`veltrano exited with ${child.exitCode} at start:\n${this.output}`);
      }
      if (await this.#up()) break;
      if (Date.now() > deadline) throw new Error(`veltrano did not come up:\n${this.output}`);
      await sleep(50);
    }
    this.ca = readFileSync(this.caFile);
  }

  // Up when the settings listener answers and the two phone-side listeners do too.
  async #up() {
    try {
      const a = await fetch(`${this.adminURL}/api/ping`);
      const b = await fetch(`${this.setupURL}/api/ping`);
      if (!a.ok || !b.ok || !existsSync(this.caFile)) return false;
      const c = await httpsRequest(`${this.phoneURL}/api/ping`, { ca: readFileSync(this.caFile) });
      return c.status === 200;
    } catch {
      return false;
    }
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    this.child.kill('SIGTERM');
    const t = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    const { code } = await this.exited;
    clearTimeout(t);
    this.child = null;
    if (code !== 0) throw new Error(`veltrano exited with ${code} after SIGTERM`);
  }

  async restart() {
    await this.stop();
    await this.start();
  }

  // Changes settings in config.json while the program is stopped.
  async editSettings(change) {
    const file = path.join(this.data, 'config.json');
    const cfg = JSON.parse(await readFile(file, 'utf8'));
    Object.assign(cfg.settings, change);
    await writeFile(file, JSON.stringify(cfg, null, 2));
  }

  async log() {
    const dir = path.join(this.data, 'logs');
    let text = '';
    try {
      for (const f of (await readdir(dir)).sort()) text += await readFile(path.join(dir, f), 'utf8');
    } catch { /* no log yet */ }
    return text;
  }

  // What the program asked the opener, and the power and session tools, to do.
  opened() { return lines(this.openedFile); }
  powerCalls() { return lines(this.powerFile); }

  async dispose() {
    try { await this.stop(); } catch { /* already reported */ }
    if (!process.env.VELTRANO_KEEP) await rm(this.root, { recursive: true, force: true });
  }

  // ---- settings API ----

  async admin(method, p, body) {
    return jsonFetch(`${this.adminURL}${p}`, {
      method, body, headers: { 'X-Veltrano-Admin': this.adminKey },
    });
  }

  async adminOK(method, p, body) {
    const r = await this.admin(method, p, body);
    if (r.status !== 200) throw new Error(`${method} ${p}: ${r.status} ${JSON.stringify(r.body)}`);
    return r.body;
  }

  state() { return this.adminOK('GET', '/api/state'); }

  // Saves the theme that the phones and the settings page show.
  async setTheme(theme) {
    const got = await this.adminOK('GET', '/api/admin/settings');
    await this.adminOK('PUT', '/api/admin/settings', { ...got.settings, theme });
  }

  // Replaces the deck; answers the new revision.
  async setLayout(profiles, activeProfile = profiles[0].id) {
    const { rev } = await this.state();
    const r = await this.adminOK('PUT', '/api/layout', { baseRev: rev, activeProfile, profiles });
    return r.rev;
  }

  // Opens a pairing window: {token, pin, ...}.
  openPairing() { return this.adminOK('POST', '/api/admin/pair/start'); }

  // Pairs a phone through the API alone: the device token.
  async pairDevice(name = phoneName) {
    const { token, pin } = await this.openPairing();
    const r = await this.phone('POST', '/api/pair', { body: { token, pin, name } });
    if (r.status !== 200) throw new Error(`pairing: ${r.status} ${JSON.stringify(r.body)}`);
    return r.body.token;
  }

  devices() { return this.adminOK('GET', '/api/admin/devices').then((b) => b.devices); }

  // A request to the phone listener over TLS checked against the program's authority.
  phone(method, p, { body, token } = {}) {
    const headers = {};
    if (token) headers.Authorization = `Bearer ${token}`;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    return httpsRequest(`${this.phoneURL}${p}`, {
      method, headers, ca: this.ca, body: body === undefined ? undefined : JSON.stringify(body),
    });
  }
}

// ---- deck building ----

export const newID = () => randomBytes(6).toString('hex');

export const button = (label, action, extra = {}) => ({ id: newID(), label, action, ...extra });

// The defaults of a new installation, but without the update check: tests
// talk to nothing but loopback.
const defaultSettings = {
  httpsPort: 8765, httpPort: 8764, adminPort: 8766, autoStart: false, allowPhoneEdit: true,
  allowPhoneScripts: false, allowHttpControl: false, updateCheck: false, theme: 'midnight',
  mediaStrip: true, paused: false,
};

// The deck a new installation starts with.
export function defaultButtons() {
  const b = (label, icon, color, type, target) => button(label, { type, target }, { icon, color });
  return [
    b('Play / Pause', '⏯️', '#7c5cff', 'media', 'playpause'),
    b('Previous', '⏮️', '#7c5cff', 'media', 'prev'),
    b('Next', '⏭️', '#7c5cff', 'media', 'next'),
    b('Vol −', '🔉', '#2bb3a6', 'media', 'voldown'),
    b('Mute', '🔇', '#2bb3a6', 'media', 'mute'),
    b('Vol +', '🔊', '#2bb3a6', 'media', 'volup'),
    b('YouTube', '📺', '#ff4d4d', 'url', 'https://www.youtube.com/'),
    b('Netflix', '🎬', '#e50914', 'url', 'https://www.netflix.com/'),
    b('Spotify', '🎧', '#1db954', 'url', 'spotify:'),
    b('Fullscreen', '🔳', '#3d8bfd', 'keys', 'f11'),
    b('Enter', '↩️', '#3d8bfd', 'keys', 'enter'),
    b('Lock PC', '🔒', '#f59f00', 'system', 'lock'),
  ];
}
export const page = (name, buttons, columns = 3) => ({ id: newID(), name, columns, buttons });
export const profile = (name, pages) => ({ id: newID(), name, pages });

// ---- Chromium ----

// Chromium reads its trust store from $HOME/.pki/nssdb. `trust` imports the
// program's authority; without it the database is empty.
export async function makeBrowserHome(caFile) {
  const home = await mkdtemp(path.join(os.tmpdir(), 'vt-chromium-'));
  const db = path.join(home, '.pki', 'nssdb');
  await mkdir(db, { recursive: true });
  execFileSync('certutil', ['-d', `sql:${db}`, '-N', '--empty-password']);
  if (caFile) {
    const pem = readFileSync(caFile, 'latin1').includes('-----BEGIN');
    execFileSync('certutil', ['-d', `sql:${db}`, '-A', '-n', 'Veltrano Local CA', '-t', 'C,,',
      ...(pem ? ['-a'] : []), '-i', caFile]);
  }
  return home;
}

export const chromiumArgs = [
  '--no-sandbox',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
  '--disable-gpu',
  '--disable-features=MediaRouter,OptimizationHints,Translate',
  '--no-default-browser-check',
  '--password-store=basic',
  // Tests name hosts by address only: no name is looked up, so Chromium's
  // own calls to Google's services (sign-in, updates, autofill,
  // connectivity checks) leave no trace past loopback, not even a DNS query.
  // The rules match address literals too: loopback and the addresses of the
  // network namespaces that tests and benches make (netns_lib.sh) stay.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.*, EXCLUDE [::1], EXCLUDE ::1, EXCLUDE 192.168.77.*, EXCLUDE 10.77.*',
];

// A browser whose trust store holds the program's authority (or nothing).
// `args`: more command-line switches (a fake microphone).
export async function launchBrowser({ caFile, args = [] } = {}) {
  const home = await makeBrowserHome(caFile);
  const browser = await chromium.launch({
    executablePath: chromiumPath,
    args: [...chromiumArgs, ...args],
    env: { PATH: process.env.PATH || '/usr/bin:/bin', HOME: home, LANG: 'en_US.UTF-8', TZ: 'UTC' },
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    await rm(home, { recursive: true, force: true });
  };
  return browser;
}

// A phone-sized context. `token` pre-pairs it: the device token is placed
// in the app's storage as the app keeps it.
export async function phoneContext(browser, pc, { token, ...extra } = {}) {
  const opts = {
    viewport: { width: 390, height: 844 },
    screen: { width: 390, height: 844 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    userAgent: phoneUA,
    locale: 'en-US',
    serviceWorkers: 'allow',
    ...extra,
  };
  if (token) {
    opts.storageState = {
      cookies: [],
      origins: [{ origin: pc.phoneURL, localStorage: [{ name: 'vt_token', value: JSON.stringify(token) }] }],
    };
  }
  return browser.newContext(opts);
}

// Opens the deck on a paired phone and waits until the tiles are on screen.
export async function openDeck(browser, pc, token, extra) {
  const context = await phoneContext(browser, pc, { token, ...extra });
  const pg = await context.newPage();
  await pg.goto(`${pc.phoneURL}/`);
  await pg.locator('button.tile').first().waitFor({ state: 'visible' });
  return { context, page: pg };
}

// The settings page as the tray opens it, in a desktop-sized context: a
// one-time code, asked for with the key as a second start asks the running
// copy, and the wanted tab in the address fragment; the page trades the
// code for a session. `code` '' opens the bare address.
export async function openSettings(browser, pc, { code, tab, viewport = desktop, ...extra } = {}) {
  if (code === undefined) code = (await pc.adminOK('POST', '/api/admin/key/code')).code;
  const context = await browser.newContext({ viewport, locale: 'en-US', ...extra });
  const pg = await context.newPage();
  const fragment = new URLSearchParams({ ...(code ? { c: code } : {}), ...(tab ? { tab } : {}) });
  await pg.goto(`${pc.adminURL}/${code || tab ? `#${fragment}` : ''}`);
  return { context, page: pg };
}

export const desktop = { width: 1280, height: 800 };

// fullPage: the whole page, below the fold too.
export async function screenshot(pg, name, { fullPage = false } = {}) {
  await mkdir(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await pg.screenshot({ path: file, fullPage });
  return file;
}

// The elements under `scope` that reach past the page's right edge, as
// "tag.class: text" lines (none where the page fits its width).
export async function overflowing(pg, scope = 'main') {
  return pg.evaluate((sel) => {
    const limit = document.documentElement.clientWidth + 0.5;
    return [...document.querySelectorAll(`${sel} *`)]
      .filter((e) => e.getBoundingClientRect().right > limit)
      .map((e) => `${e.tagName.toLowerCase()}.${e.className}: ${e.textContent.slice(0, 60)}`);
  }, scope);
}

// Records the requests a page sends to one path: `[{method, body}]`.
export function recordRequests(pg, pathname) {
  const seen = [];
  pg.on('request', (req) => {
    const u = new URL(req.url());
    if (u.pathname === pathname) {
      let body;
      try { body = req.postDataJSON(); } catch { body = req.postData(); }
      seen.push({ method: req.method(), body });
    }
  });
  return seen;
}

// The page's traffic as the browser's network layer sees it (CDP): one entry
// per request with its status, response headers, whether the cache answered,
// and the bytes that came over the wire (`wire`: headers and encoded body;
// `headerBytes`: the part that was headers).
export async function networkLog(pg) {
  const cdp = await pg.context().newCDPSession(pg);
  await cdp.send('Network.enable');
  const byId = new Map();
  const entry = (id) => {
    if (!byId.has(id)) byId.set(id, { id, fromCache: false, wire: 0 });
    return byId.get(id);
  };
  cdp.on('Network.requestWillBeSent', (e) => {
    Object.assign(entry(e.requestId), { url: e.request.url, method: e.request.method, requestHeaders: e.request.headers });
  });
  cdp.on('Network.requestWillBeSentExtraInfo', (e) => {
    entry(e.requestId).rawRequestHeaders = e.headers;
  });
  cdp.on('Network.responseReceived', (e) => {
    const x = entry(e.requestId);
    Object.assign(x, {
      status: e.response.status,
      headers: Object.fromEntries(Object.entries(e.response.headers).map(([k, v]) => [k.toLowerCase(), v])),
      fromCache: x.fromCache || e.response.fromDiskCache || e.response.fromPrefetchCache || false,
      fromServiceWorker: e.response.fromServiceWorker,
      headerBytes: e.response.encodedDataLength || 0,
    });
  });
  cdp.on('Network.responseReceivedExtraInfo', (e) => {
    entry(e.requestId).rawStatus = e.statusCode;
  });
  cdp.on('Network.requestServedFromCache', (e) => { entry(e.requestId).fromCache = true; });
  cdp.on('Network.loadingFinished', (e) => {
    const x = entry(e.requestId);
    x.wire = e.encodedDataLength;
    x.done = true;
  });
  return {
    cdp,
    entries: () => [...byId.values()].filter((x) => x.url),
    clear: () => byId.clear(),
    // The finished entries whose path is `p` (last one last).
    forPath: (p) => [...byId.values()].filter((x) => x.url && new URL(x.url).pathname === p),
  };
}

// Wraps a test body: on failure a screenshot of the page in use and the
// program's log are printed with the error.
export function reported(getPC, getPage, fn) {
  return async (t) => {
    try {
      await fn(t);
    } catch (err) {
      const pg = getPage?.();
      if (pg && !pg.isClosed()) {
        const name = 'fail-' + t.name.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '').toLowerCase();
        try {
          const file = await screenshot(pg, name);
          console.error(`screenshot of the failure: ${file}`);
        } catch { /* page gone */ }
      }
      const pc = getPC?.();
      if (pc) {
        console.error(`--- veltrano log (${t.name})\n${await pc.log()}--- end of log`);
        if (pc.output) console.error(`--- veltrano output\n${pc.output}--- end of output`);
      }
      throw err;
    }
  };
}

// Polls `fn` until it gives a truthy value; on timeout fails with `what`.
export async function until(fn, { timeout = 5000, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(50);
  }
}

// Waits until the element's text (trimmed) equals `want` (or matches it, for
// a RegExp), then asserts it, so that a failure shows the text it had.
export async function expectText(locator, want, { timeout = 5000 } = {}) {
  const ok = (t) => (want instanceof RegExp ? want.test(t) : t === want);
  const end = Date.now() + timeout;
  let text = '';
  for (;;) {
    try {
      text = ((await locator.first().textContent({ timeout: 500 })) ?? '').trim();
    } catch { text = '<no element>'; }
    if (ok(text) || Date.now() > end) break;
    await sleep(50);
  }
  if (want instanceof RegExp) assert.match(text, want);
  else assert.equal(text, want);
}

// Waits for the toast to say `message` (after its ✓ or ! mark, if any).
export async function expectToast(pg, message, opts) {
  const esc = message.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  await expectText(pg.locator('#toast'), new RegExp(`^[✓!]?\\s*${esc}$`), opts);
}

export { sleep };
