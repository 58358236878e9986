// The phone's touchpad and live keyboard end to end on loopback: Chromium
// at phone size with the program's authority trusted, the program on a
// private X server (Xvfb), and an X client there (tests/e2e/xrecord) that
// notes when each pointer motion and key press reaches it; from the moment
// this process dispatches a touch move on `#touchpad`
// (Input.dispatchTouchEvent) or a character into `#liveKeys`
// (Input.insertText) to the X event. The
// anchor, measured in the same run on the same page, is one HTTPS request
// per event (touchpad_lib.mjs says exactly which).
//
//   node bench/touchpad_bench.mjs [--quick]   (VELTRANO_BIN, default build/veltrano;
//                                              VELTRANO_XRECORD, default build/tests/xrecord)
//
// Phases (--quick in brackets):
//   latency  300 [20] moves and characters each way, live and anchor in
//            turns (moves in touches of ten), 40-70 ms apart (the anchor
//            stays under the API budget of 15 requests a second); split into
//            dispatch → the page's handler (the browser's share: Chromium
//            hands touch moves to a page with its next frame) and the handler
//            → X event (ours), beside the browser alone on an empty page
//   drags    8 [2] steady drags of 120 moves a second: how long ago the
//            finger was where the pointer is at each of its updates, and the
//            finger's share to the message sent, beside the same drag on an
//            empty page (touchpad_link.mjs has the same over a slow link)
//   load     120 touch moves a second for 60 s [4 s] each way: the program's
//            CPU (utime+stime from /proc) in % of one core, the page's frames
//            a second (requestAnimationFrame), what the X client saw
//   idle     3 [1] times 60 s [3 s] without input, then one move each way,
//            against the steady moves
//
// The touchpad screen is opened from the phone's top bar, as a person does.
// Uses the browser tests' harness; everything talks to 127.0.0.1.

import os from 'node:os';
import {
  openRig, closeRig, describeRig, latencyPhase, browserFloor, stats, row, cpuTicks, TICK,
  countFrames, dragLag, dragFloor, now, sleep,
} from './touchpad_lib.mjs';

const quick = process.argv.includes('--quick');

// 120 moves a second for `seconds`, live or anchor: the program's CPU, the
// page's frames, the X events.
async function loadPhase(b, pid, anchor, seconds) {
  await b.anchor(anchor);
  await b.pg.evaluate(() => { window.__anchorReplies = { ok: 0, limited: 0, other: 0 }; });
  await b.fingerDown();
  await b.pg.evaluate(countFrames);
  await sleep(200);
  const from = b.rec.events.length;
  const f0 = await b.pg.evaluate(() => window.__frames.frames);
  const seen0 = await b.pg.evaluate(() => window.__seen.length);
  const c0 = cpuTicks(pid);
  const t0 = now();
  let sent = 0;
  const period = 1000 / 120;
  while (now() - t0 < seconds * 1000) {
    const due = t0 + sent * period;
    const wait = due - now();
    if (wait > 1) await sleep(wait - 0.5);
    b.fx += (Math.floor(sent / 60) % 2 ? -3 : 3);
    // Not awaited: the browser acknowledges a touch only once a frame has
    // taken it, and a finger does not wait for frames either.
    b.touch('touchMove');
    sent++;
  }
  const elapsed = (now() - t0) / 1000;
  const c1 = cpuTicks(pid);
  const f = await b.pg.evaluate(() => { window.__frames.on = false; return window.__frames; });
  const seen = (await b.pg.evaluate(() => window.__seen.length)) - seen0;
  await b.fingerUp();
  await sleep(300);
  const replies = await b.pg.evaluate(() => window.__anchorReplies);
  await b.anchor(false);
  const xs = b.rec.events.slice(from);
  return {
    rate: sent / elapsed,
    cpu: ((c1 - c0) / TICK / elapsed) * 100,
    fps: (f.frames - f0) / elapsed,
    pageMoves: seen / elapsed,
    longFrames: f.long,
    motions: xs.filter((e) => e.kind === 'motion').length / elapsed,
    keys: xs.filter((e) => e.kind === 'key').length / elapsed,
    replies,
  };
}


async function main() {
  const rounds = quick ? 20 : Number(process.env.ROUNDS || 300);
  const loadSeconds = quick ? 4 : 60;
  const idleSeconds = quick ? 3 : 60;
  const rig = await openRig();
  try {
    const { b, pg, pc, context } = rig;
    const lat = await latencyPhase(b, rounds);
    const floor = stats(await browserFloor(context, Math.min(rounds, 100)));
    await pg.bringToFront();
    const lags = [];
    const toSend = [];
    for (let d = 0; d < (quick ? 2 : 8); d++) {
      const r = await dragLag(b, d % 2 ? -1 : 1, 160);
      lags.push(...r.lags);
      toSend.push(...r.toSend);
    }
    const lag = stats(lags);
    const lagSend = stats(toSend);
    const lagFloor = stats(await dragFloor(context, quick ? 2 : 8));
    await pg.bringToFront();
    const loadLive = await loadPhase(b, pc.child.pid, false, loadSeconds);
    const loadAnchor = await loadPhase(b, pc.child.pid, true, loadSeconds);
    // Idle: nothing from the phone, then one move each way, a few times.
    const idle = { live: [], anchor: [] };
    for (let i = 0; i < (quick ? 1 : 3); i++) {
      await sleep(idleSeconds * 1000);
      idle.live.push(await b.move(false));
      await b.fingerUp();
      await sleep(100);
      await b.anchor(true);
      idle.anchor.push(await b.move(true));
      await b.fingerUp();
      await b.anchor(false);
    }
    const load = os.loadavg().map((v) => v.toFixed(1)).join(' ');
    console.log(`touchpad_bench: ${describeRig(rig)}\n  ${os.cpus().length} cores, load ${load}.`);
    console.log(`  ${''.padEnd(34)} ${'live'.padStart(11)} ${'anchor'.padStart(11)} ${'live÷anc'.padStart(8)}`);
    for (const [kind, goal] of [['move', 8], ['text', 10]]) {
      const lv = stats(lat[kind].live, 'total');
      const an = stats(lat[kind].anchor, 'total');
      const what = kind === 'move' ? 'touch move → X motion' : 'typed character → X KeyPress';
      row(`${what} p50`, lv.p50, an.p50);
      row('  p95', lv.p95, an.p95, `≤ ${goal} ms`, lv.p95 <= goal && lv.lost === 0);
      row('  p99', lv.p99, an.p99);
      row('  samples (lost)', `${lv.n} (${lv.lost})`, `${an.n} (${an.lost})`);
      const lp = stats(lat[kind].live, 'page');
      const ap = stats(lat[kind].anchor, 'page');
      const lr = stats(lat[kind].live, 'rest');
      const ar = stats(lat[kind].anchor, 'rest');
      row('  dispatch → page’s handler p50', lp.p50, ap.p50);
      row('    p95', lp.p95, ap.p95);
      if (kind === 'move') {
        row('    the same on an empty page p50', floor.p50, '');
        row('      p95', floor.p95, '');
      }
      row('  page’s handler → X event p50', lr.p50, ar.p50);
      row('    p95', lr.p95, ar.p95);
      row('    p99', lr.p99, ar.p99);
    }
    row(`lag behind the finger in drags, max`, lag.max, '');
    row('  p50 / p99', `${lag.p50.toFixed(1)}/${lag.p99.toFixed(1)}`, '');
    row('  finger → message sent, p50 / max', `${lagSend.p50.toFixed(1)}/${lagSend.max.toFixed(1)}`, '');
    row('  finger → empty page, p50 / max', `${lagFloor.p50.toFixed(1)}/${lagFloor.max.toFixed(1)}`, '');
    row(`program CPU at 120 moves/s, ${loadSeconds} s`, `${loadLive.cpu.toFixed(2)} %`, `${loadAnchor.cpu.toFixed(2)} %`, '≤ 2 %', loadLive.cpu <= 2);
    row('  CPU live ÷ anchor', `${(loadLive.cpu / loadAnchor.cpu).toFixed(2)}×`, '');
    row('  moves dispatched per second', loadLive.rate.toFixed(1), loadAnchor.rate.toFixed(1));
    row('  touch moves the page got a second', loadLive.pageMoves.toFixed(1), loadAnchor.pageMoves.toFixed(1));
    row('  page frames per second', loadLive.fps.toFixed(1), loadAnchor.fps.toFixed(1), '60', loadLive.fps >= 59);
    row('  frames later than 25 ms', String(loadLive.longFrames), String(loadAnchor.longFrames));
    row('  X motions / F24 presses per second', loadLive.motions.toFixed(1), loadAnchor.keys.toFixed(1));
    const rp = loadAnchor.replies;
    row('  anchor replies 200 / 429 / other', '', `${rp.ok}/${rp.limited}/${rp.other}`);
    // The browser's wait for a frame is the same for every move; the part
    // after the page's handler is the one that a reconnect or a handshake
    // would lengthen, by a round trip or more: within the steady moves'
    // spread (their p99, or twice their p50 where that is wider) it is as
    // fast as the others.
    const restLive = stats(lat.move.live, 'rest');
    const restAnchor = stats(lat.move.anchor, 'rest');
    const idleLimit = Math.max(restLive.p99, 2 * restLive.p50);
    const firsts = (xs, part) => xs.map((x) => (x ? x[part].toFixed(1) : '—')).join(' ');
    row(`first move after ${idleSeconds} s idle, worst`, stats(idle.live, 'total').max, stats(idle.anchor, 'total').max);
    row('  of which handler → X event', stats(idle.live, 'rest').max, stats(idle.anchor, 'rest').max,
      `≤ ${idleLimit.toFixed(1)} ms`, idle.live.every((x) => x && x.rest <= idleLimit));
    row('  steady handler → X p99', restLive.p99, restAnchor.p99);
    console.log(`  first moves after idle (total / handler → X, ms): live ${firsts(idle.live, 'total')} / ` +
      `${firsts(idle.live, 'rest')}; anchor ${firsts(idle.anchor, 'total')} / ${firsts(idle.anchor, 'rest')}`);
  } finally {
    await closeRig(rig);
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
