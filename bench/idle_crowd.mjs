// A crowd of idle connections against a program whose descriptor limit is
// low and cannot be raised (soft and hard limit both `--limit`, default
// 1024, set by a wrapper around the program). `--addrs` loopback addresses
// (127.0.1.1 and up) each hold `--per` TLS connections to the phone listener
// (default 40 × 30, each address under its cap of 32), each of which asks
// /api/ping once and then stays idle, kept alive (the program keeps such a
// connection for 120 s), opened again a moment after the program closes one. Meanwhile a
// paired phone (127.0.0.2) opens a new connection twice a second for one
// /api/rev, and the settings page saves the settings every 5 s.
//
// Reports how many of the phone's new connections and of the saves
// succeeded, and what the program logged about its listeners and its
// certificate while the crowd lasted. With an anchor (an older build,
// --anchor or VELTRANO_ANCHOR_BIN) both programs run in turn in this one run.
//
//   node bench/idle_crowd.mjs [--limit 1024] [--addrs 40] [--per 30]
//                             [--seconds 40] [--anchor PROGRAM]
//
// VELTRANO_BIN names the program (default build/veltrano). Everything talks
// to 127.0.0.0/8 only; the run is bounded by --seconds.

import tls from 'node:tls';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { writeFile, mkdtemp, rm } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { parseArgs } from 'node:util';
import { PC } from '../tests/e2e/harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const { values: opt } = parseArgs({
  options: {
    limit: { type: 'string', default: '1024' },
    addrs: { type: 'string', default: '40' },
    per: { type: 'string', default: '30' },
    seconds: { type: 'string', default: '40' },
    anchor: { type: 'string', default: process.env.VELTRANO_ANCHOR_BIN || '' },
    // Internal: the crowd's own process.
    attacker: { type: 'boolean', default: false },
    port: { type: 'string', default: '0' },
    ca: { type: 'string', default: '' },
    until: { type: 'string', default: '0' },
  },
});
const limit = Math.max(256, Number(opt.limit));
const addrs = Math.min(250, Math.max(1, Number(opt.addrs)));
const per = Math.min(64, Math.max(1, Number(opt.per)));
const seconds = Math.min(300, Math.max(10, Number(opt.seconds)));
const phoneAddr = '127.0.0.2';

// The crowd: every connection asks once and then says nothing more.
async function attackerMain() {
  const port = Number(opt.port);
  const ca = readFileSync(opt.ca);
  const until = Number(opt.until);
  const stats = { opened: 0, cutEarly: 0, held: 0, peakHeld: 0 };
  const sockets = new Set();
  const open = (i) => {
    if (Date.now() >= until) return;
    stats.opened++;
    const sock = tls.connect({ host: '127.0.0.1', port, ca, localAddress: `127.0.1.${1 + (i % addrs)}` });
    sockets.add(sock);
    let live = false;
    sock.on('secureConnect', () => {
      live = true;
      stats.held++;
      stats.peakHeld = Math.max(stats.peakHeld, stats.held);
      sock.write(`GET /api/ping HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n\r\n`);
    });
    sock.on('data', () => {});
    sock.on('error', () => {});
    sock.on('close', () => {
      sockets.delete(sock);
      if (live) stats.held--;
      else stats.cutEarly++;
      setTimeout(() => open(i), 200 + Math.random() * 300);
    });
  };
  for (let i = 0; i < addrs * per; i++) setTimeout(() => open(i), Math.floor(i / 50) * 20);
  await sleep(Math.max(0, until - Date.now()));
  for (const s of sockets) s.destroy();
  process.stdout.write(JSON.stringify(stats) + '\n');
  process.exit(0);
}

function runAttacker(pc, until) {
  const args = ['-n', '19', process.execPath, new URL(import.meta.url).pathname, '--attacker',
    '--port', String(pc.httpsPort), '--ca', pc.caFile, '--until', String(until),
    '--addrs', String(addrs), '--per', String(per)];
  return new Promise((resolve, reject) => {
    const child = spawn('nice', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('error', reject);
    child.on('close', () => {
      try {
        resolve(JSON.parse(out));
      } catch {
        reject(new Error(`the crowd's process said: ${out}`));
      }
    });
  });
}

// One request on a new connection, as a phone that just woke up makes it.
function freshRev(pc, token) {
  return new Promise((resolve) => {
    const req = https.request(`${pc.phoneURL}/api/rev`, {
      ca: pc.ca, agent: false, localAddress: phoneAddr, timeout: 3000,
      headers: { Authorization: `Bearer ${token}` },
    }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode === 200));
    });
    // Also while the handshake waits for a program that cannot accept.
    const timer = setTimeout(() => req.destroy(new Error('timeout')), 3000);
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', () => resolve(false));
    req.on('close', () => clearTimeout(timer));
    req.end();
  });
}

// A save as the settings page makes it: read, then write back; 0 when it
// fails or takes over 5 s.
async function saveSettings(pc) {
  const within = (p) => Promise.race([p, sleep(5000).then(() => ({ status: 0 }))]);
  try {
    const got = await within(pc.admin('GET', '/api/admin/settings'));
    if (got.status !== 200) return got.status;
    const r = await within(pc.admin('PUT', '/api/admin/settings', got.body.settings));
    return r.status;
  } catch {
    return 0;
  }
}

async function subject(name, program, dir) {
  const wrapper = path.join(dir, `${name}.sh`);
  await writeFile(wrapper, `#!/bin/sh\nulimit -n ${limit}\nexec '${program}' "$@"\n`, { mode: 0o755 });
  const saved = process.env.VELTRANO_BIN;
  process.env.VELTRANO_BIN = wrapper;
  let pc;
  try {
    pc = await PC.start({ settings: { pcName: 'Bench PC' } });
  } finally {
    if (saved === undefined) delete process.env.VELTRANO_BIN;
    else process.env.VELTRANO_BIN = saved;
  }
  const token = await pc.pairDevice('Bench phone');
  return { name, pc, token };
}

async function turn(s) {
  const logStart = s.pc.output.length;
  const until = Date.now() + seconds * 1000;
  const crowd = runAttacker(s.pc, until);
  await sleep(3000);
  s.phone = { ok: 0, tries: 0 };
  s.saves = { ok: 0, tries: 0, other: [] };
  let nextSave = Date.now();
  while (Date.now() < until - 1500) {
    const next = Date.now() + 500;
    s.phone.tries++;
    if (await freshRev(s.pc, s.token)) s.phone.ok++;
    if (Date.now() >= nextSave) {
      nextSave = Date.now() + 5000;
      s.saves.tries++;
      const status = await saveSettings(s.pc);
      if (status === 200) s.saves.ok++;
      else s.saves.other.push(status);
    }
    await sleep(Math.max(0, next - Date.now()));
  }
  s.crowd = await crowd;
  const log = s.pc.output.slice(logStart);
  const count = (re) => (log.match(re) || []).length;
  s.log = {
    closing: count(/closing listener/g),
    issued: count(/certificate issued/g),
    changed: count(/network addresses changed/g),
  };
  s.alive = s.pc.child && s.pc.child.exitCode === null;
}

async function main() {
  const dir = await mkdtemp(path.join(os.tmpdir(), 'vt-crowd-'));
  const subjects = [];
  try {
    const here = path.resolve(process.env.VELTRANO_BIN || new URL('../build/veltrano', import.meta.url).pathname);
    if (opt.anchor) subjects.push(await subject('before', path.resolve(opt.anchor), dir));
    subjects.push(await subject(opt.anchor ? 'after' : 'this', here, dir));
    for (const s of subjects) await turn(s);
  } finally {
    for (const s of subjects) await s.pc.dispose();
    await rm(dir, { recursive: true, force: true });
  }
  console.log(`idle_crowd: descriptor limit ${limit} (soft and hard), ${addrs} addresses × ${per} idle TLS ` +
    `connections to the phone listener, ${seconds} s per program`);
  const rows = [
    ['phone: new connections', (s) => `${s.phone.ok}/${s.phone.tries}`],
    ['settings saves', (s) => `${s.saves.ok}/${s.saves.tries}${s.saves.other.length ? ` (${s.saves.other.join(',')})` : ''}`],
    ['crowd held at once (peak)', (s) => String(s.crowd.peakHeld)],
    ['crowd closed before TLS', (s) => String(s.crowd.cutEarly)],
    ['log: closing listener', (s) => String(s.log.closing)],
    ['log: certificate issued', (s) => String(s.log.issued)],
    ['log: addresses changed', (s) => String(s.log.changed)],
    ['still running', (s) => (s.alive ? 'yes' : 'NO')],
  ];
  console.log(`  ${''.padEnd(28)} ${subjects.map((s) => s.name.padStart(12)).join(' ')}`);
  for (const [what, get] of rows) {
    console.log(`  ${what.padEnd(28)} ${subjects.map((s) => get(s).padStart(12)).join(' ')}`);
  }
}

(opt.attacker ? attackerMain() : main()).catch((e) => {
  console.error(e);
  process.exit(1);
});
