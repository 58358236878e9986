// A house full of phones against the real program: 50 paired phones, each
// from its own loopback address (127.0.0.2 and up) with its own device token
// and one kept-alive HTTPS connection, poll /api/rev every 2 s (and load the
// deck again when the revision moved) and press a button that does nothing
// every 10 s, while one more client saves layouts. Reports the errors, the
// reply times of each kind of request, and the program's resident memory
// before, at the peak, at the end of the load and a while after it.
//
//   node bench/phones_load.mjs [--phones 50] [--seconds 60] [--after 60] [--check]
//
// VELTRANO_BIN names the program (default build/veltrano). With --check the
// run fails on any error, and on a sanitizer report from the program: the
// short soak of `make test` runs it so against the ASan build.
//
// A PC pairs at most 16 phones, so the devices are written into the data
// folder's config.json (as pairing would store them) before the program
// starts. Everything talks to 127.0.0.0/8 only.
//
// The phones share this one node process, whose event loop adds its own
// delays to every time it takes under load. So one more device, a probe in a
// process of its own (curl, one kept-alive connection from its own address),
// asks /api/rev 10 times a second throughout (the API allows an address 15): its times are the program's,
// and the /api/rev goal is judged on them.

import https from 'node:https';
import path from 'node:path';
import { readFile, writeFile } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { createHash, randomBytes } from 'node:crypto';
import { gunzipSync } from 'node:zlib';
import { percentile } from './percentile.mjs';
import { spawn } from 'node:child_process';
import { parseArgs } from 'node:util';
import { PC, button, page, newID, sleep } from '../tests/e2e/harness.mjs';

const { values: opt } = parseArgs({
  options: {
    phones: { type: 'string', default: '50' },
    seconds: { type: 'string', default: '60' },
    after: { type: 'string', default: '60' },
    check: { type: 'boolean', default: false },
  },
});
const phones = Number(opt.phones);
const seconds = Number(opt.seconds);
const after = Number(opt.after);
const pollEvery = 2000;
const pressEvery = 10000;
const saveEvery = 5000;

const addr = (i) => `127.0.0.${2 + i}`;  // phone i; the editor is the one after the last phone

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}


// One client: its address, its token, its own kept-alive connection.
class Client {
  constructor(pc, i, token) {
    this.pc = pc;
    this.token = token;
    this.agent = new https.Agent({
      keepAlive: true, maxSockets: 1, ca: pc.ca, localAddress: addr(i),
    });
  }

  // Answers {status, body, ms}; a failure of the connection rejects.
  request(method, p, body) {
    const headers = { Authorization: `Bearer ${this.token}`, 'Accept-Encoding': 'gzip' };
    const data = body === undefined ? undefined : JSON.stringify(body);
    if (data !== undefined) {
      headers['Content-Type'] = 'application/json';
      headers['Content-Length'] = Buffer.byteLength(data);
    }
    const started = process.hrtime.bigint();
    return new Promise((resolve, reject) => {
      const req = https.request(`${this.pc.phoneURL}${p}`, {
        method, headers, agent: this.agent, timeout: 10000,
      }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const ms = Number(process.hrtime.bigint() - started) / 1e6;
          let raw = Buffer.concat(chunks);
          let parsed = null;
          try {
            if (res.headers['content-encoding'] === 'gzip') raw = gunzipSync(raw);
            parsed = JSON.parse(raw.toString('utf8'));
          } catch { /* not JSON */ }
          resolve({ status: res.statusCode, body: parsed, ms });
        });
        res.on('error', reject);
      });
      req.on('timeout', () => req.destroy(new Error('timeout')));
      req.on('error', reject);
      if (data !== undefined) req.write(data);
      req.end();
    });
  }

  close() { this.agent.destroy(); }
}

// The probe: /api/rev 10 times a second for `seconds` over one kept-alive
// connection; answers the times of all but the first request (the
// handshake), in ms. A request that fails shows as curl's error.
function probeRev(pc, token, from, seconds) {
  const n = Math.max(2, Math.floor(seconds * 10));
  const url = `${pc.phoneURL}/api/rev`;
  const args = ['-sS', '--fail', '--rate', '10/s', '--interface', from, '--cacert', pc.caFile,
    '-H', `Authorization: Bearer ${token}`, '-w', '%{http_code} %{time_total}\\n'];
  for (let i = 0; i < n; i++) args.push(url, '-o', '/dev/null');
  return new Promise((resolve, reject) => {
    const curl = spawn('curl', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    curl.stdout.on('data', (d) => { out += d; });
    curl.stderr.on('data', (d) => { err += d; });
    curl.on('error', reject);
    curl.on('close', (code) => {
      if (code !== 0) return reject(new Error(`probe: curl exited with ${code}: ${err.trim()}`));
      const lines = out.trim().split('\n').slice(1);
      const bad = lines.filter((l) => !l.startsWith('200 '));
      if (bad.length) return reject(new Error(`probe: ${bad.length} replies were not 200 (${bad[0]})`));
      resolve(lines.map((l) => Number(l.split(' ')[1]) * 1000));
    });
  });
}

// The devices as pairing stores them: the hash of each token, never the token.
async function seedDevices(pc, count) {
  const file = path.join(pc.data, 'config.json');
  const cfg = JSON.parse(await readFile(file, 'utf8'));
  const tokens = [];
  const now = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
  cfg.devices = [];
  for (let i = 0; i < count; i++) {
    const token = randomBytes(32).toString('base64url');
    tokens.push(token);
    cfg.devices.push({
      id: newID(), name: `Phone ${i + 1}`,
      tokenHash: createHash('sha256').update(token).digest('hex'),
      created: now, lastSeen: now, lastIP: addr(i),
    });
  }
  await writeFile(file, JSON.stringify(cfg, null, 2));
  return tokens;
}

async function main() {
  const stats = { connect: [], rev: [], probe: [], state: [], run: [], layout: [] };
  const errors = new Map();  // kind -> count
  const firstErrors = [];
  const fail = (kind, detail) => {
    errors.set(kind, (errors.get(kind) || 0) + 1);
    if (firstErrors.length < 10) firstErrors.push(`${kind}: ${detail}`);
  };

  const pc = await PC.start({ settings: { pcName: 'Load PC' } });
  let clients = [];
  try {
    // A deck with a button that does nothing on the PC.
    const noop = button('Nothing', { type: 'none' }, { icon: '⏺️' });
    const st = await pc.state();
    st.profiles[0].pages[0].buttons.unshift(noop);
    await pc.setLayout(st.profiles, st.activeProfile);
    await pc.stop();
    const tokens = await seedDevices(pc, phones + 2);
    const probeToken = tokens.pop();
    await pc.start();
    const pid = pc.child.pid;

    clients = tokens.map((t, i) => new Client(pc, i, t));
    const editor = clients[phones];

    const rss = { start: rssKiB(pid), peak: 0 };
    rss.peak = rss.start;
    const sampler = setInterval(() => { rss.peak = Math.max(rss.peak, rssKiB(pid)); }, 200);
    const timed = async (client, kind, method, p, body, want = 200) => {
      try {
        const r = await client.request(method, p, body);
        stats[kind].push(r.ms);
        if (r.status !== want) fail(`${kind} ${r.status}`, JSON.stringify(r.body));
        return r;
      } catch (e) {
        fail(`${kind} ${e.code || e.message}`, e.message);
        return null;
      }
    };
    // Each client opens its connection first: the handshakes are timed
    // apart from the kept-alive requests that the goals are about.
    await Promise.all(clients.map((c) => timed(c, 'connect', 'GET', '/api/ping')));

    const until = Date.now() + seconds * 1000;
    const loop = async (first, every, fn) => {
      let next = Date.now() + first;
      while (next < until) {
        await sleep(Math.max(0, next - Date.now()));
        await fn();
        next += every;
      }
    };

    const phone = async (c) => {
      let rev = -1;
      await Promise.all([
        loop(Math.random() * pollEvery, pollEvery, async () => {
          const r = await timed(c, 'rev', 'GET', '/api/rev');
          if (r && r.body && r.body.rev !== rev) {
            rev = r.body.rev;
            await timed(c, 'state', 'GET', '/api/state');
          }
        }),
        loop(Math.random() * pressEvery, pressEvery, () =>
          timed(c, 'run', 'POST', '/api/run', { buttonId: noop.id })),
      ]);
    };

    let saves = 0;
    const edit = () => loop(500, saveEvery, async () => {
      const s = await timed(editor, 'state', 'GET', '/api/state');
      if (!s || !s.body) return;
      const profiles = s.body.profiles;
      const extra = profiles[0].pages.length > 1 ? profiles[0].pages.pop() : null;
      if (!extra) profiles[0].pages.push(page(`Saved ${++saves}`, [button('Again', { type: 'none' })]));
      await timed(editor, 'layout', 'PUT', '/api/layout',
        { baseRev: s.body.rev, activeProfile: s.body.activeProfile, profiles });
    });

    const probe = probeRev(pc, probeToken, addr(phones + 1), seconds);
    const t0 = Date.now();
    await Promise.all([...clients.slice(0, phones).map(phone), edit()]);
    stats.probe = await probe;
    const loadSeconds = (Date.now() - t0) / 1000;
    rss.end = rssKiB(pid);
    // The phones go away; the memory they used should go back.
    for (const c of clients) c.close();
    clients = [];
    clearInterval(sampler);
    rss.peak = Math.max(rss.peak, rss.end);
    await sleep(after * 1000);
    rss.after = rssKiB(pid);

    const alive = pc.child && pc.child.exitCode === null;
    if (!alive) fail('program', `exited during the load:\n${pc.output}`);
    await pc.stop().catch((e) => fail('program', e.message));
    if (/AddressSanitizer|LeakSanitizer|runtime error:|ThreadSanitizer/.test(pc.output)) {
      fail('sanitizer', pc.output.slice(-4000));
    }

    const mb = (k) => (k / 1024).toFixed(1);
    const row = (kind) => {
      const s = [...stats[kind]].sort((a, b) => a - b);
      return `${kind.padEnd(7)} ${String(s.length).padStart(6)}  p50 ${percentile(s, 50).toFixed(2)} ms` +
        `  p99 ${percentile(s, 99).toFixed(2)} ms  max ${(s.at(-1) ?? NaN).toFixed(2)} ms`;
    };
    const errorCount = [...errors.values()].reduce((a, b) => a + b, 0);
    const revP99 = percentile([...stats.probe].sort((a, b) => a - b), 99);
    const rssBack = (rss.after - rss.start) / 1024;
    console.log(`phones_load: ${phones} phones and an editor for ${loadSeconds.toFixed(0)} s ` +
      `(${path.basename(pc.program)})`);
    console.log('request   count');
    for (const k of ['connect', 'rev', 'probe', 'state', 'run', 'layout']) console.log(row(k));
    console.log(`errors  ${errorCount}${errorCount ? ' ' + JSON.stringify(Object.fromEntries(errors)) : ''}`);
    for (const e of firstErrors) console.log(`  ${e.slice(0, 400)}`);
    console.log(`RSS     start ${mb(rss.start)} MB  peak ${mb(rss.peak)} MB  end of load ${mb(rss.end)} MB` +
      `  ${after} s after ${mb(rss.after)} MB`);
    if (!opt.check) {
      const goal = (ok, text) => console.log(`goal    ${ok ? 'met ' : 'MISSED'}  ${text}`);
      goal(errorCount === 0, 'no error');
      goal(revP99 < 2, `p99 of /api/rev under 2 ms (${revP99.toFixed(2)} ms, the probe's)`);
      goal(rssBack <= 2, `RSS within 2 MB of its start ${after} s after (${rssBack.toFixed(1)} MB)`);
    }
    if (opt.check && errorCount > 0) process.exitCode = 1;
  } finally {
    for (const c of clients) c.close();
    await pc.dispose();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
