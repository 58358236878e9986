// The PC talking back, measured: how soon a change on the PC is on a
// phone's screen, what an idle phone costs on the network, and 50 phones
// told of one layout change.
//
//   node bench/live_state.mjs [--runs 30] [--idle 65] [--phones 50] [--anchor PROGRAM]
//
// 1. Change to DOM, in Chromium at phone size: from the moment the PC is
//    told (a layout saved through the settings API; a volume and a track
//    change made by the scripted players and mixer of the media build,
//    tests/e2e/fakemedia) to the page's DOM showing it (a MutationObserver
//    on the page's own clock, which shares the wall clock with this
//    process). The anchor (an older build, which only polls /api/rev) is
//    timed for the layout save side by side.
// 2. Idle traffic: one phone on the deck, left alone for --idle seconds;
//    every HTTP request and WebSocket message the page sends and receives,
//    from Chromium's own network log (bytes are the requests' headers and
//    bodies and the messages' payloads, before TLS), this build beside the
//    anchor.
// 3. 50 phones: WebSocket clients, each from its own loopback address with
//    its own device token, all on the live connection; the settings API
//    saves the layout 20 times and every phone's word of it is timed; the
//    program's resident memory (all of it, and its anonymous part) before
//    the phones came and once all are in.
//
// VELTRANO_BIN names the program (default build/veltrano); the media build
// is veltrano-fakemedia beside it. The anchor defaults to
// VELTRANO_ANCHOR_BIN. Everything talks to 127.0.0.0/8 only.

import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { mkdir, readFile, writeFile, rm } from 'node:fs/promises';
import { openSync, writeSync, closeSync, readFileSync, existsSync } from 'node:fs';
import { createHash, randomBytes } from 'node:crypto';
import { createRequire } from 'node:module';
import { parseArgs } from 'node:util';
import { percentile } from './percentile.mjs';
import {
  PC, launchBrowser, openDeck, button, page, profile, newID, sleep,
} from '../tests/e2e/harness.mjs';
import { MediaServices, missing } from '../tests/e2e/realmedia.mjs';

const { values: opt } = parseArgs({
  options: {
    runs: { type: 'string', default: '30' },
    idle: { type: 'string', default: '65' },
    phones: { type: 'string', default: '50' },
    anchor: { type: 'string', default: process.env.VELTRANO_ANCHOR_BIN || '' },
    only: { type: 'string', default: '' },  // dom, real, idle or crowd
  },
});
const runs = Number(opt.runs);
const phones = Number(opt.phones);
const anchor = opt.anchor ? path.resolve(opt.anchor) : '';
const require = createRequire(path.join(path.dirname(new URL(import.meta.url).pathname), '../tests/e2e/package.json'));
const { ws: WebSocket } = require('playwright-core/lib/utilsBundle');

const stat = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { n: s.length, p50: percentile(s, 50), p95: percentile(s, 95), max: s[s.length - 1] };
};
const ms = (v) => (Number.isFinite(v) ? v.toFixed(1) : '—');

// In the page: the wall-clock time at which `probe()` first holds after
// each mutation, kept in window.__seenAt.
async function watch(pg, probe, arg) {
  await pg.evaluate(([src, a]) => {
    const fn = new Function('a', `return (${src})(a);`);
    window.__seenAt = undefined;
    const obs = new MutationObserver(() => {
      if (window.__seenAt === undefined && fn(a)) {
        window.__seenAt = performance.timeOrigin + performance.now();
        obs.disconnect();
      }
    });
    obs.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  }, [probe.toString(), arg]);
}
async function seenAt(pg, timeout = 15000) {
  await pg.waitForFunction(() => window.__seenAt !== undefined, null, { timeout, polling: 20 });
  return pg.evaluate(() => window.__seenAt);
}

const labelShown = (label) => [...document.querySelectorAll('#strip button.tile')].some((t) => t.getAttribute('aria-label') === label);

// Layout saves, each adding a tile, until it is on screen. `jitter`: a
// random wait before each save, up to that many ms, so that a polling
// phone is caught at any point of its period rather than just after a poll.
async function layoutToDOM(pc, pg, deck, count, jitter = 300) {
  const took = [];
  for (let i = 0; i < count; i++) {
    await sleep(Math.random() * jitter);
    const label = `Tile ${i} ${newID()}`;
    deck.pages[0].buttons.push(button(label, { type: 'none' }));
    await watch(pg, labelShown, label);
    const t0 = Date.now();
    await pc.setLayout([deck]);
    took.push((await seenAt(pg)) - t0);
    deck.pages[0].buttons.pop();
    await pc.setLayout([deck]);
    await sleep(300);
  }
  return took;
}

// Each program makes its own authority: a browser trusts the one it is for.
async function withBrowser(pc, fn) {
  const browser = await launchBrowser({ caFile: pc.caFile });
  try {
    return await fn(browser);
  } finally {
    await browser.close();
  }
}

async function mediaPart() {
  const fake = path.join(os.tmpdir(), `vt-bench-fakemedia-${process.pid}`);
  await mkdir(fake, { recursive: true });
  const pc = await PC.start({ program: 'veltrano-fakemedia', env: { VELTRANO_FAKE_MEDIA: fake } });
  const ctl = openSync(path.join(fake, 'in'), 'w');
  const tell = (o) => writeSync(ctl, JSON.stringify(o) + '\n');
  try {
    const deck = profile('Desk', [page('Main', [button('Alpha', { type: 'none' })])]);
    await pc.setLayout([deck]);
    const token = await pc.pairDevice();
    return await withBrowser(pc, (browser) => mediaRuns(browser, pc, token, deck, tell));
  } finally {
    closeSync(ctl);
    await pc.dispose();
    await rm(fake, { recursive: true, force: true });
  }
}

async function mediaRuns(browser, pc, token, deck, tell) {
  {
    const { page: pg, context } = await openDeck(browser, pc, token);
    tell({ volume: { percent: 50, muted: false } });
    await pg.getByRole('slider', { name: 'Volume' }).waitFor({ timeout: 10000 });
    const out = { layout: await layoutToDOM(pc, pg, deck, runs), volume: [], track: [] };
    for (let i = 0; i < runs; i++) {
      const level = 10 + ((i * 7) % 80);
      await watch(pg, (l) => document.querySelector('#media input.vol')?.value === String(l), level);
      const t0 = Date.now();
      tell({ volume: { percent: level, muted: false } });
      out.volume.push((await seenAt(pg)) - t0);
      await sleep(100);
    }
    for (let i = 0; i < runs; i++) {
      const title = `Track ${i} ${newID()}`;
      await watch(pg, (t) => document.querySelector('#media .np-t')?.textContent === t, title);
      const t0 = Date.now();
      tell({ players: [{ id: 'org.mpris.MediaPlayer2.bench', name: 'bench', title, artist: 'Bench', state: 'playing', position: 0, length: 200_000_000 }] });
      out.track.push((await seenAt(pg)) - t0);
      await sleep(100);
    }
    await context.close();
    return out;
  }
}

async function anchorLayout(count) {
  const pc = await PC.start({ program: anchor });
  try {
    const deck = profile('Desk', [page('Main', [button('Alpha', { type: 'none' })])]);
    await pc.setLayout([deck]);
    const token = await pc.pairDevice();
    return await withBrowser(pc, async (browser) => {
      const { page: pg, context } = await openDeck(browser, pc, token);
      // The old phone polls every 5 s.
      const took = await layoutToDOM(pc, pg, deck, count, 5000);
      await context.close();
      return took;
    });
  } finally {
    await pc.dispose();
  }
}

// What one idle phone sends and receives in `seconds`.
async function idleTraffic(program, seconds) {
  const pc = await PC.start(program ? { program } : {});
  try {
    const token = await pc.pairDevice();
    return await withBrowser(pc, (browser) => idleRun(browser, pc, token, seconds));
  } finally {
    await pc.dispose();
  }
}

async function idleRun(browser, pc, token, seconds) {
  {
    const { page: pg, context } = await openDeck(browser, pc, token);
    // The live connection's first exchange and the worker's install are
    // over before the count starts.
    await sleep(4000);
    const cdp = await context.newCDPSession(pg);
    const t = { requests: 0, reqBytes: 0, respBytes: 0, wsSent: 0, wsSentBytes: 0, wsRecv: 0, wsRecvBytes: 0 };
    cdp.on('Network.requestWillBeSent', (e) => {
      if (!e.request.url.startsWith('https://')) return;
      t.requests++;
      t.reqBytes += JSON.stringify(e.request.headers).length + (e.request.postData || '').length;
    });
    cdp.on('Network.loadingFinished', (e) => { t.respBytes += e.encodedDataLength; });
    cdp.on('Network.webSocketFrameSent', (e) => { t.wsSent++; t.wsSentBytes += e.response.payloadData.length; });
    cdp.on('Network.webSocketFrameReceived', (e) => { t.wsRecv++; t.wsRecvBytes += e.response.payloadData.length; });
    await cdp.send('Network.enable');
    await sleep(seconds * 1000);
    await context.close();
    return t;
  }
}

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

// The anonymous part of it: the heaps and stacks, without the program's
// code and data pages that the first connections read in once.
function anonKiB(pid) {
  const m = /RssAnon:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : NaN;
}

async function crowd(count, program) {
  const pc = await PC.start({ settings: { pcName: 'Crowd PC' }, ...(program ? { program } : {}) });
  const clients = [];
  try {
    const deck = profile('Desk', [page('Main', [button('Alpha', { type: 'none' })])]);
    await pc.setLayout([deck]);
    await pc.stop();
    // A PC pairs at most 16 phones: the devices are written as pairing
    // stores them (the hash of each token), before the program starts.
    const file = path.join(pc.data, 'config.json');
    const cfg = JSON.parse(await readFile(file, 'utf8'));
    const now = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
    const tokens = [];
    cfg.devices = [];
    for (let i = 0; i < count; i++) {
      const token = randomBytes(32).toString('base64url');
      tokens.push(token);
      cfg.devices.push({ id: newID(), name: `Phone ${i + 1}`, tokenHash: createHash('sha256').update(token).digest('hex'), created: now, lastSeen: now });
    }
    await writeFile(file, JSON.stringify(cfg, null, 2));
    await pc.start();
    const pid = pc.child.pid;
    // The program as it is once settled, before any phone came.
    await pc.setLayout([deck]);
    await sleep(2000);
    const before = rssKiB(pid);
    const anonBefore = anonKiB(pid);
    let half = NaN;
    const host = new URL(pc.phoneURL).host;
    for (let i = 0; i < count; i++) {
      const c = new WebSocket(`wss://${host}/api/live`, {
        ca: pc.ca, servername: 'localhost', localAddress: `127.0.0.${2 + i}`,
        headers: { Authorization: `Bearer ${tokens[i]}`, Origin: pc.phoneURL },
      });
      c.seen = [];
      c.on('message', (data) => {
        const m = JSON.parse(String(data));
        if (m.t === 'deck') c.seen.push({ rev: m.rev, at: Date.now() });
      });
      await new Promise((resolve, reject) => {
        c.once('message', () => resolve());
        c.once('error', reject);
      });
      clients.push(c);
      if (clients.length === count >> 1) {
        await sleep(3000);
        half = rssKiB(pid);
      }
    }
    await sleep(3000);
    const after = rssKiB(pid);
    const anonAfter = anonKiB(pid);
    const took = [];
    for (let round = 0; round < 20; round++) {
      deck.pages[0].buttons[0].label = `Alpha ${round}`;
      const t0 = Date.now();
      const rev = await pc.setLayout([deck]);
      await sleep(400);
      for (const c of clients) {
        const got = c.seen.find((s) => s.rev === rev);
        took.push(got ? got.at - t0 : Infinity);
      }
    }
    return { took, before, half, after, anonBefore, anonAfter };
  } finally {
    for (const c of clients) c.terminate();
    await pc.dispose();
  }
}

async function main() {
  const program = path.resolve(process.env.VELTRANO_BIN || 'build/veltrano');
  if (!existsSync(path.join(path.dirname(program), 'veltrano-fakemedia'))) throw new Error('build veltrano-fakemedia first');
  const part = (name) => !opt.only || opt.only === name;
  if (part('dom')) await domPart();
  if (part('real')) await realPart();
  if (part('idle')) await idlePart();
  if (part('crowd')) await crowdPart();
}

async function domPart() {
  const media = await mediaPart();
  const old = anchor ? await anchorLayout(Math.max(5, Math.round(runs / 3))) : null;
  const a = stat(media.layout);
  const o = old ? stat(old) : null;
  console.log('\nChange on the PC to the phone\'s DOM (ms)');
  console.log('| change | runs | p50 | p95 | max | goal p95 | met | anchor p50 | anchor p95 | ratio p95 |');
  console.log('|---|---|---|---|---|---|---|---|---|---|');
  console.log(`| layout save | ${a.n} | ${ms(a.p50)} | ${ms(a.p95)} | ${ms(a.max)} | ≤ 100 | ${a.p95 <= 100 ? 'yes' : 'NO'} | ${o ? ms(o.p50) : '—'} | ${o ? ms(o.p95) : '—'} | ${o ? (a.p95 / o.p95).toFixed(3) : '—'} |`);
  for (const [name, xs] of [['volume (scripted mixer)', media.volume], ['track (scripted player)', media.track]]) {
    const s = stat(xs);
    console.log(`| ${name} | ${s.n} | ${ms(s.p50)} | ${ms(s.p95)} | ${ms(s.max)} | ≤ 100 | ${s.p95 <= 100 ? 'yes' : 'NO'} | — | — | — |`);
  }

}

// The real services: the volume set with pactl, and mpv's next track.
async function realPart() {
  const program = path.resolve(process.env.VELTRANO_BIN || 'build/veltrano');
  const why = missing(program);
  if (why) {
    console.log(`\nReal players and mixer: skipped (${why})`);
    return;
  }
  const pc = await PC.start();
  await pc.stop();
  const media = new MediaServices(pc.root);
  const tracks = Array.from({ length: runs + 1 }, (_, i) => ({ title: `Real ${i}`, artist: 'Bench', seconds: 30 }));
  const out = { volume: [], track: [] };
  try {
    await media.start(tracks);
    pc.extraEnv = media.env;
    await pc.start();
    const token = await pc.pairDevice();
    await withBrowser(pc, async (browser) => {
      const { page: pg, context } = await openDeck(browser, pc, token);
      await pg.locator('#media').getByText('Real 0').waitFor({ timeout: 10000 });
      for (let i = 0; i < runs; i++) {
        const level = 10 + ((i * 7) % 80);
        await watch(pg, (l) => document.querySelector('#media input.vol')?.value === String(l), level);
        const t0 = Date.now();
        media.pactl('set-sink-volume', '@DEFAULT_SINK@', `${level}%`);
        out.volume.push((await seenAt(pg)) - t0);
        await sleep(150);
      }
      for (let i = 1; i <= runs; i++) {
        await watch(pg, (t) => document.querySelector('#media .np-t')?.textContent === t, `Real ${i}`);
        const t0 = Date.now();
        await media.mpvCommand('playlist-next');
        out.track.push((await seenAt(pg)) - t0);
        await sleep(300);
      }
      await context.close();
    });
  } finally {
    await pc.dispose();
    await media.stop();
  }
  console.log('\nReal players and mixer: a change on the PC to the phone\'s DOM (ms; pactl\'s own run is inside the volume\'s time)');
  console.log('| change | runs | p50 | p95 | max | goal p95 | met |');
  console.log('|---|---|---|---|---|---|---|');
  for (const [name, xs] of [['volume set with pactl', out.volume], ['mpv: next track', out.track]]) {
    const st = stat(xs);
    console.log(`| ${name} | ${st.n} | ${ms(st.p50)} | ${ms(st.p95)} | ${ms(st.max)} | ≤ 100 | ${st.p95 <= 100 ? 'yes' : 'NO'} |`);
  }
}

async function idlePart() {
  const idle = Number(opt.idle);
  const now = await idleTraffic(null, idle);
  const then = anchor ? await idleTraffic(anchor, idle) : null;
  const per = (v) => (v * 60 / idle).toFixed(1);
  console.log(`\nAn idle phone on the deck for ${idle} s (per minute)`);
  console.log('| build | HTTP requests | request bytes | response bytes | WS messages sent | WS bytes sent | WS messages received | WS bytes received | all messages | all bytes |');
  console.log('|---|---|---|---|---|---|---|---|---|---|');
  for (const [name, t] of [['this build (live connection)', now], ['anchor (polling)', then]]) {
    if (!t) continue;
    const msgs = t.requests * 2 + t.wsSent + t.wsRecv;
    const bytes = t.reqBytes + t.respBytes + t.wsSentBytes + t.wsRecvBytes;
    console.log(`| ${name} | ${per(t.requests)} | ${per(t.reqBytes)} | ${per(t.respBytes)} | ${per(t.wsSent)} | ${per(t.wsSentBytes)} | ${per(t.wsRecv)} | ${per(t.wsRecvBytes)} | ${per(msgs)} | ${per(bytes)} |`);
  }

}

async function crowdPart() {
  const runsOf = [['this build', await crowd(phones)]];
  // The old build's live connection (input only) carries no deck word:
  // only its memory is compared.
  if (anchor) runsOf.push(['anchor', await crowd(phones, anchor)]);
  console.log(`\n${phones} phones on the live connection, 20 layout saves`);
  console.log('| build | deliveries | p50 ms | p95 ms | max ms | goal p95 | met | RSS before KiB | with half KiB | with all KiB | KiB per phone (all) | KiB per phone (second half) | goal | met | anonymous KiB per phone (all) |');
  console.log('|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|');
  for (const [name, c] of runsOf) {
    const s = stat(c.took.filter(Number.isFinite));
    const perPhone = (c.after - c.before) / phones;
    // The second half's share: what one more phone costs once the
    // program's one-time costs of the first connections are paid.
    const marginal = (c.after - c.half) / (phones - (phones >> 1));
    const told = name === 'this build';
    console.log(`| ${name} | ${s.n} | ${ms(s.p50)} | ${ms(s.p95)} | ${ms(s.max)} | ≤ 200 | ${told ? (s.p95 <= 200 && s.n === c.took.length ? 'yes' : 'NO') : '—'} | ${c.before} | ${c.half} | ${c.after} | ${perPhone.toFixed(1)} | ${marginal.toFixed(1)} | ≤ 20 | ${perPhone <= 20 ? 'yes' : 'NO'} | ${((c.anonAfter - c.anonBefore) / phones).toFixed(1)} |`);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
