// The pairing tab: the QR code, its PIN and countdown, and the word that a
// phone has paired.
import { api, failureText } from "../app/api.js";
import { fill, h } from "../app/dom.js";
import { S, onLinux } from "../app/state.js";
import { toast } from "../app/ui.js";
import { connectionCheck } from "./connection.js";
import { devicesList } from "./devices.js";
import { head, navIcon, openTab, stopPairTimer } from "./settings.js";

export async function pairTab(main) {
  const panel = h("div.card.pairpanel", null,
    h("button.btn.primary", { type: "button", on: { click: () => startPairing(panel, true) } }, navIcon("qr"), "Show pairing QR code"));
  const firewall = onLinux()
    ? h("p.note", null, "🛡️ If a firewall runs on this PC, let Veltrano’s ports through on your ", h("b", null, "home network"),
      ". Veltrano never listens on public networks or the internet.")
    : h("p.note", null, "🛡️ The first time, Windows asks whether Veltrano may use ", h("b", null, "private networks"),
      " — click ", h("b", null, "Allow"), ". Veltrano never listens on public networks or the internet.");
  const check = h("section.card.connection", { hidden: true, "aria-label": "Connection" });
  fill(main, ...head("Pair a phone", "Scan the QR code with your phone’s camera, then type the PIN. No app to install."),
    panel, check,
    h("div.card.tips", null,
      h("p.note", null, "📶 Phone and PC must be on the same home network (Wi-Fi or Ethernet on the same router)."),
      firewall,
      h("p.note", null, "🔐 Each QR code works once, for 10 minutes, and needs the PIN shown here — someone who only photographs the code can’t pair.")));
  connectionCheck(check, true);
  const devs = await devicesList();
  if (S.admin.tab === "pair" && (!devs || !devs.length)) startPairing(panel, true);
}

// reuse keeps a pairing window that is still open (a visit of the tab), so
// the PIN on screen stays the one that works.
async function startPairing(panel, reuse) {
  stopPairTimer();
  let r;
  try {
    r = await api("POST", "/api/admin/pair/start", reuse ? { reuse: true } : undefined);
  } catch (err) {
    toast(failureText(err, "Something went wrong"), "err");
    return;
  }
  if (S.admin.tab !== "pair") return;
  const urls = Array.isArray(r.urls) ? r.urls : [];
  if (!urls.length) {
    // No address a phone could open, so no QR code; the window is open all
    // the same, and its PIN is the one to type once an address appears.
    fill(panel,
      h("p.note.warn", null, "No QR code: Veltrano can’t find a home-network address on this PC, so there is no address a phone could open. The connection check below says why, adapter by adapter."),
      h("div.muted", null, "PIN"), h("div.bigpin", null, r.pin || ""),
      h("p.muted", null, "Once this PC is on your home network, click Try again: the QR code appears, and this PIN still works for 10 minutes from when it was made."),
      h("button.btn", { type: "button", on: { click: () => startPairing(panel, true) } }, "Try again"));
    return;
  }
  let chosen = 0;
  const left = h("span.countdown");
  function draw() {
    const u = urls[chosen];
    const kids = [
      h("div.pairgrid", null,
        h("img.qr", { src: u.qr, alt: "Pairing QR code" }),
        h("div", null,
          h("div.muted", null, "PIN"), h("div.bigpin", null, r.pin || ""),
          h("p", null, "Expires in ", left, ". Can’t scan? Open ", h("span.mono", null, u.url), " on the phone.")))];
    if (urls.length > 1) {
      const sel = h("select.input#fAddr", { on: { change: () => { chosen = Number(sel.value); draw(); } } },
        urls.map((x, i) => h("option", { value: String(i), selected: i === chosen },
          x.ip + " — " + (x.interface || "") + (x.virtual ? " (virtual adapter)" : ""))));
      kids.push(h("label.field", { for: "fAddr" }, "Network address"), sel);
    }
    kids.push(h("div.actions.left", null,
      h("button.btn", { type: "button", on: { click: () => startPairing(panel) } }, "New code"),
      h("button.btn", {
        type: "button",
        on: { click: async () => { try { await api("POST", "/api/admin/pair/cancel"); } catch (_) { /* over anyway */ } openTab("pair"); } },
      }, "Cancel")));
    fill(panel, ...kids);
  }
  draw();
  const known = Number(r.devices) || 0;
  const expires = new Date(r.expires).getTime();
  const tick = async () => {
    const ms = Math.max(0, expires - Date.now());
    const secs = Math.ceil(ms / 1000);
    left.textContent = Math.floor(secs / 60) + ":" + String(secs % 60).padStart(2, "0");
    if (ms <= 0) {
      stopPairTimer();
      fill(panel, h("p", null, "The code expired."),
        h("button.btn.primary", { type: "button", on: { click: () => startPairing(panel) } }, "New code"));
      return;
    }
    if (Date.now() % 2000 < 1000) {
      const devs = await devicesList();
      if (!S.admin.timer || !devs || devs.length <= known) return;
      stopPairTimer();
      const newest = devs.slice().sort((a, b) => String(a.created || "").localeCompare(String(b.created || ""))).pop();
      fill(panel,
        h("p.success", null, "🎉 ", h("b", null, (newest && newest.name) || "Phone"), " is paired! Tap buttons on your phone, or say “open Spotify”."),
        h("button.btn.primary", { type: "button", on: { click: () => startPairing(panel) } }, "Pair another phone"));
    }
  };
  S.admin.timer = setInterval(tick, 1000);
  tick();
}
