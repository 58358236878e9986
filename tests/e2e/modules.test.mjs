// The client's modules as each listener serves them: the phone's module set,
// followed import by import from its entry, is all there on the phone
// listener and holds nothing of the settings tree; the page preloads what
// the entry imports outright and the worker caches all of it; the settings
// tree is the PC's own listener's alone.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PC } from './harness.mjs';

let pc;

before(async () => {
  pc = await PC.start();
});

after(async () => {
  await pc?.dispose();
});

const phoneGet = async (p) => {
  const r = await pc.phone('GET', p);
  return { status: r.status, text: typeof r.body === 'string' ? r.body : String(r.body ?? '') };
};
const plainGet = (base) => async (p) => {
  const r = await fetch(`${base}${p}`);
  return { status: r.status, text: await r.text() };
};

// The specifiers a module imports (and re-exports) outright, and those it
// imports when it gets to them (import()).
function imports(text) {
  const outright = [...text.matchAll(/(?:^|[;\s])(?:import|export)\s*(?:[\w$*{}\s,]+?\s*from\s*)?["']([^"']+)["']/g)];
  const later = [...text.matchAll(/\bimport\s*\(\s*["']([^"']+)["']\s*\)/g)];
  return { outright: outright.map((m) => m[1]), later: later.map((m) => m[1]) };
}

// Every module reachable from the entries through the listener `get`, by
// outright imports only or by all: path → its imports' paths. A module the
// listener does not serve fails.
async function graph(get, entries, { all = true } = {}) {
  const seen = new Map();
  const todo = [...entries];
  while (todo.length) {
    const p = todo.pop();
    if (seen.has(p)) continue;
    const { status, text } = await get(p);
    assert.equal(status, 200, `${p} is imported but answers ${status}`);
    const { outright, later } = imports(text);
    const deps = (all ? [...outright, ...later] : outright).map((s) => new URL(s, `https://pc${p}`).pathname);
    seen.set(p, deps);
    todo.push(...deps);
  }
  return seen;
}

test('the phone’s modules are all served to phones and import nothing of the settings page', async () => {
  const phone = await graph(phoneGet, ['/app/phone.js']);
  assert.ok(phone.size > 5, `only ${[...phone.keys()]}`);
  const settings = [...phone.keys()].filter((p) => p.startsWith('/settings/'));
  assert.deepEqual(settings, [], 'the phone’s module set reaches into the settings tree');
  for (const p of phone.keys()) assert.ok(p.startsWith('/app/'), `${p} is outside app/`);

  // The role switch hands a phone to its entry, and to nothing else it serves.
  const { outright, later } = imports((await phoneGet('/app.js')).text);
  const entry = [...outright, ...later].map((s) => new URL(s, 'https://pc/').pathname);
  assert.ok(entry.includes('/app/phone.js'), `app.js imports ${entry}`);
  for (const p of entry.filter((q) => q !== '/app/phone.js')) {
    assert.equal((await phoneGet(p)).status, 404, `${p}, which app.js names, is served to phones`);
  }

  // A first open asks at once for all that the entry imports outright
  // (boot.js does, once the state request has left), and the worker keeps
  // every module for opening offline: one left out costs a round trip, or
  // an offline app that can't edit or record.
  const page = (await phoneGet('/')).text;
  assert.match(page, /<script type="module" src="\/app.js"><\/script>/);
  const boot = (await phoneGet('/boot.js')).text;
  const preloaded = new Set([...page.matchAll(/<link rel="modulepreload" href="([^"]+)"/g)].map((m) => m[1]));
  for (const m of boot.matchAll(/"(\/app\/[^"]+\.js)"/g)) preloaded.add(m[1]);
  const outrightSet = await graph(phoneGet, ['/app/phone.js'], { all: false });
  for (const p of outrightSet.keys()) assert.ok(preloaded.has(p), `${p} is not preloaded`);
  for (const p of preloaded) assert.equal((await phoneGet(p)).status, 200, `preloaded ${p}`);
  const cached = (await phoneGet('/sw.js')).text;
  for (const p of ['/app.js', ...phone.keys()]) assert.ok(cached.includes(`"${p}"`), `${p} is not in the worker’s shell`);
});

test('the settings page’s modules come only from the PC’s own listener', async () => {
  const admin = await graph(plainGet(pc.adminURL), ['/settings/settings.js']);
  const own = [...admin.keys()].filter((p) => p.startsWith('/settings/'));
  assert.ok(own.length > 5, `settings tree: ${own}`);
  for (const p of own) {
    assert.equal((await phoneGet(p)).status, 404, `${p} on the phone listener`);
    assert.equal((await plainGet(pc.setupURL)(p)).status, 404, `${p} on the setup listener`);
  }
  // What the settings page shares with phones is the phone's own modules.
  for (const p of admin.keys()) assert.ok(p.startsWith('/settings/') || p.startsWith('/app/'), p);
});

test('the landing page’s modules are served on the setup listener', async () => {
  const landing = await graph(plainGet(pc.setupURL), ['/landing.js']);
  assert.ok(landing.has('/app/dom.js'), `landing imports ${[...landing.keys()]}`);
});
