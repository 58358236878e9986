// The settings page's entry, served only on the PC's own listener: its
// frame (navigation, banners, the tray's key), the tabs and start-up.
import { api } from "../app/api.js";
import { fill, h, icon, lineIcon, root } from "../app/dom.js";
import { S, onLinux, store, tabSession } from "../app/state.js";
import { POLL_MS, applyTheme, pollTick } from "../app/sync.js";
import { centred } from "../app/ui.js";
import { deckTab } from "./deck.js";
import { devicesTab } from "./devices.js";
import { settingsTab } from "./general.js";
import { helpTab } from "./help.js";
import { libraryTab } from "./library.js";
import { logsTab } from "./logs.js";
import { pairTab } from "./pair.js";
import { updatesTab } from "./updates.js";

// The settings page's own line icons, 24 units square.
const NAV_ICONS = {
  deck: '<rect x="4" y="4" width="7" height="7" rx="1.5"/><rect x="13" y="4" width="7" height="7" rx="1.5"/><rect x="4" y="13" width="7" height="7" rx="1.5"/><rect x="13" y="13" width="7" height="7" rx="1.5"/>',
  qr: '<rect x="4" y="4" width="6" height="6" rx="1"/><rect x="14" y="4" width="6" height="6" rx="1"/><rect x="4" y="14" width="6" height="6" rx="1"/><path d="M14 14h2v2M20 14v.01M14 20h.01M17 17h3v3h-3z"/>',
  phone: '<rect x="7" y="2.5" width="10" height="19" rx="2.5"/><path d="M11 18.5h2"/>',
  lib: '<rect x="4" y="4" width="4" height="16" rx="1"/><rect x="10" y="4" width="4" height="16" rx="1"/><path d="M16.5 5.5l3.5 14"/>',
  star: '<path d="M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1 5.8L12 16.8l-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z"/>',
  gear: '<circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
  update: '<path d="M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5"/>',
  logs: '<path d="M6 3h9l4 4v14H6z"/><path d="M14 3v5h5M9 12h7M9 16h7"/>',
  help: '<circle cx="12" cy="12" r="9"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7M12 17h.01"/>',
};
export function navIcon(name) {
  return lineIcon(NAV_ICONS[name]);
}

// Tabs in the order of the navigation. Tabs whose server side is not in
// this build yet stay out of the navigation (ready: false).
export const TABS = [
  ["deck", "deck", "Deck", true], ["pair", "qr", "Pair a phone", true], ["devices", "phone", "Devices", true],
  ["library", "lib", "Apps & games", true], ["settings", "gear", "Settings", true],
  ["updates", "update", "Updates", true], ["logs", "logs", "Logs", true], ["help", "help", "Help", true],
];

function showOpenFromTray() {
  S.state = null;
  stopPairTimer();
  const where = onLinux() ? "in the panel’s system tray" : "in your Windows taskbar tray or Mac menu bar";
  // A session the PC no longer knows: Veltrano restarted since the page
  // was opened, or the page lay unused for hours.
  if (S.session) {
    S.session = "";
    tabSession.remove();
    S.admin.lapsed = true;
  }
  if (S.admin.lapsed) {
    centred(
      h("h1", null, "Open the settings from the tray again"),
      h("p", null, "Veltrano has restarted since this page was opened, or the page lay unused for a long time. Open the settings again from the Veltrano icon " + where + " (click it, then ",
        h("b", null, "Open Veltrano"), ")."));
    return;
  }
  centred(
    h("h1", null, "Open Veltrano from the tray"),
    h("p", null, "For security, this settings page only opens from the Veltrano icon " + where + " (click it, then ",
      h("b", null, "Open settings"), ")."));
}

export function stopPairTimer() {
  clearInterval(S.admin.timer);
  S.admin.timer = 0;
}

// A link from the tray carries a one-time code instead of the key: the
// code works once, within a minute, so the browser's history keeps only a
// spent one. Answers the session it is traded for, which lasts while
// Veltrano runs, or "" when the PC refuses the code.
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
    return res.ok && data && typeof data.session === "string" ? data.session : "";
  } catch (_) {
    return "";
  }
}

function showSpentLink() {
  S.state = null;
  stopPairTimer();
  const where = onLinux() ? "in the panel’s system tray" : "in your Windows taskbar tray or Mac menu bar";
  centred(
    h("h1", null, "This settings link has expired"),
    h("p", null, "Each link from the tray opens the settings once, within a minute. Open them again from the Veltrano icon " + where + " (click it, then ",
      h("b", null, "Open Veltrano"), ")."));
}

async function bootAdmin() {
  document.body.classList.add("settings");
  // Earlier versions kept the administrator key here for good, where
  // whatever listened on this port while Veltrano was not running could
  // read it.
  store.remove("vt_admin");
  const params = new URLSearchParams(location.hash.replace(/^#/, ""));
  const code = params.get("c");
  const wanted = params.get("tab") || "";
  if (location.hash) history.replaceState(null, "", location.pathname + location.search);
  if (code) {
    const traded = await tradeCode(code);
    if (!traded) {
      showSpentLink();
      return;
    }
    S.session = traded;
    tabSession.set(traded);
  }
  if (!S.session) {
    showOpenFromTray();
    return;
  }
  S.admin.nav = h("nav", { "aria-label": "Settings" },
    h("div.brand", null, icon("logo", "logo"), h("span", null, "Veltrano"),
      h("span.online#online", null, h("span.dot", { "aria-hidden": "true" }), h("span.word", null, "Running"))));
  for (const [name, ic, label, ready] of TABS) {
    if (!ready) continue;
    S.admin.nav.append(h("button.navbtn", { type: "button", "data-tab": name, on: { click: () => openTab(name) } }, navIcon(ic), h("span", null, label)));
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
