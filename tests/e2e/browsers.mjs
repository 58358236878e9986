// The phone app in the browsers beside Chromium: Debian's Firefox ESR over
// WebDriver BiDi (puppeteer-core) and WebKitGTK through WebKitWebDriver,
// each trusting the program's authority for real, through its own store.
//
// - Firefox gets a profile made for the run, whose NSS database (cert9.db)
//   holds the authority; puppeteer starts Firefox on that profile.
// - WebKitGTK trusts through GnuTLS, which reads the system bundle. The
//   driver runs in a private mount namespace where a bundle holding only
//   the authority is bind-mounted over that file; the machine's store is
//   not touched.
//
// Both sit behind one small page interface (`goto`, `url`, `evaluate`, and
// `click` and `type` by role and name, `screenshot`) so that a test
// walks the same road in each. Everything talks to 127.0.0.1 only.

import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtemp, mkdir, writeFile, rm, readFile } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { freePort, screenshotDir, sleep } from './harness.mjs';

export const firefoxPath = process.env.VELTRANO_FIREFOX || '/usr/bin/firefox-esr';
export const webkitDriverPath = process.env.VELTRANO_WEBKITDRIVER || '/usr/bin/WebKitWebDriver';
export const miniBrowserPath = process.env.VELTRANO_MINIBROWSER ||
  ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.0/MiniBrowser',
    '/usr/libexec/webkit2gtk-4.1/MiniBrowser'].find((p) => existsSync(p)) ||
  '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
// Where GnuTLS finds the system's trusted authorities on Debian.
export const systemBundle = '/etc/ssl/certs/ca-certificates.crt';

export const phoneSize = { width: 390, height: 844 };

// Child processes still running when this process goes, whatever the way, go too.
const live = new Set();
process.once('exit', () => { for (const c of live) { try { process.kill(-c.pid, 'SIGKILL'); } catch { /* gone */ } } });

function track(child) {
  live.add(child);
  child.once('exit', () => live.delete(child));
  return child;
}

// Ends a process started in its own group, and whatever it started.
async function endGroup(child, graceMs = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  try { process.kill(-child.pid, 'SIGTERM'); } catch { return; }
  const t = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, graceMs);
  await gone;
  clearTimeout(t);
}

// Why a browser cannot run here, or '' when it can.
export function firefoxMissing() {
  if (!existsSync(firefoxPath)) return `no Firefox at ${firefoxPath} (scripts/bootstrap installs firefox-esr)`;
  if (spawnSync('certutil', ['-H']).error) return 'no certutil (libnss3-tools)';
  return '';
}

export function webkitMissing() {
  if (!existsSync(webkitDriverPath)) return `no WebKitWebDriver at ${webkitDriverPath} (scripts/bootstrap installs webkit2gtk-driver)`;
  if (!existsSync(miniBrowserPath)) return `no MiniBrowser at ${miniBrowserPath}`;
  if (!existsSync(systemBundle)) return `no system bundle at ${systemBundle} to stand in for`;
  if (spawnSync('Xvfb', ['-help']).error) return 'no Xvfb';
  const probe = spawnSync('unshare', ['--user', '--map-root-user', '--mount', 'true'], { encoding: 'utf8' });
  if (probe.status !== 0) {
    return `cannot make a private mount namespace for the trust bundle: unshare --user --map-root-user --mount: ${(probe.stderr || String(probe.error)).trim()}`;
  }
  return '';
}

// A private X server for browsers that need a display; answers
// {display, close()}.
export async function startXvfb({ width = 1280, height = 1024 } = {}) {
  const child = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'], detached: true,
  }));
  let err = '';
  child.stderr.on('data', (b) => { err = (err + b).slice(-4000); });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const t = setTimeout(() => reject(new Error(`Xvfb gave no display:\n${err}`)), 10000);
    child.stdio[3].on('data', (b) => {
      out += b;
      if (out.includes('\n')) { clearTimeout(t); resolve(`:${out.trim()}`); }
    });
    child.once('exit', (code) => { clearTimeout(t); reject(new Error(`Xvfb exited with ${code}:\n${err}`)); });
  });
  return { display, close: () => endGroup(child) };
}

// A scratch home for a browser, so that nothing of the user's is read or written.
async function scratchHome(prefix) {
  const home = await mkdtemp(path.join(os.tmpdir(), prefix));
  for (const d of ['.config', '.cache', '.local/share', 'run']) await mkdir(path.join(home, d), { recursive: true, mode: 0o700 });
  return home;
}

function baseEnv(home) {
  return {
    PATH: process.env.PATH || '/usr/bin:/bin',
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    LANG: 'C.UTF-8',
    TZ: 'UTC',
  };
}

// ---- Firefox ----

// A Firefox profile whose NSS database holds the authority (or nothing).
export async function makeFirefoxProfile(home, caFile) {
  const profile = path.join(home, 'profile');
  await mkdir(profile, { recursive: true, mode: 0o700 });
  execFileSync('certutil', ['-d', `sql:${profile}`, '-N', '--empty-password']);
  if (caFile) {
    const pem = readFileSync(caFile, 'latin1').includes('-----BEGIN');
    execFileSync('certutil', ['-d', `sql:${profile}`, '-A', '-n', 'Veltrano Local CA', '-t', 'C,,',
      ...(pem ? ['-a'] : []), '-i', caFile]);
  }
  return profile;
}

// Quiet prefs: no calls home, no first-run pages, no updates. Nothing
// loosens the certificate checks: trust is the profile's database alone
// (OCSP is off only because a responder would be past loopback; the
// program's certificates name none).
//
// Firefox's release builds ignore the stand-in address puppeteer gives for
// remote settings and look up Mozilla's servers anyway. So every address
// but loopback goes to a proxy on a closed loopback port: such a request
// fails at once and no name is looked up, since a proxy resolves names
// itself. Loopback itself is never proxied.
const deadProxyPort = 9;
const firefoxPrefs = {
  'network.proxy.type': 1,
  'network.proxy.http': '127.0.0.1',
  'network.proxy.http_port': deadProxyPort,
  'network.proxy.ssl': '127.0.0.1',
  'network.proxy.ssl_port': deadProxyPort,
  'network.proxy.share_proxy_settings': true,
  'network.proxy.no_proxies_on': '',
  'network.proxy.allow_hijacking_localhost': false,
  'network.proxy.socks_remote_dns': true,
  // Nor may Firefox's own requests go around a proxy that fails them.
  'network.proxy.failover_direct': false,
  'network.proxy.allow_bypass': false,
  'network.trr.mode': 5,
  'network.dns.disablePrefetch': true,
  'network.predictor.enabled': false,
  'security.remote_settings.intermediates.enabled': false,
  'security.remote_settings.crlite_filters.enabled': false,
  'extensions.blocklist.enabled': false,
  'browser.region.update.enabled': false,
  'browser.region.network.url': '',
  'browser.search.update': false,
  'app.update.enabled': false,
  'app.update.auto': false,
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.enabled': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'extensions.update.enabled': false,
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'security.OCSP.enabled': 0,
};

// `userAgent`: the text the browser gives as its own (a phone's, say).
export async function launchFirefox({ caFile, display, userAgent } = {}) {
  const { default: puppeteer } = await import('puppeteer-core');
  const home = await scratchHome('vt-firefox-');
  const profile = await makeFirefoxProfile(home, caFile);
  const env = { ...baseEnv(home), MOZ_CRASHREPORTER_DISABLE: '1', MOZ_DISABLE_AUTO_SAFE_MODE: '1' };
  if (display) env.DISPLAY = display;
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: firefoxPath,
    headless: !display,
    userDataDir: profile,
    extraPrefsFirefox: { ...firefoxPrefs, ...(userAgent ? { 'general.useragent.override': userAgent } : {}) },
    env,
    defaultViewport: null,
    handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false,
    timeout: 20000,
    protocolTimeout: 20000,
  });
  const pid = browser.process()?.pid;
  return {
    name: 'firefox',
    browser,
    profile,
    async version() { return browser.version(); },
    async newPage({ size = phoneSize } = {}) {
      const pg = await browser.newPage();
      await pg.setViewport({ ...size, deviceScaleFactor: 2 });
      return new PuppeteerPage(pg);
    },
    async close() {
      try { await browser.close(); } catch { if (pid) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } } }
      await rm(home, { recursive: true, force: true });
    },
  };
}

class PuppeteerPage {
  constructor(pg) {
    this.pg = pg;
    // Uncaught errors of the page's scripts (WebDriver classic has no way
    // to hear them, so only Firefox reports them).
    this.errors = [];
    pg.on('pageerror', (err) => this.errors.push(err.message));
  }

  async goto(url) { await this.pg.goto(url, { waitUntil: 'load', timeout: 15000 }); }
  url() { return this.pg.url(); }
  evaluate(fn, ...args) { return this.pg.evaluate(fn, ...args); }

  async #find(role, name) {
    const el = (await this.pg.evaluateHandle(byRole, role, name)).asElement();
    if (!el) throw new Error(`no ${role} named “${name}” on ${this.pg.url()}`);
    return el;
  }

  async click(role, name) { await (await this.#find(role, name)).click(); }

  // Types into the field after what it holds.
  async type(role, name, text) {
    const el = await this.#find(role, name);
    await el.focus();
    await this.pg.keyboard.type(text);
  }

  async screenshot(file) { await this.pg.screenshot({ path: file }); }
  async close() { await this.pg.close(); }
}

// ---- WebKitGTK ----

// A minimal WebDriver client over the driver's HTTP endpoint.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

async function wd(base, method, p, body) {
  let res;
  try {
    res = await fetch(`${base}${p}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(20000),
    });
  } catch (err) {
    throw new Error(`WebDriver ${method} ${p} ${body === undefined ? '' : JSON.stringify(body).slice(0, 200)}: ${err.message}`);
  }
  const text = await res.text();
  let parsed;
  try { parsed = JSON.parse(text); } catch { throw new Error(`WebDriver ${method} ${p}: ${res.status} ${text.slice(0, 300)}`); }
  const value = parsed.value;
  if (!res.ok || (value && typeof value === 'object' && value.error)) {
    const e = new Error(`WebDriver ${method} ${p}: ${value?.error}: ${value?.message}`);
    e.code = value?.error;
    throw e;
  }
  return value;
}

// WebKitGTK through its driver; without a `display`, on an X server of its
// own. `userAgent` as for Firefox.
export async function launchWebKit({ caFile, display, userAgent } = {}) {
  const args = userAgent ? [`--user-agent=${userAgent}`] : [];
  const xvfb = display ? null : await startXvfb();
  try {
    return await startWebKit({ caFile, display: display ?? xvfb.display, xvfb, args });
  } catch (err) {
    await xvfb?.close();
    throw err;
  }
}

async function startWebKit({ caFile, display, xvfb, args }) {
  const home = await scratchHome('vt-webkit-');
  // The bundle GnuTLS reads inside the driver's namespace: the authority
  // alone, or nothing.
  const trust = path.join(home, 'trust.pem');
  await writeFile(trust, caFile ? await pemOf(caFile) : '', { mode: 0o644 });
  // MiniBrowser's toolbar holds the window to at least 447 pixels wide;
  // shrunk, the window can take a phone's width. Only the browser's own
  // controls are styled by this, not the page.
  await mkdir(path.join(home, '.config/gtk-3.0'), { recursive: true });
  await writeFile(path.join(home, '.config/gtk-3.0/gtk.css'),
    'button, entry { min-width: 0; min-height: 0; padding: 0; margin: 0; border-width: 0; font-size: 4px; }\n' +
    'entry { font-size: 2px; }\n');
  const port = await freePort();
  const env = {
    ...baseEnv(home),
    DISPLAY: display,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    GSETTINGS_BACKEND: 'memory',
    GIO_USE_VFS: 'local',
    LIBGL_ALWAYS_SOFTWARE: '1',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  };
  // The bind mount lives and dies with the namespace; `exec` leaves the
  // driver as the namespace's first process.
  const script = 'mount --bind "$1" "$2" && exec "$3" --port="$4" --host=local';
  const child = track(spawn('unshare', ['--user', '--map-root-user', '--mount', 'sh', '-c', script, 'sh',
    trust, systemBundle, webkitDriverPath, String(port)], { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true }));
  let out = '';
  const keep = (b) => { out = (out + b).slice(-8000); };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 10000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}:\n${out}`);
    try {
      const s = await wd(base, 'GET', '/status');
      if (s?.ready !== false) break;
    } catch { /* not up yet */ }
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not come up:\n${out}`);
    await sleep(50);
  }

  const sessions = [];
  return {
    name: 'webkit',
    output: () => out,
    async newPage({ size = phoneSize } = {}) {
      const s = await wd(base, 'POST', '/session', {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary: miniBrowserPath, args: ['--automation', ...args] },
          },
        },
      });
      const pg = new WebDriverPage(base, s.sessionId, s.capabilities);
      sessions.push(pg);
      await pg.setSize(size);
      return pg;
    },
    async version() { return sessions[0]?.capabilities?.browserVersion ?? ''; },
    async close() {
      for (const s of sessions) await s.close().catch(() => {});
      await endGroup(child);
      await xvfb?.close();
      await rm(home, { recursive: true, force: true });
    },
  };
}

async function pemOf(file) {
  const raw = await readFile(file);
  if (raw.toString('latin1').includes('-----BEGIN')) return raw.toString('latin1');
  const b64 = raw.toString('base64').replace(/.{64}/g, '$&\n');
  return `-----BEGIN CERTIFICATE-----\n${b64}\n-----END CERTIFICATE-----\n`;
}

class WebDriverPage {
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
    this.closed = false;
    this.errors = null;
  }

  cmd(method, p, body) { return wd(this.base, method, `/session/${this.id}${p}`, body); }

  // The window's outer size is what WebDriver sets; the page's own size is
  // made to match by growing the window by what the frame takes.
  async setSize({ width, height }) {
    await this.cmd('POST', '/window/rect', { width, height });
    const inner = await this.evaluate(() => ({ w: innerWidth, h: innerHeight }));
    if (inner.w !== width || inner.h !== height) {
      await this.cmd('POST', '/window/rect', { width: width + (width - inner.w), height: height + (height - inner.h) });
    }
  }

  async goto(url) { await this.cmd('POST', '/url', { url }); }
  url() { return this.cmd('GET', '/url'); }

  evaluate(fn, ...args) {
    return this.cmd('POST', '/execute/sync', { script: `return (${fn}).apply(null, arguments);`, args });
  }

  async #find(role, name) {
    const el = await this.evaluate(byRole, role, name);
    if (!el?.[ELEMENT]) throw new Error(`no ${role} named “${name}” on ${await this.url()}`);
    return el[ELEMENT];
  }

  async click(role, name) { await this.cmd('POST', `/element/${await this.#find(role, name)}/click`, {}); }

  async type(role, name, text) {
    await this.cmd('POST', `/element/${await this.#find(role, name)}/value`, { text });
  }

  // WebKit takes the picture at the next frame, and an idle page under Xvfb
  // may draw none: a dot of no visible colour moves every frame meanwhile.
  async screenshot(file) {
    await this.evaluate(() => {
      const dot = document.createElement('div');
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.004;pointer-events:none;background:#000';
      document.documentElement.append(dot);
      let n = 0;
      const tick = () => {
        if (!dot.isConnected) return;
        dot.style.transform = `translateX(${n++ % 2}px)`;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      window.vtFrameDot = dot;
    });
    try {
      const b64 = await this.cmd('GET', '/screenshot');
      await writeFile(file, Buffer.from(b64, 'base64'));
    } finally {
      await this.evaluate(() => { window.vtFrameDot?.remove(); delete window.vtFrameDot; });
    }
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    await this.cmd('DELETE', '');
  }
}

// ---- shared ----

// Runs in the page: the element on screen of `role` whose accessible name
// is `name` (its aria-label, else its labels' text, else its own text), as
// a person finds it. Only the roles the tests use.
function byRole(role, name) {
  const kinds = {
    button: 'button, [role="button"]',
    textbox: 'input:not([type]), input[type="text"], input[type="search"], textarea, [role="textbox"]',
  };
  const nameOf = (e) => (e.getAttribute('aria-label') ||
    (e.labels ? [...e.labels].map((l) => l.textContent).join(' ') : '') || e.textContent || '').trim();
  return [...document.querySelectorAll(kinds[role])]
    .find((e) => e.getClientRects().length > 0 && nameOf(e) === name) ?? null;
}

// Polls until `fn` in the page answers a truthy value.
export async function waitInPage(pg, fn, { timeout = 10000, what = 'condition', args = [] } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await pg.evaluate(fn, ...args);
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await sleep(100);
  }
}

// Waits until an element that `selector` finds is laid out on screen.
export function waitVisible(pg, selector, opts = {}) {
  return waitInPage(pg, (sel) => {
    const e = document.querySelector(sel);
    if (!e) return false;
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden';
  }, { what: selector, ...opts, args: [selector] });
}

export async function shot(pg, name) {
  await mkdir(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await pg.screenshot(file);
  return file;
}
