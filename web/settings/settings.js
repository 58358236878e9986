// The settings page's entry, served only on the PC's own listener: its
// frame (navigation, banners, the tray's key), the tabs and start-up.
import { api } from "../app/api.js";
import { fill, h, icon, root } from "../app/dom.js";
import { S, onLinux, store } from "../app/state.js";
import { POLL_MS, applyTheme, pollTick } from "../app/sync.js";
import { deckTab } from "./deck.js";
import { devicesTab } from "./devices.js";
import { settingsTab } from "./general.js";
import { helpTab } from "./help.js";
import { libraryTab } from "./library.js";
import { logsTab } from "./logs.js";
import { pairTab } from "./pair.js";
import { updatesTab } from "./updates.js";

// Tabs in the order of the navigation. Tabs whose server side is not in
// this build yet stay out of the navigation (ready: false).
export const TABS = [
  ["deck", "deck", "Deck", true], ["pair", "qr", "Pair a phone", true], ["devices", "phone", "Devices", true],
  ["library", "lib", "Apps & games", true], ["settings", "gear", "Settings", true],
  ["updates", "update", "Updates", true], ["logs", "logs", "Logs", true], ["help", "help", "Help", true],
];

function showOpenFromTray() {
  S.state = null;
  S.frame = null;
  stopPairTimer();
  const where = onLinux() ? "in the panel’s system tray" : "in your Windows taskbar tray or Mac menu bar";
  fill(root, h("main.center", null, h("section.card", null, icon("logo", "logo big"),
    h("h1", null, "Open Veltrano from the tray"),
    h("p", null, "For security, this settings page only opens from the Veltrano icon " + where + " (click it, then ",
      h("b", null, "Open settings"), ")."))));
}

export function stopPairTimer() {
  clearInterval(S.admin.timer);
  S.admin.timer = 0;
}

// A link from the tray carries a one-time code instead of the key: the
// code works once, within a minute, so the browser's history keeps only a
// spent one. Answers the key, or "" when the PC refuses the code.
async function tradeCode(code) {
  try {
    const res = await fetch("/api/admin/key", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code }),
      cache: "no-store",
      credentials: "omit",
    });
    const data = await res.json();
    return res.ok && data && typeof data.key === "string" ? data.key : "";
  } catch (_) {
    return "";
  }
}

function showSpentLink() {
  S.state = null;
  S.frame = null;
  stopPairTimer();
  const where = onLinux() ? "in the panel’s system tray" : "in your Windows taskbar tray or Mac menu bar";
  fill(root, h("main.center", null, h("section.card", null, icon("logo", "logo big"),
    h("h1", null, "This settings link has expired"),
    h("p", null, "Each link from the tray opens the settings once, within a minute. Open them again from the Veltrano icon " + where + " (click it, then ",
      h("b", null, "Open Veltrano"), ")."))));
}

async function bootAdmin() {
  document.body.classList.add("settings");
  const params = new URLSearchParams(location.hash.replace(/^#/, ""));
  const key = params.get("k");
  const code = params.get("c");
  const wanted = params.get("tab") || "";
  if (location.hash) history.replaceState(null, "", location.pathname + location.search);
  if (code) {
    const traded = await tradeCode(code);
    if (!traded) {
      showSpentLink();
      return;
    }
    S.adminKey = traded;
    store.set("vt_admin", traded);
  } else if (key) {
    S.adminKey = key;
    store.set("vt_admin", key);
  }
  if (!S.adminKey) {
    showOpenFromTray();
    return;
  }
  S.admin.nav = h("nav", { "aria-label": "Settings" },
    h("div.brand", null, icon("logo", "logo"), h("span", null, "Veltrano"),
      h("span.online#online", null, h("span.dot", { "aria-hidden": "true" }), h("span.word", null, "Running"))));
  for (const [name, ic, label, ready] of TABS) {
    if (!ready) continue;
    S.admin.nav.append(h("button.navbtn", { type: "button", "data-tab": name, on: { click: () => openTab(name) } }, icon(ic), h("span", null, label)));
  }
  S.admin.main = h("main#main");
  S.admin.banner = h("div.banner", { role: "alert" });
  fill(root, h("div.admin", null, S.admin.nav, h("div.column", null, S.admin.banner, S.admin.main)));
  S.frame = { admin: true };
  let st;
  try {
    st = await api("GET", "/api/state");
  } catch (_) {
    return;
  }
  S.state = st;
  if (st.os) store.set("vt_os", st.os);
  applyTheme(st.theme);
  showNotice(st.notice);
  delete st.notice;
  showReadOnly(st.readOnly);
  if (!(st.profiles || []).some((p) => p.id === S.profileId)) S.profileId = st.activeProfile || "";
  const known = TABS.some((t) => t[0] === wanted && t[3]);
  let first = known ? wanted : "deck";
  if (!known && !Object.keys(st.libraryCounts || {}).length && !store.get("vt_seen_welcome", false)) first = "pair";
  store.set("vt_seen_welcome", true);
  openTab(first);
}

export function openTab(name) {
  S.admin.tab = name;
  stopPairTimer();
  S.admin.nav.querySelectorAll(".navbtn").forEach((b) => {
    if (b.dataset.tab === name) b.setAttribute("aria-current", "page");
    else b.removeAttribute("aria-current");
  });
  S.admin.main.replaceChildren();
  S.frame = { admin: true, host: null };
  const draw = { deck: deckTab, pair: pairTab, devices: devicesTab, library: libraryTab, settings: settingsTab, updates: updatesTab, logs: logsTab, help: helpTab }[name];
  if (draw) draw(S.admin.main);
}

// A message the PC has for its owner (a configuration file that could not
// be read, for one); it comes once and stays until dismissed.
// Several come one per line, each with its own banner.
function showNotice(text) {
  if (!text || !S.admin.banner) return;
  for (const line of String(text).split("\n").filter(Boolean)) {
    S.admin.banner.append(h("div.note.warn.notice", null, h("span", null, "⚠️ " + line),
      h("button.iconbtn", { type: "button", "aria-label": "Dismiss", on: { click: (e) => e.currentTarget.parentElement.remove() } }, icon("x"))));
  }
}

// A configuration written by a newer Veltrano: shown for as long as the
// PC refuses changes, with its reason.
function showReadOnly(text) {
  if (!S.admin.banner) return;
  let note = S.admin.banner.querySelector(".readonly");
  if (!text) {
    if (note) note.remove();
    return;
  }
  if (!note) {
    note = h("div.note.warn.readonly");
    S.admin.banner.prepend(note);
  }
  note.textContent = "🔒 Read-only: " + text;
}

// State reloads redraw the deck when the deck tab shows.
function renderAdmin() {
  if (S.state && S.state.notice) {
    showNotice(S.state.notice);
    delete S.state.notice;
  }
  if (S.state) showReadOnly(S.state.readOnly);
  if (S.admin.tab === "deck" && S.admin.main) deckTab(S.admin.main);
}

export function head(title, lead) {
  return [h("h1", null, title), lead ? h("p.lead", null, lead) : null];
}

S.on.render = renderAdmin;
S.on.unauthorized = showOpenFromTray;
bootAdmin();
setInterval(pollTick, POLL_MS);
