// The library for the editor and the settings page: an item's full action,
// the list helpers, and the picker sheet for apps and games.
import { api, failureText } from "../api.js";
import { clone, fill, h } from "../dom.js";
import { ADMIN, S, onLinux } from "../state.js";
import { hydrateIcons, iconImg, openSheet, toast } from "../ui.js";

// The library-action lookup: the full action of a library item, cached
// per id; callers get a copy.
export async function libraryItem(id) {
  const key = String(id).replace(/^lib:/, "");
  if (!S.items.has(key)) {
    const p = api("GET", "/api/library/item?id=" + encodeURIComponent(key));
    S.items.set(key, p);
    p.catch(() => S.items.delete(key));
  }
  return clone(await S.items.get(key));
}

// A list only ever holds its rows: a loading, error or empty text goes in
// the paragraph beside it.
export function showList(list, note, rows, emptyText) {
  fill(list, ...rows);
  list.hidden = !rows.length;
  note.hidden = rows.length > 0;
  if (!rows.length) note.textContent = emptyText;
}

export function emptyLibraryText(r, query, nothingYet) {
  const total = Object.values(r.counts || {}).reduce((a, b) => a + (Number(b) || 0), 0);
  const q = String(query || "").trim();
  if (total === 0) return nothingYet;
  return q ? "No match for “" + q + "”." : "Nothing of this kind yet.";
}

// The name the library tab's cards give a source.
export function sourceName(source) {
  const s = String(source || "");
  if (s === "startmenu") return onLinux() ? "Apps menu" : "Windows apps";
  const known = { store: "Microsoft Store", steam: "Steam", epic: "Epic Games", launchbox: "LaunchBox" };
  return known[s] || s;
}

// The library picker: calls pick(item) with the item and its full action.
// Returns its sheet, which the caller may close (another kind of action
// chosen meanwhile).
export function libraryPicker(pick, soft) {
  let kind = "app";
  let seq = 0;
  let timer = 0;
  let sheet;
  const list = h("ul.liblist", { "aria-label": "Apps and games" });
  const note = h("p.muted", null, "Loading…");
  const search = h("input.input", { type: "search", placeholder: "Search", "aria-label": "Search" });
  const kinds = h("div.chips", { role: "group" });
  const paintKinds = () => kinds.querySelectorAll("button").forEach((b) => b.setAttribute("aria-pressed", String(b.dataset.kind === kind)));
  for (const [k, label] of [["app", "Apps"], ["game", "Games"]]) {
    kinds.append(h("button.chip", { type: "button", "data-kind": k, on: { click: () => { kind = k; paintKinds(); load(); } } }, label));
  }
  paintKinds();
  async function load() {
    const mine = ++seq;
    let r;
    try {
      r = await api("GET", "/api/library?kind=" + encodeURIComponent(kind) + "&q=" + encodeURIComponent(search.value.trim()) + "&limit=300");
    } catch (err) {
      if (mine === seq) showList(list, note, [], failureText(err, "Something went wrong"));
      return;
    }
    if (mine !== seq) return;
    const items = Array.isArray(r.items) ? r.items : [];
    showList(list, note, items.slice(0, 300).map((it) => {
      const fallback = it.kind === "game" ? "🎮" : "🚀";
      return h("li", null, h("button.sug", { type: "button", on: { click: () => choose(it) } },
        h("span.sug-ic", { "aria-hidden": "true" }, it.hasIcon ? iconImg(String(it.id).replace(/^lib:/, ""), fallback) : fallback),
        h("span.sug-name", null, it.name || ""),
        h("span.sug-kind", null, it.platform || sourceName(it.source))));
    }), emptyLibraryText(r, search.value, ADMIN
      ? "Nothing imported yet. Import your apps and games in the Apps & games tab."
      : "Nothing imported yet. On the PC open Veltrano → Apps & games → Import."));
    hydrateIcons(list);
  }
  async function choose(it) {
    let full;
    try {
      full = await libraryItem(it.id);
    } catch (_) {
      toast("Couldn’t load that item", "err");
      return;
    }
    sheet.close();
    pick(Object.assign({}, it, full, { action: (full && full.action) || it.action }));
  }
  search.addEventListener("input", () => { clearTimeout(timer); timer = setTimeout(load, 150); });
  sheet = openSheet("Choose an app or game", [
    kinds, search, note, list,
    soft ? h("button.btn.wide", { type: "button", on: { click: () => sheet.close() } }, "Something else (website, key, media…)") : null,
  ]);
  load();
  return sheet;
}
