// The touchpad over a slow home link: the program, its X server and the X
// client in one network namespace, Chromium in another, joined through two
// vde_switch instances and a wirefilter between them that delays every
// frame by 20 ± 15 ms each way. Run by bench/touchpad_link.sh, which builds
// the link and runs this file inside the PC's namespace:
//
//   bash bench/touchpad_link.sh [--quick]
//
// Measures, beside the latency over the link:
//   lag    steady drags of 120 moves a second, 3 px each: for every pointer
//          update, how long ago the finger was where the pointer now is; its
//          maximum against the link's largest delay plus one frame, split
//          into the finger → the message sent (the browser's and the page's
//          share, beside an empty page) and the message → the X event (the
//          link's and the PC's)
//   drop   5 [1] times a drag picked up on the pad (a finger held still),
//          moving, then the link cut by killing wirefilter: the time to the
//          X client's ButtonRelease, against 1 s
//
// Environment (set by the shell script): TP_PC_ADDR, the PC's address on
// the link; TP_WIREFILTER, the wirefilter command line as a JSON array;
// TP_DELAY_MAX, the largest one-way delay in ms; TP_LINK_INFO, a line about
// the link; VELTRANO_CHROMIUM, a wrapper that starts Chromium in the phone's
// namespace.

import os from 'node:os';
import { spawn } from 'node:child_process';
import {
  openRig, closeRig, describeRig, latencyPhase, dragLag, dragFloor, stats, row, now, sleep, FRAME_MS,
} from './touchpad_lib.mjs';

const quick = process.argv.includes('--quick');

// The wirefilter between the two switches: cut kills it, start brings the
// link back.
function wireFilter() {
  const args = JSON.parse(process.env.TP_WIREFILTER || 'null');
  if (!args) throw new Error('run by bench/touchpad_link.sh (TP_WIREFILTER is not set)');
  let proc = null;
  return {
    // Its input stays open: wirefilter ends when it reads the end of it.
    start() { proc = spawn(args[0], args.slice(1), { stdio: ['pipe', 'ignore', 'inherit'] }); },
    cut() { proc?.kill('SIGKILL'); proc = null; },
  };
}

const liveUp = (pg) => pg.waitForFunction(async () => (await import('/app/live.js')).liveUp(), null,
  { timeout: 20000, polling: 50 });

// Picks up a drag as a person does (one finger held still: the pad sends
// the left button down), moves it, cuts the link 600 ms later with the
// finger still moving, and answers the time from the cut to the X client's
// ButtonRelease (null: none within 5 s).
async function dropRound(b, wire) {
  const from = b.rec.events.length;
  await b.fingerDown();
  const pressed = await b.rec.wait((e) => e.kind === 'press' && e.a === '1', from, 3000);
  if (!pressed) throw new Error('holding a finger still did not pick up a drag');
  let release = null;
  const released = b.rec.wait((e) => e.kind === 'release' && e.a === '1', from, 10000)
    .then((e) => { release = e; });
  const t0 = now();
  let cut = 0;
  for (let i = 0; release === null && (!cut || now() - cut < 5000); i++) {
    if (!cut && now() - t0 > 600) {
      wire.cut();
      cut = now();
    }
    b.fx += i % 60 < 30 ? 3 : -3;
    b.touch('touchMove');
    await sleep(8);
  }
  await Promise.race([released, sleep(100)]);
  await b.fingerUp();
  return release ? release.at - cut : null;
}

// The pad keeps a drag after the finger lifts, until a tap: when the link
// comes back before the phone has taken it for dead, the phone still shows
// the drag that the PC has let go, and the next hold would not pick one up.
async function dropLeftDrag(b) {
  await sleep(400);
  if (!(await b.pg.locator('#touchpad.dragging').count())) return;
  await b.touch('touchStart');
  b.down = true;
  await sleep(40);
  await b.fingerUp();
  await sleep(500);
}

async function main() {
  const addr = process.env.TP_PC_ADDR;
  if (!addr) throw new Error('run by bench/touchpad_link.sh (TP_PC_ADDR is not set)');
  const wire = wireFilter();
  wire.start();
  let rig;
  try {
    rig = await openRig({ phoneHost: addr });
    const { b, pg } = rig;
    const lat = await latencyPhase(b, quick ? 10 : 60);
    const lags = [];
    const stale = [];
    const toSend = [];
    const toX = [];
    for (let d = 0; d < (quick ? 2 : 8); d++) {
      const r = await dragLag(b, d % 2 ? -1 : 1, 160);
      lags.push(...r.lags);
      stale.push(...r.stale);
      toSend.push(...r.toSend);
      toX.push(...r.toX);
    }
    const floor = stats(await dragFloor(rig.context, quick ? 2 : 8));
    await pg.bringToFront();
    const drops = [];
    for (let d = 0; d < (quick ? 1 : 5); d++) {
      drops.push(await dropRound(b, wire));
      wire.start();
      await liveUp(pg);
      await dropLeftDrag(b);
    }

    const bound = Number(process.env.TP_DELAY_MAX || 35) + FRAME_MS;
    const ls = stats(lags);
    const ss = stats(stale);
    const ds = stats(drops);
    const load = os.loadavg().map((v) => v.toFixed(1)).join(' ');
    console.log(`touchpad_link: ${describeRig(rig)}\n  Link: ${process.env.TP_LINK_INFO || ''}\n` +
      `  ${os.cpus().length} cores, load ${load}.`);
    console.log(`  ${''.padEnd(34)} ${'live'.padStart(11)} ${'anchor'.padStart(11)} ${'live÷anc'.padStart(8)}`);
    for (const kind of ['move', 'text']) {
      const lv = stats(lat[kind].live, 'total');
      const an = stats(lat[kind].anchor, 'total');
      row(`${kind} → X event p50`, lv.p50, an.p50);
      row(`  p95 (${lv.n}, lost ${lv.lost})`, lv.p95, an.p95);
      row('  page’s handler → X event p50', stats(lat[kind].live, 'rest').p50, stats(lat[kind].anchor, 'rest').p50);
    }
    row(`lag behind the finger, max (${ls.n})`, ls.max, '', `≤ ${bound.toFixed(1)} ms`, ls.max <= bound);
    row('  p50', ls.p50, '');
    row('  p99', ls.p99, '');
    row('  just before the next update, max', ss.max, '');
    const pm = (x) => `${x.p50.toFixed(1)}/${x.max.toFixed(1)}`;
    row('  finger → message sent, p50 / max', pm(stats(toSend)), '');
    row('    finger → empty page, p50 / max', pm(floor), '');
    // The link's and the PC's share against the link's own delay (and a
    // millisecond for the PC).
    row('  message sent → X event, p50 / max', pm(stats(toX)), '', `≤ ${(bound - FRAME_MS + 1).toFixed(0)} ms`,
      stats(toX).max <= bound - FRAME_MS + 1);
    row(`link cut mid-drag → release, max`, ds.max, '', '≤ 1000 ms', ds.n === drops.length && ds.max <= 1000);
    console.log('  releases after the cut: ' +
      `${drops.map((x) => (x === null ? 'none' : x.toFixed(0))).join(' ')} ms`);
  } finally {
    wire.cut();
    if (rig) await closeRig(rig);
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
