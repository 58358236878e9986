// The library tab: one card per source with its import, the LaunchBox
// folder, and a browser of the library with Test and Add to deck.
import { api, failureText } from "../app/api.js";
import { perform } from "../app/deck.js";
import { clone, fill, h, newId } from "../app/dom.js";
import { COLORS } from "../app/editor/kinds.js";
import { saveLayout } from "../app/editor/pages.js";
import { emptyLibraryText, libraryItem, showList, sourceName } from "../app/editor/picker.js";
import { S, onLinux, selectedProfile } from "../app/state.js";
import { checkRev } from "../app/sync.js";
import { hydrateIcons, iconImg, toast } from "../app/ui.js";
import { head } from "./settings.js";

// [source, emoji, title, description, sources counted, not installed here]
function librarySources() {
  const rest = [
    ["steam", "🎮", "Steam", "Installed Steam games (all library folders) with box art", ["steam"]],
    ["epic", "🛒", "Epic Games", "Installed Epic Games Store titles", ["epic"], onLinux()],
    ["launchbox", "🕹️", "LaunchBox / Big Box", "Your whole emulation library — launched through Big Box", ["launchbox"]],
  ];
  return onLinux()
    ? [["startmenu", "🐧", "Apps menu", "The applications of your desktop’s menu", ["startmenu"]], ...rest]
    : [["startmenu", "🪟", "Windows apps", "Start Menu shortcuts and Microsoft Store apps", ["startmenu", "store"]], ...rest];
}

export async function libraryTab(main) {
  let r;
  try {
    r = await api("GET", "/api/admin/settings");
  } catch (_) {
    return;
  }
  if (S.admin.tab !== "library") return;
  const counts = r.libraryCounts || {};
  const cards = h("div.sources");
  for (const [source, emoji, title, desc, counted, absent] of librarySources()) {
    const n = counted.reduce((sum, k) => sum + (Number(counts[k]) || 0), 0);
    const btn = absent
      ? h("span.muted.absent", null, "Not installed")
      : h("button.btn", { type: "button", class: n === 0 ? "btn primary" : "btn" }, n === 0 ? "Import" : "Re-import");
    if (!absent) btn.addEventListener("click", () => importSource(main, btn, source));
    cards.append(h("section.card.source", { "aria-label": title },
      h("div.srcemoji", { "aria-hidden": "true" }, emoji),
      h("div.txt", null, h("h2", null, title), h("div.s", null, desc),
        h("div.count", null, n + (n === 1 ? " item" : " items"))),
      btn));
  }
  fill(main, ...head("Apps & games", "Import what’s installed so you can search, voice-launch and add buttons in one tap."),
    cards, launchBoxPanel(r.settings || {}), browsePanel());
}

async function importSource(main, btn, source) {
  btn.disabled = true;
  btn.textContent = "Importing…";
  try {
    const r = await api("POST", "/api/admin/import", { sources: [source] });
    const res = (r.results || {})[source] || {};
    if (res.error) toast(res.error, "err");
    else toast("Imported " + res.count + (res.count === 1 ? " item" : " items"), "ok");
  } catch (err) {
    toast(failureText(err, "Something went wrong"), "err");
  }
  if (S.admin.tab === "library") libraryTab(main);
}

function launchBoxPanel(set) {
  const field = h("input.input#fLaunchBox", {
    type: "text", value: set.launchBoxRoot || "", autocapitalize: "off", spellcheck: "false",
    placeholder: onLinux() ? "/home/you/Games/LaunchBox" : "D:\\LaunchBox",
  });
  const find = async () => {
    try {
      const r = await api("POST", "/api/admin/launchbox/detect");
      if (r.root) {
        field.value = r.root;
        toast("Found LaunchBox at " + r.root, "ok");
      } else {
        toast("LaunchBox not found in the usual places — type the folder", "err");
      }
    } catch (err) {
      toast(failureText(err, "Something went wrong"), "err");
    }
  };
  const save = async () => {
    try {
      const r = await api("GET", "/api/admin/settings");
      const next = r.settings || {};
      next.launchBoxRoot = field.value.trim();
      const reply = await api("PUT", "/api/admin/settings", next);
      toast(reply.warning || "Saved", reply.warning ? "err" : "ok");
    } catch (err) {
      toast(failureText(err, "Something went wrong"), "err");
    }
  };
  return h("section.card", null, h("h2", null, "LaunchBox folder"),
    h("label.field", { for: "fLaunchBox" }, "Where LaunchBox is installed"),
    h("div.fieldrow", null, field,
      h("button.btn", { type: "button", on: { click: find } }, "Find it"),
      h("button.btn", { type: "button", on: { click: save } }, "Save")),
    h("p.note", null, "If Big Box’s ", h("b", null, "CLI_Launcher"),
      " plugin is installed (ThirdParty\\CLI_Launcher), games launch through Big Box itself — it starts Big Box first if needed. Otherwise Veltrano runs the emulator LaunchBox has configured for that platform."));
}

function browsePanel() {
  const search = h("input.input", { type: "search", placeholder: "Search your library", "aria-label": "Search your library" });
  const list = h("ul.liblist.browse", { "aria-label": "Library" });
  const note = h("p.muted", null, "Loading…");
  // A big library comes a page at a time: the next one when the end of
  // the list scrolls into view, or on the button. The list scrolls in its
  // own box, so its end is watched there, not on the page.
  const page = 100;
  const more = h("button.btn.wide", { type: "button", hidden: true, on: { click: () => loadMore() } }, "Show more");
  let seq = 0;
  let timer = 0;
  let shown = 0;
  let total = 0;
  let busy = false;
  async function load() {
    const mine = ++seq;
    const q = search.value.trim();
    let r;
    busy = true;
    try {
      r = await api("GET", "/api/library?" + (q ? "q=" + encodeURIComponent(q) : "offset=0&limit=" + page));
    } catch (err) {
      if (mine === seq) { busy = false; more.hidden = true; watcher?.disconnect(); showList(list, note, [], failureText(err, "Something went wrong")); }
      return;
    }
    if (mine !== seq || !list.isConnected) return;
    busy = false;
    const items = Array.isArray(r.items) ? r.items.slice(0, 200) : [];
    shown = items.length;
    total = q ? shown : Number(r.total) || shown;
    showList(list, note, items.map(browseRow), emptyLibraryText(r, search.value, "Nothing here yet — import above."));
    // A new list starts at its top, not where the last one was left.
    list.scrollTop = 0;
    paintMore();
    hydrateIcons(list);
  }
  async function loadMore() {
    if (busy || shown >= total || search.value.trim()) return;
    const mine = seq;
    busy = true;
    let r;
    try {
      r = await api("GET", "/api/library?offset=" + shown + "&limit=" + page);
    } catch (err) {
      busy = false;
      toast(failureText(err, "Something went wrong"), "err");
      return;
    }
    busy = false;
    if (mine !== seq || !list.isConnected) return;
    const items = Array.isArray(r.items) ? r.items : [];
    shown += items.length;
    total = items.length ? Number(r.total) || total : shown;
    list.append(...items.map(browseRow));
    paintMore();
    hydrateIcons(list);
  }
  const watcher = typeof IntersectionObserver === "function"
    ? new IntersectionObserver((seen) => { if (seen.some((e) => e.isIntersecting)) loadMore(); },
      { root: list, rootMargin: "0px 0px 240px 0px" })
    : null;
  function paintMore() {
    more.hidden = shown >= total;
    more.textContent = "Show more (" + shown.toLocaleString() + " of " + total.toLocaleString() + ")";
    if (!watcher) return;
    watcher.disconnect();
    if (!more.hidden && list.lastElementChild) watcher.observe(list.lastElementChild);
  }
  search.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(load, 150);
  });
  setTimeout(load, 0);
  return h("section.card", null, h("h2", null, "Browse"), search, note, list, more);
}

function browseRow(e) {
  const id = String(e.id || "");
  const glyph = e.kind === "game" ? "🎮" : "🚀";
  return h("li.librow", { "aria-label": e.name || "" },
    h("span.sug-ic", { "aria-hidden": "true" }, e.hasIcon ? iconImg(id.replace(/^lib:/, ""), "🚀") : glyph),
    h("span.txt", null, h("span.t", null, e.name || ""), h("span.s", null, e.platform || sourceName(e.source))),
    h("button.btn", { type: "button", on: { click: () => perform((confirm) => api("POST", "/api/library/run", { id, confirm })) } }, "Test"),
    h("button.btn", { type: "button", on: { click: () => addToDeck(e) } }, "Add to deck"));
}

// Appends the item to the page the deck tab shows (or the first page of
// the first profile) and saves the layout.
async function addToDeck(e) {
  let item;
  try {
    item = await libraryItem(e.id);
  } catch (err) {
    toast(failureText(err, "Something went wrong"), "err");
    return;
  }
  // Saved settings (a LaunchBox folder) may have moved the revision since
  // the deck was last read.
  await checkRev();
  const st = S.state;
  if (!st) return;
  const profiles = clone(st.profiles || []);
  const shown = selectedProfile();
  let prof = shown && profiles.find((p) => p.id === shown.id);
  let pg = prof && (prof.pages || [])[Math.max(0, Math.min(S.pageIndex, (prof.pages || []).length - 1))];
  if (!pg) {
    prof = profiles[0];
    pg = prof && (prof.pages || [])[0];
  }
  if (!pg) {
    toast("Make a page first", "err");
    return;
  }
  pg.buttons = pg.buttons || [];
  const id = String(e.id || "").replace(/^lib:/, "");
  const name = e.name || "";
  pg.buttons.push({
    id: newId(),
    label: Array.from(name).slice(0, 40).join(""),
    icon: e.hasIcon ? "lib:" + id : e.kind === "game" ? "🎮" : "🚀",
    color: COLORS[pg.buttons.length % 12],
    action: item.action,
  });
  await saveLayout(profiles, "Added “" + name + "” to " + (pg.name || ""));
}
