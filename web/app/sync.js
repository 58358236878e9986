// Keeping the page's state in step with the PC: loading it, the deck kept
// for the next open, polling, the online indicator and the return of a PC
// that was away.
import { api, failureText } from "./api.js";
import { h, nextFrame } from "./dom.js";
import { ADMIN, S, UNREACHABLE, store } from "./state.js";
import { centred, toast } from "./ui.js";

export function applyTheme(name) {
  document.documentElement.setAttribute("data-theme", name || "midnight");
  const bg = getComputedStyle(document.documentElement).getPropertyValue("--bg").trim() || "#0a0c12";
  const meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute("content", bg);
}

export async function loadState(first) {
  let st;
  try {
    st = await api("GET", "/api/state");
  } catch (err) {
    if (err.status === 401) return;
    if (first) {
      if (S.unconfirmed) {
        // The remembered deck stays unconfirmed: the PC is not there.
        S.state = null;
        S.unconfirmed = false;
      }
      if (!S.state) retryCard(err);
      else toast(failureText(err, UNREACHABLE), "err");
    } else {
      toast(failureText(err, UNREACHABLE), "err");
    }
    return;
  }
  if (!ADMIN && !S.token) return; // unpaired meanwhile
  // A reply that came before the remembered deck reached the screen waits
  // for that frame: the deck the user sees first is not held up by a
  // second drawing of it.
  if (S.unconfirmed && !document.hidden) {
    await nextFrame();
    if (!S.token) return;
  }
  S.state = st;
  S.unconfirmed = false;
  S.retrying = false;
  if (st.os) store.set("vt_os", st.os);
  if (!ADMIN) rememberDeck(st);
  applyTheme(st.theme);
  if (!(st.profiles || []).some((p) => p.id === S.profileId)) S.profileId = st.activeProfile || "";
  S.on.render();
}

function retryCard(err) {
  S.retrying = true;
  centred(
    h("h1", null, "Can’t reach your PC"),
    h("p.lead", null, failureText(err, UNREACHABLE)),
    h("button.btn.primary.wide", { type: "button", on: { click: () => loadState(true) } }, "Try again"));
}

// The deck a phone showed last, to draw at once when the app opens next,
// before the PC answers. It belongs to one pairing: the phone's token
// picks it (by a digest, so that the token is kept in one place only), and
// each PC's address has a storage of its own.
export function pairingTag(token) {
  let x = 0x811c9dc5;
  for (let i = 0; i < token.length; i++) x = Math.imul(x ^ token.charCodeAt(i), 0x01000193) >>> 0;
  return x.toString(16);
}

function rememberDeck(st) {
  store.set("vt_deck", { pairing: pairingTag(S.token), rev: st.rev, state: st });
}

export function showRememberedDeck() {
  const kept = store.get("vt_deck", null);
  if (!kept || typeof kept !== "object" || kept.pairing !== pairingTag(S.token)) return false;
  const st = kept.state;
  if (!st || typeof st !== "object" || !Array.isArray(st.profiles) || st.rev !== kept.rev) return false;
  S.state = st;
  S.unconfirmed = true;
  applyTheme(st.theme);
  if (!st.profiles.some((p) => p.id === S.profileId)) S.profileId = st.activeProfile || "";
  S.on.render();
  return true;
}

export async function checkRev() {
  if (S.unconfirmed) return; // the first load is on its way
  try {
    // A dead link answers nothing: give up soon.
    const r = await api("GET", "/api/rev", undefined, { timeout: ASK_TIMEOUT_MS });
    if (S.state && !S.unconfirmed && r.rev !== S.state.rev) await loadState(false);
  } catch (_) { /* the online indicator tells */ }
}

export const POLL_MS = ADMIN ? 8000 : 5000;

export const busy = () => S.editing || S.sheets.length > 0 || S.dragging;

export function pollTick() {
  // While the PC is away the quicker asking below stands in for the poll;
  // while the live connection is up the PC tells of every change.
  if (S.liveUp || document.hidden || busy() || !S.online || S.unconfirmed) return;
  if (!S.state) {
    // A first load that the PC refused: the retry card keeps trying quietly.
    if (S.retrying && !ADMIN && !S.loading) {
      S.loading = api("GET", "/api/rev").then(() => loadState(true), () => {}).finally(() => { S.loading = null; });
    }
    return;
  }
  checkRev();
}

export function setOnline(on) {
  if (S.online === on) return;
  S.online = on;
  paintOnline();
  if (on) endComeback();
  else startComeback();
}

export function paintOnline() {
  const el = document.getElementById("online");
  if (!el) return;
  const waiting = S.online && S.unconfirmed;
  el.classList.toggle("off", !S.online);
  el.classList.toggle("waiting", waiting);
  el.querySelector(".word").textContent =
    !S.online ? "Offline" : waiting ? "Connecting…" : ADMIN ? "Running" : S.paused ? "Paused on the PC" : "Connected";
}

// Coming back after the PC was away. While the PC can't be reached the
// page asks again every half second, so that it is back within a second of
// the PC; after a minute it asks less and less often, down to the poll's
// pace, sparing a phone whose PC is off for the night. A hidden page asks
// nothing. The browser's word that the network is back, or that the page
// is looked at again, asks at once and starts the quick asking anew.
const QUICK_MS = 500;
const QUICK_FOR_MS = 60000;

// A PC that sleeps answers nothing at all: a question it never answers
// must not hold up the ones after it, so they overlap and each gives up.
const ASK_TIMEOUT_MS = 2000;

function startComeback() {
  S.comeback.active = true;
  S.comeback.since = Date.now();
  S.comeback.wait = QUICK_MS;
  clearTimeout(S.comeback.timer);
  S.comeback.timer = setTimeout(askAgain, QUICK_MS);
}

function endComeback() {
  clearTimeout(S.comeback.timer);
  S.comeback.timer = 0;
}

// Asks now and then again after the current wait.
function askAgain() {
  clearTimeout(S.comeback.timer);
  S.comeback.timer = 0;
  if (S.online || document.hidden || (!ADMIN && !S.token)) return;
  if (Date.now() - S.comeback.since >= QUICK_FOR_MS) {
    S.comeback.wait = Math.min(Math.max(S.comeback.wait * 2, 1000), POLL_MS);
  }
  S.comeback.timer = setTimeout(askAgain, S.comeback.wait);
  api("GET", "/api/rev", undefined, { timeout: ASK_TIMEOUT_MS }).then(cameBack, () => { /* still away */ });
}

// The first answer after an absence: the first load that failed is made
// now, and a deck that changed meanwhile is loaded (unless the user is in
// the middle of something; the poll then does it later).
function cameBack(reply) {
  if (!S.comeback.active) return;
  S.comeback.active = false;
  if (!S.state) {
    if (S.retrying && !S.loading) S.loading = loadState(true).finally(() => { S.loading = null; });
    return;
  }
  if (reply.rev !== S.state.rev && !busy()) loadState(false);
}

// Starts the quick asking anew, from now.
function askAtOnce() {
  S.comeback.since = Date.now();
  S.comeback.wait = QUICK_MS;
  askAgain();
}

document.addEventListener("visibilitychange", () => {
  if (document.hidden) return;
  if (!S.online) askAtOnce();
  else if (S.state && !S.editing && !S.liveUp) checkRev();
});
window.addEventListener("offline", () => setOnline(false));
window.addEventListener("online", () => {
  if (!S.online) askAtOnce();
  else if (S.state && !busy() && !S.liveUp) checkRev();
});
