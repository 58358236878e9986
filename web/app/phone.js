// The phone remote's entry: its app frame and menu, the deck's picture for
// the next open, a newer app from the PC, and start-up.
import { openTouchpad, renderDeck } from "./deck.js";
import { afterPaint, fill, h, icon, nextFrame, root } from "./dom.js";
import { S, UNREACHABLE, boot, store } from "./state.js";
import { POLL_MS, busy, loadState, paintOnline, pairingTag, pollTick, showRememberedDeck } from "./sync.js";
import { buzz, toast, toastEl } from "./ui.js";

function renderPhone() {
  if (!S.frame) {
    const editBtn = h("button.iconbtn#editBtn", { type: "button", "aria-label": "Edit deck", "aria-pressed": "false", on: { click: toggleEdit } }, icon("edit"));
    const padBtn = h("button.iconbtn#padBtn", { type: "button", "aria-label": "Touchpad", on: { click: openTouchpad } }, icon("pad"));
    const menuBtn = h("button.iconbtn#menuBtn", { type: "button", "aria-label": "Menu", on: { click: openMenu } }, icon("more"));
    const pc = h("h1.pc#pcName");
    const online = h("div.online#online", { role: "status" }, h("span.dot", { "aria-hidden": "true" }), h("span.word", null, "Connected"));
    const host = h("main.deckhost#deck");
    const frame = h("div.app", null,
      h("header.top", null, icon("logo", "logo"), h("div.who", null, pc, online), padBtn, editBtn, menuBtn),
      host);
    fill(root, frame);
    S.frame = { pc, editBtn, host };
    paintOnline();
  }
  S.frame.pc.textContent = S.state.pcName || "";
  S.frame.editBtn.classList.toggle("on", S.editing);
  S.frame.editBtn.setAttribute("aria-pressed", String(S.editing));
  S.frame.editBtn.disabled = S.unconfirmed;
  S.frame.host.classList.toggle("unconfirmed", S.unconfirmed);
  S.frame.host.setAttribute("aria-busy", String(S.unconfirmed));
  paintOnline();
  renderDeck(S.frame.host);
  if (!S.unconfirmed && !S.editing && !S.pictureDue) {
    // Once the deck is on screen: the picture is for the next open.
    S.pictureDue = true;
    afterPaint(() => {
      S.pictureDue = false;
      if (!S.unconfirmed && !S.editing && S.frame && !S.shellUpdated) rememberPicture();
    });
  }
}

// The deck as it is on screen, for boot.js to show at the next open before
// the modules have run: marked as not yet confirmed, as the remembered
// deck is, on its first page, without this page's object URLs.
function rememberPicture() {
  const c = root.cloneNode(true);
  const q = (sel) => c.querySelector(sel);
  const host = q("#deck");
  if (!host) return;
  host.classList.add("unconfirmed");
  host.setAttribute("aria-busy", "true");
  if (q("#editBtn")) q("#editBtn").disabled = true;
  const online = q("#online");
  if (online) {
    online.classList.remove("off");
    online.classList.add("waiting");
    online.querySelector(".word").textContent = "Connecting…";
  }
  c.querySelectorAll(".pagechip").forEach((chip, i) => {
    if (i === 0) chip.setAttribute("aria-current", "page");
    else chip.removeAttribute("aria-current");
  });
  c.querySelectorAll("#dots .dot").forEach((dot, i) => dot.classList.toggle("on", i === 0));
  c.querySelectorAll("img[src^='blob:']").forEach((img) => img.removeAttribute("src"));
  c.querySelectorAll("input").forEach((el) => el.removeAttribute("value"));
  store.set("vt_shot", { pairing: pairingTag(S.token), theme: S.state.theme || "midnight", html: c.innerHTML });
}

function toggleEdit() {
  if (!S.state || S.unconfirmed) return;
  if (!S.state.canEdit) {
    toast("Editing from phones is off — change it in Veltrano on the PC", "err");
    return;
  }
  S.editing = !S.editing;
  // The editor comes while the user picks what to change.
  if (S.editing) import("./editor/button.js").catch(() => { /* asked for again on use */ });
  buzz("tap");
  renderPhone();
}

function openMenu() {
  import("./menu.js").then((m) => m.openMenu(), () => toast(UNREACHABLE, "err"));
}

function inTheMiddle() {
  if (busy()) return true;
  for (const el of document.querySelectorAll("input, textarea")) {
    if (el.type === "checkbox" || el.type === "radio") continue;
    if (el.value !== el.defaultValue) return true;
  }
  return false;
}

function offerUpdate() {
  // The deck's picture is this version's markup: the next open draws the
  // new version's own.
  S.shellUpdated = true;
  store.remove("vt_shot");
  if (S.updateOffered) return;
  if (inTheMiddle()) {
    S.updateOffered = true;
    document.body.append(h("div.updated", { role: "status" },
      h("button.btn.primary", { type: "button", on: { click: () => location.reload() } }, "Updated — tap to reload")));
    return;
  }
  // A press on its way, or its outcome on screen: reload after it.
  if (S.changesInFlight > 0 || toastEl.classList.contains("show")) {
    setTimeout(offerUpdate, 500);
    return;
  }
  location.reload();
}

// The screens of a phone without a pairing load only on such a phone
// (boot.js preloads them there).
function pairingScreens(use) {
  import("./pairing.js").then(use, () => toast(UNREACHABLE, "err"));
}

// Forgets the pairing at once, then says so.
function unpair() {
  S.token = "";
  S.state = null;
  S.editing = false;
  S.unconfirmed = false;
  store.remove("vt_token");
  store.remove("vt_deck");
  store.remove("vt_shot");
  for (const s of S.sheets.slice()) s.close();
  if (S.pad) S.pad.close();
  pairingScreens((m) => m.unpairedScreen("This phone isn’t paired with the PC anymore. Scan a fresh QR code to reconnect."));
}

// The live connection, and what the PC tells over it.
function live() {
  import("./livestate.js").then((m) => m.startLiveState(), () => { /* the next open tries again */ });
}

function start() {
  S.on.render = renderPhone;
  S.on.unauthorized = unpair;
  // Whatever this draws replaces boot.js's picture, which took no input.
  root.inert = false;
  boot.drawn = false;
  const params = new URLSearchParams(location.hash.replace(/^#/, ""));
  const pairToken = params.get("pair");
  let shown = Promise.resolve();
  if (pairToken) pairingScreens((m) => m.pairingScreen(pairToken));
  else if (!S.token) pairingScreens((m) => m.unpairedScreen(""));
  else {
    showRememberedDeck();
    shown = loadState(true);
  }
  if ("serviceWorker" in navigator && window.isSecureContext && location.protocol === "https:") {
    navigator.serviceWorker.addEventListener("message", (e) => {
      if (e.data && e.data.type === "updated") offerUpdate();
    });
    navigator.serviceWorker.startMessages();
    // Installing the shell fetches its files and compiles the worker, and
    // a shell opened from the cache asks the PC for newer files: the deck
    // reaches the screen first.
    const register = () => navigator.serviceWorker.register("/sw.js").catch(() => { /* not trusted yet */ });
    const askForNewer = () => {
      const worker = navigator.serviceWorker.controller;
      if (worker) worker.postMessage({ type: "refresh" });
    };
    shown.finally(() => setTimeout(() => { register(); askForNewer(); }, 250));
  }
  // The live connection once the deck is up and the worker holds the shell
  // (or has failed to): its module is not among the first open's.
  const held = Promise.race([navigator.serviceWorker && navigator.serviceWorker.ready, new Promise((r) => setTimeout(r, 3000))]);
  if (S.token && !pairToken) shown.finally(() => held.then(() => setTimeout(live, 300)));
  setInterval(pollTick, POLL_MS);
}

// With boot.js's picture of the deck in the page, the screen shows it
// first: on a slow phone, drawing the deck again and the page's first
// layout take the modules tens of milliseconds.
if (boot.drawn) nextFrame().then(start);
else start();
