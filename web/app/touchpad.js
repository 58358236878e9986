// The touchpad's screen: the surface that turns touches into pointer
// motion, clicks, drags and scrolls on the PC, the button strips, the live
// keyboard (livekeys.js) and the settings of the pad, kept on the phone.
//
// Stable hooks for tests and benches: #touchpad is the touch surface,
// #liveKeys the keyboard's input, #padLeft and #padRight the button strips,
// #padStatus the line that says why the PC is not taking input.
//
// Gestures: one finger moves (with acceleration); a tap clicks left, a
// two-finger tap right, a three-finger tap middle; a tap and then a touch
// held, or one finger held still, picks up a drag that goes on after the
// finger lifts until the next tap drops it; two fingers scroll, in 1/120
// notches, in the natural or the classic direction.
import { fill, h, icon, root } from "./dom.js";
import { keyboardRow } from "./livekeys.js";
import { liveRefusal, liveUp, onLive, onLiveState, sendLive, startLive } from "./live.js";
import { S, store } from "./state.js";
import { buzz, openSheet } from "./ui.js";

// Movement under this many CSS pixels is still a tap; a tap is shorter.
const SLOP = 9;
const TAP_MS = 260;
// A second touch this soon after a tap, held this long, picks up a drag.
const AGAIN_MS = 320;
const AGAIN_HOLD_MS = 170;
// One finger held still this long picks up a drag.
const HOLD_MS = 550;
// Scrolling: 1/120 notches per CSS pixel of the fingers.
const SCROLL_UNITS = 3;

function settings() {
  const kept = store.get("vt_pad", null) || {};
  return {
    speed: Number.isFinite(kept.speed) ? Math.min(3, Math.max(0.3, kept.speed)) : 1,
    natural: kept.natural !== false,
  };
}

// The pointer's gain for a finger moving at v CSS pixels per millisecond:
// a little under one to one when slow, for precise placing, rising smoothly
// to four times that for a flick that crosses the screen.
export function gain(v, speed) {
  const t = Math.min(1, Math.max(0, (v - 0.04) / (1.6 - 0.04)));
  return speed * 1.2 * (0.75 + 3.25 * t * t * (3 - 2 * t));
}

export async function openTouchpad() {
  if (S.pad) return;
  // Held while the styles load, so that a second tap opens nothing more.
  const opening = { close: () => { S.pad = null; } };
  S.pad = opening;
  startLive();
  await styles();
  if (S.pad !== opening) return;
  const surface = h("div.surface#touchpad", { role: "application", "aria-label": "Touchpad", "aria-roledescription": "touchpad" },
    h("p.hint", { "aria-hidden": "true" }, "One finger moves · tap clicks · two fingers scroll"),
    h("div.dragmark", { role: "status" }));
  const status = h("p.padstatus#padStatus", { role: "status" });
  const strip = (b, label, id) => {
    const el = h("button.strip#" + id, { type: "button", "aria-label": label + " button" }, label);
    holdButton(el, b);
    return el;
  };
  const left = strip("left", "Left", "padLeft");
  const right = strip("right", "Right", "padRight");
  const screen = h("section.padscreen", { "aria-label": "Touchpad and keyboard" },
    h("header.padtop", null,
      h("button.iconbtn#padBack", { type: "button", "aria-label": "Back to the deck", on: { click: () => history.back() } }, icon("x")),
      h("h1", null, "Touchpad"),
      h("button.iconbtn#padSettings", { type: "button", "aria-label": "Touchpad settings", on: { click: openSettings } }, icon("more"))),
    status,
    keyboardRow(),
    h("div.padarea", null, left, surface, right));
  S.pad = {
    screen, surface, status, settings: settings(), touches: new Map(), fingers: 0, startAt: 0, moved: false,
    scrolling: false, axis: "", lastTapAt: 0, dragging: false, picked: false, holdTimer: 0, againTimer: 0,
    v: 0, lastT: 0, stop: null, close: closeTouchpad,
  };
  bindSurface(surface);
  document.documentElement.classList.add("padopen");
  // The deck is behind the screen: out of reach of the focus and of screen
  // readers until it is back.
  root.inert = true;
  document.body.append(screen);
  const stopState = onLiveState(paintStatus);
  // The PC let go of the drag after a silence: the screen stops showing it.
  const stopReleased = onLive("released", () => { if (S.pad && S.pad.dragging) setDragging(false); });
  S.pad.stop = () => { stopState(); stopReleased(); };
  document.addEventListener("visibilitychange", putAway);
  paintStatus();
  // The phone's back gesture closes the screen, as it would any page.
  history.pushState({ pad: true }, "");
  window.addEventListener("popstate", closeTouchpad);
  if (window.matchMedia("(orientation: landscape)").matches && document.documentElement.requestFullscreen) {
    document.documentElement.requestFullscreen({ navigationUI: "hide" }).catch(() => { /* stays in the page */ });
  }
  screen.querySelector("#padBack").focus({ preventScroll: true });
}

export function closeTouchpad() {
  const p = S.pad;
  if (!p) return;
  window.removeEventListener("popstate", closeTouchpad);
  document.removeEventListener("visibilitychange", putAway);
  drop();
  p.stop();
  clearTimeout(p.holdTimer);
  clearTimeout(p.againTimer);
  p.screen.remove();
  document.documentElement.classList.remove("padopen");
  root.inert = false;
  if (document.fullscreenElement && document.exitFullscreen) document.exitFullscreen().catch(() => {});
  S.pad = null;
  const back = document.getElementById("padBtn");
  if (back) back.focus({ preventScroll: true });
}

// A phone put away mid-drag: live.js lets the button go on the PC.
function putAway() {
  if (document.hidden && S.pad && S.pad.dragging) setDragging(false);
}

function styles() {
  if (document.getElementById("padStyles")) return Promise.resolve();
  const link = h("link#padStyles", { rel: "stylesheet", href: "/app/touchpad.css" });
  const loaded = new Promise((resolve) => { link.onload = link.onerror = resolve; });
  document.head.append(link);
  return loaded;
}

function paintStatus() {
  const p = S.pad;
  if (!p) return;
  const up = liveUp();
  let why = liveRefusal();
  if (!up && !why) why = "Connecting to the PC…";
  // Up but refused: the PC is paused, or takes no input from phones.
  const usable = up && !why;
  p.status.textContent = why ? why[0].toUpperCase() + why.slice(1) : "";
  p.status.hidden = !why;
  p.screen.classList.toggle("off", !usable);
  p.surface.setAttribute("aria-disabled", String(!usable));
  // The PC released whatever this phone held when the connection went.
  if (!usable && p.dragging) setDragging(false);
}

function setDragging(on) {
  const p = S.pad;
  p.dragging = on;
  p.surface.classList.toggle("dragging", on);
  fill(p.surface.querySelector(".dragmark"), on ? "Dragging — tap to drop" : "");
}

function pickUp() {
  const p = S.pad;
  p.picked = true;
  clearTimeout(p.holdTimer);
  clearTimeout(p.againTimer);
  p.holdTimer = p.againTimer = 0;
  if (p.dragging || !sendLive({ t: "button", b: "left", down: true })) return;
  setDragging(true);
  buzz("long");
}

function drop() {
  const p = S.pad;
  if (!p || !p.dragging) return;
  sendLive({ t: "button", b: "left", down: false });
  setDragging(false);
  buzz("tap");
}

function click(b) {
  if (sendLive({ t: "click", b })) buzz("tap");
}

function bindSurface(el) {
  const opts = { passive: false };
  el.addEventListener("touchstart", onStart, opts);
  el.addEventListener("touchmove", onMove, opts);
  el.addEventListener("touchend", onEnd, opts);
  el.addEventListener("touchcancel", onCancel, opts);
  // Safari's pinch, and a mouse on a desktop browser's page.
  el.addEventListener("gesturestart", (e) => e.preventDefault());
  el.addEventListener("contextmenu", (e) => e.preventDefault());
}

function onStart(e) {
  e.preventDefault();
  const p = S.pad;
  const now = e.timeStamp;
  if (p.touches.size === 0) {
    p.startAt = now;
    p.moved = false;
    p.picked = false;
    p.scrolling = false;
    p.notch = 0;
    p.axis = "";
    p.fingers = 0;
    p.v = 0;
    p.lastT = now;
  }
  for (const t of e.changedTouches) {
    p.touches.set(t.identifier, { x: t.clientX, y: t.clientY, sx: t.clientX, sy: t.clientY });
  }
  p.fingers = Math.max(p.fingers, p.touches.size);
  clearTimeout(p.holdTimer);
  clearTimeout(p.againTimer);
  p.holdTimer = p.againTimer = 0;
  if (p.touches.size !== 1 || p.dragging) return;
  if (now - p.lastTapAt < AGAIN_MS) p.againTimer = setTimeout(pickUp, AGAIN_HOLD_MS);
  else p.holdTimer = setTimeout(pickUp, HOLD_MS);
}

// Where the fingers are, on average.
function centroid(touches) {
  let x = 0;
  let y = 0;
  for (const k of touches.values()) { x += k.x; y += k.y; }
  return [x / touches.size, y / touches.size];
}

function onMove(e) {
  e.preventDefault();
  const p = S.pad;
  // The fingers' centre moves as far as they all do, whether a phone
  // reports them in one event or one by one.
  const [x0, y0] = centroid(p.touches);
  let n = 0;
  for (const t of e.changedTouches) {
    const k = p.touches.get(t.identifier);
    if (!k) continue;
    n++;
    k.x = t.clientX;
    k.y = t.clientY;
    if (Math.hypot(k.x - k.sx, k.y - k.sy) > SLOP) p.moved = true;
  }
  if (!n) return;
  const [x1, y1] = centroid(p.touches);
  const dx = x1 - x0;
  const dy = y1 - y0;
  if (p.moved && !p.dragging && p.againTimer) pickUp();
  if (p.moved) {
    clearTimeout(p.holdTimer);
    p.holdTimer = 0;
  }
  if (p.touches.size >= 2) scroll(dx, dy);
  else if (!p.scrolling) move(dx, dy, e.timeStamp);
}

function move(dx, dy, now) {
  const p = S.pad;
  const dt = Math.max(1, now - p.lastT);
  p.lastT = now;
  // The finger's speed, smoothed over the last few events (a flick's first
  // event counts in full).
  const v = Math.hypot(dx, dy) / dt;
  p.v = p.v ? 0.6 * p.v + 0.4 * v : v;
  const g = gain(p.v, p.settings.speed);
  sendLive({ t: "move", dx: dx * g, dy: dy * g });
}

function scroll(dx, dy) {
  const p = S.pad;
  p.scrolling = true;
  // Mostly along one axis: only along it, so a vertical swipe does not
  // wander sideways.
  const [tx, ty] = [...p.touches.values()].reduce((a, k) => [a[0] + k.x - k.sx, a[1] + k.y - k.sy], [0, 0]);
  if (!p.axis && Math.hypot(tx, ty) > SLOP * p.touches.size) {
    p.axis = Math.abs(ty) > 2 * Math.abs(tx) ? "y" : Math.abs(tx) > 2 * Math.abs(ty) ? "x" : "xy";
  }
  if (p.axis === "y") dx = 0;
  if (p.axis === "x") dy = 0;
  // Natural: the page follows the fingers, as on the phone itself. The PC
  // counts up and to the right as positive.
  const sign = p.settings.natural ? 1 : -1;
  const ux = -sign * dx * SCROLL_UNITS, uy = sign * dy * SCROLL_UNITS;
  if (!sendLive({ t: "scroll", dx: ux, dy: uy })) return;
  // A short tick for each wheel notch scrolled, as a wheel's detents feel.
  p.notch = (p.notch || 0) + Math.hypot(ux, uy);
  if (p.notch >= 120) {
    p.notch %= 120;
    buzz("tick");
  }
}

function onEnd(e) {
  e.preventDefault();
  const p = S.pad;
  for (const t of e.changedTouches) p.touches.delete(t.identifier);
  if (p.touches.size) return;
  clearTimeout(p.holdTimer);
  clearTimeout(p.againTimer);
  p.holdTimer = p.againTimer = 0;
  // A drag picked up by this touch goes on after it.
  if (p.picked || p.moved || e.timeStamp - p.startAt >= TAP_MS) return;
  if (p.dragging) {
    drop();
    return;
  }
  if (p.fingers === 1) {
    click("left");
    p.lastTapAt = e.timeStamp;
  } else {
    click(p.fingers === 2 ? "right" : "middle");
    p.lastTapAt = 0;
  }
}

function onCancel(e) {
  const p = S.pad;
  for (const t of e.changedTouches) p.touches.delete(t.identifier);
  if (p.touches.size) return;
  clearTimeout(p.holdTimer);
  clearTimeout(p.againTimer);
  p.holdTimer = p.againTimer = 0;
  // The browser took the touch: nothing stays held on the PC.
  drop();
}

// A strip held down holds its button, so that a drag can be made with one
// thumb on the strip and a finger on the surface.
function holdButton(el, b) {
  let held = false;
  const up = () => {
    if (!held) return;
    held = false;
    el.classList.remove("held");
    sendLive({ t: "button", b, down: false });
  };
  el.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    if (held || !sendLive({ t: "button", b, down: true })) return;
    held = true;
    el.classList.add("held");
    el.setPointerCapture(e.pointerId);
    buzz("tap");
  });
  el.addEventListener("pointerup", up);
  el.addEventListener("pointercancel", up);
  el.addEventListener("lostpointercapture", up);
  // A keyboard's Enter or Space on the strip clicks.
  el.addEventListener("click", (e) => { if (e.detail === 0) click(b); });
}

function openSettings() {
  const p = S.pad;
  const speed = h("input.range", {
    type: "range", min: "0.3", max: "3", step: "0.1", value: String(p.settings.speed), "aria-label": "Pointer speed",
  });
  const natural = h("input.switch", { type: "checkbox", "aria-label": "Natural scrolling", checked: p.settings.natural });
  const save = () => {
    p.settings = { speed: Number(speed.value), natural: natural.checked };
    store.set("vt_pad", p.settings);
  };
  speed.addEventListener("change", save);
  natural.addEventListener("change", () => { save(); buzz("tap"); });
  openSheet("Touchpad", [
    h("div.row.pick", null, h("div.txt", null, h("div.t", null, "Pointer speed"),
      h("div.s", null, "Slow moves stay precise; a quick flick crosses the screen")), speed),
    h("div.row", null, h("div.txt", null, h("div.t", null, "Natural scrolling"),
      h("div.s", null, "The page follows your fingers, as on the phone. Off: like a mouse wheel")), natural),
  ]);
}
