// What an idle kept-alive HTTPS connection costs the program in memory.
// `--conns` TLS connections to the phone listener, each from its own
// loopback address (127.0.0.2 and up, under the per-address cap), ask
// /api/ping once and stay open, kept alive; the program's resident memory
// (all of it, and its anonymous part) is read before they came and a
// moment after the last one's answer. With an anchor (an older build,
// --anchor or VELTRANO_ANCHOR_BIN) both programs run in turn in this run.
//
//   node bench/idle_memory.mjs [--conns 50] [--anchor PROGRAM]
//
// VELTRANO_BIN names the program (default build/veltrano). Everything talks
// to 127.0.0.0/8 only.

import tls from 'node:tls';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { PC } from '../tests/e2e/harness.mjs';

const { values: opt } = parseArgs({
  options: {
    conns: { type: 'string', default: '50' },
    anchor: { type: 'string', default: process.env.VELTRANO_ANCHOR_BIN || '' },
  },
});
const conns = Math.min(250, Math.max(1, Number(opt.conns)));
const anchor = opt.anchor ? path.resolve(opt.anchor) : '';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function statusKiB(pid, field) {
  const m = new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

async function measure(program) {
  const pc = await PC.start({ settings: { pcName: 'Idle PC' }, ...(program ? { program } : {}) });
  const sockets = [];
  try {
    const pid = pc.child.pid;
    await sleep(2000);
    const before = { rss: statusKiB(pid, 'VmRSS'), anon: statusKiB(pid, 'RssAnon') };
    const url = new URL(pc.phoneURL);
    for (let i = 0; i < conns; i++) {
      const s = tls.connect({
        host: url.hostname, port: Number(url.port), ca: pc.ca, servername: 'localhost',
        localAddress: `127.0.0.${2 + i}`,
      });
      await new Promise((resolve, reject) => {
        s.once('secureConnect', resolve);
        s.once('error', reject);
      });
      s.write(`GET /api/ping HTTP/1.1\r\nHost: ${url.host}\r\n\r\n`);
      await new Promise((resolve, reject) => {
        s.once('data', resolve);
        s.once('error', reject);
      });
      sockets.push(s);
    }
    await sleep(3000);
    const after = { rss: statusKiB(pid, 'VmRSS'), anon: statusKiB(pid, 'RssAnon') };
    return { before, after };
  } finally {
    for (const s of sockets) s.destroy();
    await pc.dispose();
  }
}

const runs = [['this build', await measure()]];
if (anchor) runs.push(['anchor', await measure(anchor)]);
console.log(`\n${conns} idle kept-alive HTTPS connections`);
console.log('| build | RSS before KiB | RSS with all KiB | KiB per connection | anonymous KiB per connection |');
console.log('|---|---|---|---|---|');
for (const [name, r] of runs) {
  const per = (k) => ((r.after[k] - r.before[k]) / conns).toFixed(1);
  console.log(`| ${name} | ${r.before.rss} | ${r.after.rss} | ${per('rss')} | ${per('anon')} |`);
}
