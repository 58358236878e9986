// Many connections that stall in the middle of a large request body, against
// the real program. Each of `--conns` connections (TLS to the phone
// listener, or with --plain plain HTTP to the setup listener), spread over
// `--addrs` loopback addresses (127.0.1.1 and up), sends the header of a
// 512 KiB request and as much of its body as the program will take, then
// stalls. A connection that the program closes is opened again a moment
// later, so the attack keeps its size for the whole run. Meanwhile a paired
// phone (curl in a process of its own, one kept-alive connection from
// 127.0.0.2) asks /api/rev 10 times a second. The attack runs in a process
// of its own at the lowest priority: on a real network it is another
// device, whose work is not the PC's; here it must not take the CPU from
// the program and the phone.
//
// Reports the program's resident memory (at the start and its peak), how
// the attack fared, and the phone's reply times, against the goals: RSS
// under 64 MB and every phone reply within 100 ms.
//
// With --hog, the fair share of the body room instead: a paired phone (the
// hog, from 127.0.0.3, with its own token) holds `--conns` connections
// (default 30, under the 32 an address may open), each a 512 KiB layout save
// stalled one byte short, opened again when the program ends it; meanwhile
// another paired phone (127.0.0.2) saves an 8 KB layout once a second over
// one kept-alive connection. Reports that phone's save times. With an
// anchor (an older build, --anchor or VELTRANO_ANCHOR_BIN) both programs
// run in turn in this one run, and the rows show both and their ratio.
//
//   node bench/stalled_bodies.mjs [--conns 1000] [--addrs 10] [--seconds 30]
//                                 [--plain] [--path /api/pair]
//   node bench/stalled_bodies.mjs --hog [--conns 30] [--seconds 30] [--anchor PROGRAM]
//
// VELTRANO_BIN names the program (default build/veltrano). Everything talks
// to 127.0.0.0/8 only; the run is bounded by --seconds.

import net from 'node:net';
import tls from 'node:tls';
import https from 'node:https';
import path from 'node:path';
import { readFile, writeFile } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { createHash, randomBytes } from 'node:crypto';
import { spawn } from 'node:child_process';
import { parseArgs } from 'node:util';
import { PC, newID } from '../tests/e2e/harness.mjs';
import { percentile } from './percentile.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { values: opt } = parseArgs({
  options: {
    conns: { type: 'string', default: '1000' },
    addrs: { type: 'string', default: '10' },
    seconds: { type: 'string', default: '30' },
    plain: { type: 'boolean', default: false },
    path: { type: 'string', default: '/api/pair' },
    hog: { type: 'boolean', default: false },
    anchor: { type: 'string', default: process.env.VELTRANO_ANCHOR_BIN || '' },
    // Internal: the attacking process, given the port, the authority and
    // when to stop; it prints its figures as JSON.
    attacker: { type: 'boolean', default: false },
    port: { type: 'string', default: '0' },
    ca: { type: 'string', default: '' },
    until: { type: 'string', default: '0' },
    token: { type: 'string', default: '' },
    from: { type: 'string', default: '' },
    method: { type: 'string', default: 'POST' },
  },
});
const conns = Math.min(5000, Number(opt.hog && !process.argv.includes('--conns') ? 30 : opt.conns));
const addrs = Math.min(250, Math.max(1, Number(opt.addrs)));
const seconds = Math.min(300, Number(opt.seconds));
const bodySize = 512 * 1024;
const phoneAddr = '127.0.0.2';
const hogAddr = '127.0.0.3';
const attackAddr = (i) => opt.from || `127.0.1.${1 + (i % addrs)}`;

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

// Paired phones, as pairing stores them (the hash of each token), one per
// address given; answers their tokens.
async function seedPhones(pc, ips) {
  const file = path.join(pc.data, 'config.json');
  const cfg = JSON.parse(await readFile(file, 'utf8'));
  const now = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
  const tokens = ips.map(() => randomBytes(32).toString('base64url'));
  cfg.devices = ips.map((ip, i) => ({
    id: newID(), name: `Phone ${i + 1}`,
    tokenHash: createHash('sha256').update(tokens[i]).digest('hex'),
    created: now, lastSeen: now, lastIP: ip,
  }));
  await writeFile(file, JSON.stringify(cfg, null, 2));
  return tokens;
}

const seedPhone = async (pc) => (await seedPhones(pc, [phoneAddr]))[0];

// The phone: /api/rev 10 times a second over one kept-alive connection; the
// times of all but the first request (the handshake), in ms.
function probeRev(pc, token, secs) {
  const n = Math.max(2, Math.floor(secs * 10));
  const url = `${pc.phoneURL}/api/rev`;
  const args = ['-sS', '--rate', '10/s', '--interface', phoneAddr, '--cacert', pc.caFile,
    '-H', `Authorization: Bearer ${token}`, '-w', '%{http_code} %{time_total}\\n'];
  for (let i = 0; i < n; i++) args.push(url, '-o', '/dev/null');
  return new Promise((resolve, reject) => {
    const curl = spawn('curl', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    curl.stdout.on('data', (d) => { out += d; });
    curl.stderr.on('data', (d) => { err += d; });
    curl.on('error', reject);
    curl.on('close', () => {
      const lines = out.trim().split('\n').filter(Boolean).slice(1);
      resolve({
        times: lines.filter((l) => l.startsWith('200 ')).map((l) => Number(l.split(' ')[1]) * 1000),
        failed: n - 1 - lines.filter((l) => l.startsWith('200 ')).length,
        error: err.trim().split('\n')[0] || '',
      });
    });
  });
}

// The attack: every connection sends its header and then its body for as
// long as the program reads it, short of the last byte.
function attack(port, ca, until) {
  const host = `127.0.0.1:${port}`;
  const head = `${opt.method} ${opt.path} HTTP/1.1\r\nHost: ${host}\r\nContent-Type: application/json\r\n` +
    (opt.token ? `Authorization: Bearer ${opt.token}\r\n` : '') +
    `Content-Length: ${bodySize}\r\n\r\n`;
  const chunk = Buffer.alloc(16 * 1024, 'x');
  const stats = { opened: 0, cutEarly: 0, answered: 0, held: 0, peakHeld: 0, bytes: 0 };
  const sockets = new Set();

  const open = (i) => {
    if (Date.now() >= until) return;
    stats.opened++;
    const o = { host: '127.0.0.1', port, localAddress: attackAddr(i) };
    const sock = opt.plain ? net.connect(o) : tls.connect({ ...o, ca });
    sockets.add(sock);
    let sent = 0;
    let live = false;
    const pump = () => {
      while (sent < bodySize - 1) {
        const n = Math.min(chunk.length, bodySize - 1 - sent);
        sent += n;
        stats.bytes += n;
        if (!sock.write(n === chunk.length ? chunk : chunk.subarray(0, n))) return;
      }
    };
    sock.on(opt.plain ? 'connect' : 'secureConnect', () => {
      live = true;
      stats.held++;
      stats.peakHeld = Math.max(stats.peakHeld, stats.held);
      sock.write(head);
      pump();
    });
    sock.on('drain', pump);
    sock.once('data', () => { stats.answered++; });
    sock.on('error', () => {});
    sock.on('close', () => {
      sockets.delete(sock);
      if (live) stats.held--;
      else stats.cutEarly++;
      setTimeout(() => open(i), 200 + Math.random() * 300);
    });
  };
  for (let i = 0; i < conns; i++) setTimeout(() => open(i), Math.floor(i / 50) * 20);
  return { stats, stop: () => { for (const s of sockets) s.destroy(); } };
}

function cpuSeconds(pid) {
  const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(f[11]) + Number(f[12])) / 100;  // utime and stime, in clock ticks
}

// The attacking process: runs until the time given, then prints its figures.
async function attackerMain() {
  const until = Number(opt.until);
  const load = attack(Number(opt.port), readFileSync(opt.ca), until);
  await sleep(Math.max(0, until - Date.now()));
  load.stop();
  process.stdout.write(JSON.stringify(load.stats) + '\n');
  process.exit(0);
}

function runAttacker(pc, until, extra = []) {
  const args = ['-n', '19', process.execPath, new URL(import.meta.url).pathname, '--attacker',
    '--port', String(opt.plain ? pc.httpPort : pc.httpsPort), '--ca', pc.caFile,
    '--until', String(until), '--conns', String(conns), '--addrs', String(addrs),
    '--path', opt.path, ...(opt.plain ? ['--plain'] : []), ...extra];
  return new Promise((resolve, reject) => {
    const child = spawn('nice', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('error', reject);
    child.on('close', () => {
      try {
        resolve(JSON.parse(out));
      } catch {
        reject(new Error(`the attacking process said: ${out}`));
      }
    });
  });
}

async function main() {
  const pc = await PC.start({ settings: { pcName: 'Bench PC' } });
  try {
    await pc.stop();
    const token = await seedPhone(pc);
    await pc.start();
    const pid = pc.child.pid;
    await sleep(1000);
    const rss = { start: rssKiB(pid), peak: 0 };
    const sampler = setInterval(() => { rss.peak = Math.max(rss.peak, rssKiB(pid)); }, 100);

    const until = Date.now() + seconds * 1000;
    const cpuBefore = cpuSeconds(pid);
    const attacker = runAttacker(pc, until);
    const phone = await probeRev(pc, token, seconds);
    const s = await attacker;
    const cpu = cpuSeconds(pid) - cpuBefore;
    clearInterval(sampler);
    rss.peak = Math.max(rss.peak, rssKiB(pid));
    await sleep(2000);
    rss.after = rssKiB(pid);
    const alive = pc.child && pc.child.exitCode === null;

    const mb = (k) => (k / 1024).toFixed(1);
    const t = [...phone.times].sort((a, b) => a - b);
    console.log(`stalled_bodies: ${conns} ${opt.plain ? 'plain HTTP' : 'TLS'} connections from ${addrs} ` +
      `address${addrs > 1 ? 'es' : ''}, POST ${opt.path} of ${bodySize} bytes stalling 1 byte short, ` +
      `${seconds} s (${path.basename(pc.program)})`);
    console.log(`attack  opened ${s.opened}  closed before TLS or at accept ${s.cutEarly}  answered ${s.answered}` +
      `  held at once (peak) ${s.peakHeld}  body bytes sent ${(s.bytes / 1048576).toFixed(0)} MiB`);
    console.log(`phone   ${t.length} replies  failed ${phone.failed}${phone.error ? ` (${phone.error})` : ''}` +
      `  p50 ${percentile(t, 50).toFixed(2)} ms  p99 ${percentile(t, 99).toFixed(2)} ms` +
      `  max ${(t.at(-1) ?? NaN).toFixed(2)} ms`);
    console.log(`RSS     start ${mb(rss.start)} MB  peak ${mb(rss.peak)} MB  2 s after ${mb(rss.after)} MB`);
    console.log(`CPU     the program used ${cpu.toFixed(1)} s of CPU in the ${seconds} s`);
    const goal = (ok, text) => console.log(`goal    ${ok ? 'met ' : 'MISSED'}  ${text}`);
    goal(alive, 'the program is still running');
    goal(rss.peak < 64 * 1024, `RSS under 64 MB throughout (peak ${mb(rss.peak)} MB)`);
    goal(phone.failed === 0 && (t.at(-1) ?? Infinity) < 100,
      `every phone reply within 100 ms (max ${(t.at(-1) ?? NaN).toFixed(2)} ms, ${phone.failed} failed)`);
  } finally {
    await pc.dispose();
  }
}

// ---- The fair share: one phone's stalled saves beside another's ----

// One layout save of about 8 KB (the deck as it is, padded with a member
// the program ignores) over the phone's kept-alive connection; answers its
// time in ms and the new revision.
function saveLayout(pc, agent, token, st) {
  const body = { baseRev: st.rev, activeProfile: st.activeProfile, profiles: st.profiles, pad: '' };
  body.pad = 'x'.repeat(Math.max(0, 8000 - JSON.stringify(body).length));
  const text = JSON.stringify(body);
  const started = performance.now();
  return new Promise((resolve) => {
    const req = https.request(`${pc.phoneURL}/api/layout`, {
      method: 'PUT', agent, ca: pc.ca, timeout: 40000,
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json',
        'Content-Length': Buffer.byteLength(text) },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        let rev = st.rev;
        try { rev = JSON.parse(Buffer.concat(chunks).toString()).rev ?? rev; } catch { /* kept */ }
        resolve({ ms: performance.now() - started, status: res.statusCode, rev });
      });
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', () => resolve({ ms: performance.now() - started, status: 0, rev: st.rev }));
    req.end(text);
  });
}

async function hogSubject(name, program) {
  const saved = process.env.VELTRANO_BIN;
  if (program) process.env.VELTRANO_BIN = program;
  let pc;
  try {
    pc = await PC.start({ settings: { pcName: 'Bench PC' } });
  } finally {
    if (saved === undefined) delete process.env.VELTRANO_BIN;
    else process.env.VELTRANO_BIN = saved;
  }
  await pc.stop();
  const [phone, hog] = await seedPhones(pc, [phoneAddr, hogAddr]);
  await pc.start();
  return { name, pc, phone, hog, saves: [], failed: 0, attack: null };
}

// One turn: the hog's attack for `secs`, the other phone saving once a
// second meanwhile (after a moment for the hog to take its room).
async function hogTurn(s, secs) {
  const until = Date.now() + secs * 1000;
  const attacker = runAttacker(s.pc, until, ['--token', s.hog, '--from', hogAddr,
    '--method', 'PUT', '--path', '/api/layout']);
  const agent = new https.Agent({ keepAlive: true, maxSockets: 1, localAddress: phoneAddr });
  const st = (await s.pc.phone('GET', '/api/state', { token: s.phone })).body;
  await sleep(2000);
  while (Date.now() < until - 1000) {
    const next = Date.now() + 1000;
    const r = await saveLayout(s.pc, agent, s.phone, st);
    if (r.status === 200) {
      s.saves.push(r.ms);
      st.rev = r.rev;
    } else {
      s.failed++;
    }
    await sleep(Math.max(0, next - Date.now()));
  }
  agent.destroy();
  const a = await attacker;
  s.attack = a;
}

async function hogMain() {
  const subjects = [];
  try {
    if (opt.anchor) subjects.push(await hogSubject('before', path.resolve(opt.anchor)));
    subjects.push(await hogSubject(opt.anchor ? 'after' : 'this', null));
    // One turn each: a second turn would meet the first one's connections,
    // which wait for room without reading until their deadline, still
    // counted against the hog's address.
    for (const s of subjects) await hogTurn(s, Math.max(10, seconds));
  } finally {
    for (const s of subjects) await s.pc.dispose();
  }
  console.log(`stalled_bodies --hog: one paired phone holds ${conns} TLS connections from ${hogAddr}, ` +
    `each a ${bodySize}-byte PUT /api/layout stalling 1 byte short; another paired phone saves an ` +
    `8000-byte layout once a second, ${Math.max(10, seconds)} s per program`);
  const rows = [
    ['saves answered 200', (s) => s.saves.length, (v) => String(v)],
    ['saves failed', (s) => s.failed, (v) => String(v)],
    ['save p50 (ms)', (s) => percentile([...s.saves].sort((a, b) => a - b), 50), (v) => v.toFixed(1)],
    ['save p90 (ms)', (s) => percentile([...s.saves].sort((a, b) => a - b), 90), (v) => v.toFixed(1)],
    ['save max (ms)', (s) => Math.max(...s.saves), (v) => v.toFixed(1)],
    ['hog connections opened', (s) => s.attack.opened, (v) => String(v)],
    ['hog bodies answered', (s) => s.attack.answered, (v) => String(v)],
    ['hog held at once (peak)', (s) => s.attack.peakHeld, (v) => String(v)],
  ];
  const head = subjects.map((s) => s.name.padStart(10)).join(' ');
  console.log(`  ${''.padEnd(24)} ${head}${subjects.length > 1 ? '   after÷before' : ''}`);
  for (const [what, get, fmt] of rows) {
    const vals = subjects.map(get);
    let cmp = '';
    if (vals.length > 1 && Number.isFinite(vals[0]) && vals[0] > 0 && Number.isFinite(vals[1]))
      cmp = `${(vals[1] / vals[0]).toPrecision(3)}×`.padStart(10);
    console.log(`  ${what.padEnd(24)} ${vals.map((v) => (Number.isFinite(v) ? fmt(v) : '-').padStart(10)).join(' ')}  ${cmp}`);
  }
  const last = subjects[subjects.length - 1];
  const max = Math.max(...last.saves);
  console.log(`goal    ${last.failed === 0 && max < 1000 ? 'met ' : 'MISSED'}  every save of the other ` +
    `phone within 1 s under the hog (max ${Number.isFinite(max) ? max.toFixed(1) : '-'} ms, ${last.failed} failed)`);
}

(opt.attacker ? attackerMain() : opt.hog ? hogMain() : main()).catch((e) => {
  console.error(e);
  process.exit(1);
});
