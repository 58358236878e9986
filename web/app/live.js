// The phone's live connection to the PC: one WebSocket at /api/live, open
// while the page is looked at, for the touchpad's and keyboard's input and
// for whatever the PC pushes to the modules that subscribed to it.
//
// The device token goes in the first message, never in the address. Moves
// and scrolls go out at once when nothing has gone out in this animation
// frame, and otherwise are summed and go out with the next frame: one
// motion message a frame at most, and never a frame late (browsers hand a
// page its touch moves once a frame already). Any other message sends the
// motion before it first, so a click lands where the pointer was taken.
// While a button is held the PC hears from the phone at least every 300 ms
// (it releases a button after a second of silence); otherwise an idle
// connection sends one ping per 30 s at most.
import { api } from "./api.js";
import { S } from "./state.js";

const HELD_PING_MS = 300;
const IDLE_PING_MS = 30000;
// A connection not answering a ping within this long is taken for dead.
const PONG_WAIT_MS = 1500;
// Sent nothing for this long: the next message also asks for a pong, so a
// link that died during the pause is replaced at once.
const PAUSE_MS = 5000;
// Hidden this long: the connection is closed; visible again after this
// long hidden, it is opened afresh instead of trusted.
const HIDDEN_CLOSE_MS = 30000;
const WAKE_MS = 3000;
const RETRY_MIN_MS = 250;
const RETRY_MAX_MS = 5000;

function live() {
  if (!S.live) {
    S.live = {
      started: false, ws: null, up: false, why: "", refused: "", subs: new Map(), watchers: new Set(),
      mx: 0, my: 0, sx: 0, sy: 0, frame: 0, frameNo: 0, sentFrame: -1, held: new Set(), sentAt: 0,
      pingTimer: 0, pongTimer: 0, retryTimer: 0, retryWait: RETRY_MIN_MS, hiddenAt: 0, hideTimer: 0,
    };
  }
  return S.live;
}

// Opens the connection (when paired and looked at) and keeps it open.
export function startLive() {
  const L = live();
  if (!L.started) {
    L.started = true;
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("online", () => reconnect());
    window.addEventListener("pageshow", (e) => { if (e.persisted) reconnect(); });
    window.addEventListener("pagehide", () => drop("the page was closed"));
  }
  if (!L.ws) connect();
}

// Calls fn(msg) for each message from the PC whose "t" is `type`; returns
// the function that stops it.
export function onLive(type, fn) {
  const L = live();
  if (!L.subs.has(type)) L.subs.set(type, new Set());
  L.subs.get(type).add(fn);
  return () => L.subs.get(type).delete(fn);
}

// Calls fn(up) whenever the connection comes up or goes down.
export function onLiveState(fn) {
  const L = live();
  L.watchers.add(fn);
  return () => L.watchers.delete(fn);
}

export function liveUp() {
  return live().up;
}

// Why the connection is not up, or while it is up why the PC takes no
// pointer and keys (paused), in words for the user ("" when it takes them,
// or while the connection is on its way).
export function liveRefusal() {
  const L = live();
  return L.up ? L.refused : L.why;
}

// Sends msg as JSON; false when the connection is not up.
export function sendLive(msg) {
  const L = live();
  if (!L.up) return false;
  if (msg.t === "move" || msg.t === "scroll") {
    if (msg.t === "move") { L.mx += msg.dx || 0; L.my += msg.dy || 0; }
    else { L.sx += msg.dx || 0; L.sy += msg.dy || 0; }
    // This frame has sent motion already: the rest waits for the next one.
    if (L.sentFrame !== L.frameNo) flushMotion();
    else armFrame();
    return true;
  }
  flushMotion();
  if (msg.t === "button") {
    if (msg.down) L.held.add(msg.b);
    else L.held.delete(msg.b);
  }
  put(msg);
  return true;
}

function flushMotion() {
  const L = live();
  // The PC moves by whole pixels: the fractions stay for later.
  const dx = Math.round(L.mx);
  const dy = Math.round(L.my);
  L.mx -= dx;
  L.my -= dy;
  let sent = false;
  if (dx || dy) {
    put({ t: "move", dx, dy });
    sent = true;
  }
  if (L.sx || L.sy) {
    put({ t: "scroll", dx: Math.round(L.sx * 100) / 100, dy: Math.round(L.sy * 100) / 100 });
    L.sx = 0;
    L.sy = 0;
    sent = true;
  }
  if (sent) {
    L.sentFrame = L.frameNo;
    armFrame();
  }
}

function pendingMotion(L) {
  return Math.round(L.mx) || Math.round(L.my) || L.sx || L.sy;
}

function armFrame() {
  const L = live();
  if (!L.frame) L.frame = requestAnimationFrame(nextFrame);
}

// The end of a frame's work (the page's input comes before it): what waits
// goes out now if this frame sent nothing, else with the next frame's first
// move or at its end.
function nextFrame() {
  const L = live();
  L.frame = 0;
  if (L.sentFrame !== L.frameNo && pendingMotion(L)) flushMotion();
  L.frameNo++;
  if (pendingMotion(L)) armFrame();
}

function put(msg) {
  const L = live();
  if (!L.ws || L.ws.readyState !== WebSocket.OPEN) return;
  const now = Date.now();
  const paused = now - L.sentAt > PAUSE_MS && msg.t !== "ping";
  L.ws.send(JSON.stringify(msg));
  L.sentAt = now;
  if (paused) ping();
  schedulePing();
}

function ping() {
  const L = live();
  if (!L.ws || L.ws.readyState !== WebSocket.OPEN) return;
  L.ws.send('{"t":"ping"}');
  L.sentAt = Date.now();
  if (!L.pongTimer) L.pongTimer = setTimeout(() => reconnect(), PONG_WAIT_MS);
  schedulePing();
}

function schedulePing() {
  const L = live();
  clearTimeout(L.pingTimer);
  L.pingTimer = 0;
  if (!L.up) return;
  L.pingTimer = setTimeout(ping, L.held.size ? HELD_PING_MS : IDLE_PING_MS);
}

function setUp(up, why) {
  const L = live();
  L.why = why || "";
  if (L.up === up) {
    if (!up) for (const fn of L.watchers) fn(false);
    return;
  }
  L.up = up;
  for (const fn of L.watchers) fn(up);
}

function connect() {
  const L = live();
  clearTimeout(L.retryTimer);
  L.retryTimer = 0;
  if (!S.token || document.hidden) return;
  const ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/api/live");
  L.ws = ws;
  L.refused = "";
  let ready = false;
  ws.onopen = () => ws.send(JSON.stringify({ t: "auth", token: S.token }));
  ws.onmessage = (e) => {
    let msg;
    try { msg = JSON.parse(e.data); } catch (_) { return; }
    if (!msg || typeof msg.t !== "string") return;
    if (msg.t === "ready" && ws === L.ws) {
      ready = true;
      L.retryWait = RETRY_MIN_MS;
      L.sentAt = Date.now();
      setUp(true);
      schedulePing();
    } else if (msg.t === "pong") {
      clearTimeout(L.pongTimer);
      L.pongTimer = 0;
    } else if (msg.t === "input" && ws === L.ws) {
      L.refused = msg.refused || "";
      for (const fn of L.watchers) fn(L.up);
    } else if (msg.t === "released" && ws === L.ws) {
      // The PC let go of this phone's buttons after a silence (a link that
      // came back before the phone noticed): nothing is held any more.
      L.held.clear();
      schedulePing();
    }
    const subs = L.subs.get(msg.t);
    if (subs) for (const fn of subs) fn(msg);
  };
  ws.onclose = (e) => {
    if (ws !== L.ws) return;
    L.ws = null;
    stopTimers();
    // A refusal, at the door or later (the PC closes with its reason):
    // the PC is asked why, and a phone it no longer knows is unpaired.
    if (e.code === 1008 || !ready) ask(e.code === 1008 ? e.reason : "");
    else down("");
  };
}

function down(why) {
  const L = live();
  L.held.clear();
  setUp(false, why);
  if (!S.token || document.hidden) return;
  L.retryTimer = setTimeout(connect, L.retryWait);
  L.retryWait = Math.min(L.retryWait * 2, RETRY_MAX_MS);
}

async function ask(why) {
  try {
    // Not an upgrade: the PC answers with why it would refuse one, or
    // that it would take it (the drop was the network's, or the reason
    // the PC gave when it closed).
    await api("GET", "/api/live", undefined, { timeout: 3000 });
    down(why);
  } catch (err) {
    if (err.status === 401 || !S.token) return setUp(false, err.message);
    down(err.status && err.status !== 400 ? err.message : why);
  }
}

function stopTimers() {
  const L = live();
  clearTimeout(L.pingTimer);
  clearTimeout(L.pongTimer);
  if (L.frame) cancelAnimationFrame(L.frame);
  L.pingTimer = L.pongTimer = L.frame = 0;
  L.mx = L.my = L.sx = L.sy = 0;
}

// Closes the connection; the PC releases whatever this phone held.
function drop(why) {
  const L = live();
  const ws = L.ws;
  L.ws = null;
  stopTimers();
  clearTimeout(L.retryTimer);
  L.retryTimer = 0;
  if (ws) ws.close(1000, why);
  L.held.clear();
  setUp(false);
}

// A fresh connection now: the old one may have died unseen.
function reconnect() {
  const L = live();
  if (!L.started) return;
  const old = L.ws;
  L.ws = null;
  stopTimers();
  if (old) old.close(1000, "reconnecting");
  if (L.up) setUp(false);
  L.held.clear();
  L.retryWait = RETRY_MIN_MS;
  connect();
}

function onVisibility() {
  const L = live();
  clearTimeout(L.hideTimer);
  if (document.hidden) {
    L.hiddenAt = Date.now();
    // Nothing stays held behind a phone put away.
    for (const b of [...L.held]) sendLive({ t: "button", b, down: false });
    L.hideTimer = setTimeout(() => drop("the phone was put away"), HIDDEN_CLOSE_MS);
    return;
  }
  if (!L.ws || Date.now() - L.hiddenAt > WAKE_MS) reconnect();
}
