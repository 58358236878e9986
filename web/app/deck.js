// The deck view: the pages of the selected profile as tiles, the page row,
// the media strip and the command bar below, and running what is pressed
// there or asked for: the run-and-confirm flow and how its outcome shows.
import { api } from "./api.js";
import { commandBar, showSuggestions } from "./bar.js";
import { fill, h, icon } from "./dom.js";
import { bindDrag } from "./drag.js";
import { S, UNREACHABLE, selectedProfile } from "./state.js";
import { buzz, confirmDialog, hydrateIcons, safeColor, tileIcon, toast } from "./ui.js";

// The editor loads when it is first wanted: a phone that only presses its
// buttons never fetches it.
const EDITOR = { button: () => import("./editor/button.js"), pages: () => import("./editor/pages.js") };
function withEditor(part, use) {
  EDITOR[part]().then(use, () => toast(UNREACHABLE, "err"));
}

const MEDIA = [
  ["⏮", "previous", "Previous"], ["⏯", "play", "Play/Pause"], ["⏭", "next", "Next"],
  ["🔉", "volume down", "Volume down"], ["🔇", "mute", "Mute"], ["🔊", "volume up", "Volume up"],
];

// Parts of the deck that live as long as their host: the command bar
// keeps what the user is typing across state reloads.
function deckParts(host) {
  if (host._deck) return host._deck;
  const tabs = h("div.tabs#tabs", { role: "toolbar", "aria-label": "Pages" });
  const strip = h("div.strip#strip");
  const dots = h("div.dots#dots", { "aria-hidden": "true" });
  const media = h("div.media#media", { role: "group", "aria-label": "Media" });
  for (const [glyph, text, label] of MEDIA) {
    media.append(h("button", { type: "button", "aria-label": label, title: label, on: { click: () => { buzz("tap"); runCommand(text, true); } } }, glyph));
  }
  const bar = commandBar();
  // The media row rides with the command bar at the bottom of the screen:
  // after the tiles it would start under the bar on a tall deck.
  bar.el.prepend(media);
  fill(host, tabs, strip, dots, bar.el);
  let settle = 0;
  strip.addEventListener("scroll", () => {
    clearTimeout(settle);
    settle = setTimeout(() => {
      const w = strip.clientWidth || 1;
      const i = Math.round(strip.scrollLeft / w);
      if (i !== S.pageIndex) {
        S.pageIndex = i;
        buzz("tap");
        markPage();
      }
    }, 60);
  }, { passive: true });
  host._deck = { tabs, strip, dots, media, bar };
  return host._deck;
}

export function renderDeck(host) {
  const d = deckParts(host);
  const prof = selectedProfile();
  const pages = (prof && prof.pages) || [];
  S.pageIndex = Math.max(0, Math.min(S.pageIndex, pages.length - 1));
  host.classList.toggle("editing", S.editing);

  fill(d.tabs,
    prof ? h("button.chip.profile", { type: "button", "aria-haspopup": "dialog", on: { click: () => withEditor("pages", (m) => m.openProfiles()) } }, "👤 " + prof.name + " ▾") : null,
    pages.map((pg, i) => h("button.chip.pagechip", {
      type: "button", "data-index": String(i),
      on: { click: () => { buzz("tap"); scrollToPage(i, true); } },
    }, pg.name)),
    S.editing && pages.length ? h("button.chip.edit", { type: "button", on: { click: () => withEditor("pages", (m) => m.pageSettings()) } }, "⚙︎ Page") : null,
    S.editing ? h("button.chip.edit", { type: "button", on: { click: () => withEditor("pages", (m) => m.addPage()) } }, "+ Page") : null);

  fill(d.strip, ...pages.map((pg, i) => pageSection(pg, i)));
  fill(d.dots, ...(pages.length > 1 ? pages.map(() => h("span.dot")) : []));
  d.media.hidden = !(S.state.mediaStrip && !S.editing);
  if (S.on.paintStrip) S.on.paintStrip();
  markPage();
  scrollToPage(S.pageIndex, false);
  hydrateIcons(d.strip);
}

function pageSection(pg, index) {
  const cols = pg.columns > 0 ? pg.columns : 3;
  const grid = h("div.grid", { style: "--cols:" + cols, role: "group", "aria-label": pg.name });
  const buttons = pg.buttons || [];
  buttons.forEach((b, i) => grid.append(tile(b, pg, index, i)));
  if (!buttons.length) grid.append(h("p.empty", null, "No buttons yet. Tap ✏️ to add some."));
  if (S.editing) {
    grid.append(h("button.tile.add", { type: "button", "aria-label": "Add a button", on: { click: () => withEditor("button", (m) => m.editButton(index, -1)) } },
      h("span.ic", { "aria-hidden": "true" }, icon("plus"))));
  }
  return h("section.page", { "data-page-id": pg.id, "data-index": String(index), "aria-label": pg.name }, grid);
}

function tile(b, pg, pageIndex, index) {
  const t = h("button.tile", {
    type: "button",
    "data-id": b.id,
    "aria-label": b.label || "Button",
    style: b.color ? "--c:" + safeColor(b.color) : null,
  }, h("span.ic", { "aria-hidden": "true" }, tileIcon(b)), h("span.lb", { "aria-hidden": "true" }, b.label || ""));
  t.addEventListener("click", () => pressTile(t, b, pageIndex, index));
  bindDrag(t, pg);
  return t;
}

function markPage() {
  const host = S.frame ? S.frame.host : document.getElementById("deck");
  if (!host || !host._deck) return;
  const d = host._deck;
  d.tabs.querySelectorAll(".pagechip").forEach((c, i) => {
    if (i === S.pageIndex) c.setAttribute("aria-current", "page");
    else c.removeAttribute("aria-current");
    if (i === S.pageIndex) {
      // Keep the current chip in view without moving the page itself, and
      // scroll the row no further than that: the profile chip at its start
      // stays in view whenever the current chip fits beside it.
      const left = c.offsetLeft; // the tabs row is the chips' offset parent
      const right = left + c.offsetWidth + 14;
      const view = d.tabs.clientWidth;
      if (right <= view) d.tabs.scrollLeft = 0;
      else if (left < d.tabs.scrollLeft) d.tabs.scrollLeft = Math.max(0, left - 14);
      else if (right > d.tabs.scrollLeft + view) d.tabs.scrollLeft = right - view;
    }
  });
  d.dots.querySelectorAll(".dot").forEach((dot, i) => dot.classList.toggle("on", i === S.pageIndex));
}

function deckOf() {
  const host = S.frame ? S.frame.host : document.getElementById("deck");
  return host && host._deck;
}

function scrollToPage(i, smooth) {
  const d = deckOf();
  if (!d) return;
  const left = i * d.strip.clientWidth;
  if (smooth) d.strip.scrollTo({ left, behavior: "smooth" });
  else d.strip.scrollLeft = left;
  if (!smooth && i !== S.pageIndex) {
    S.pageIndex = i;
    markPage();
  }
}

export function goToPageId(id) {
  const prof = selectedProfile();
  const i = prof ? (prof.pages || []).findIndex((p) => p.id === id) : -1;
  if (i < 0) return false;
  S.pageIndex = i;
  markPage();
  scrollToPage(i, true);
  return true;
}

function pressTile(t, b, pageIndex, index) {
  if (Date.now() - S.dragEndedAt < 50 || t.dataset.dragged) return;
  if (S.editing) {
    withEditor("button", (m) => m.editButton(pageIndex, index));
    return;
  }
  buzz("tap");
  const a = b.action || {};
  if (a.type === "page") {
    goToPageId(a.target);
    return;
  }
  perform((confirm) => api("POST", "/api/run", { buttonId: b.id, confirm }), t);
}

export function findTile(id) {
  const d = deckOf();
  return d ? d.strip.querySelector('.tile[data-id="' + CSS.escape(id) + '"]') : null;
}

// Running things: every press, command and suggestion goes this way.
export async function perform(call, tile) {
  let reply;
  try {
    reply = await call(false);
  } catch (err) {
    if (!err.needsConfirm) return runFailed(err);
    const question = (err.reply && err.reply.message) || "Are you sure?";
    if (!(await confirmDialog(question))) return;
    try {
      reply = await call(true);
    } catch (err2) {
      return runFailed(err2);
    }
  }
  runDone(reply, tile);
}

// The touchpad's screen, loaded when first opened.
export function openTouchpad() {
  buzz("tap");
  import("./touchpad.js").then((m) => m.openTouchpad(), () => toast(UNREACHABLE, "err"));
}

export function runDone(r, tile) {
  if (r.screen === "touchpad") openTouchpad();
  else if (r.pageId) {
    goToPageId(r.pageId);
    buzz("tap");
    if (r.message) toast(r.message, "ok");
  } else if (r.ok === true) {
    buzz("ok");
    toast(r.message || "Done", "ok");
    if (tile) {
      tile.classList.remove("flash");
      void tile.offsetWidth;
      tile.classList.add("flash");
      setTimeout(() => tile.classList.remove("flash"), 450);
    }
  } else {
    buzz("err");
    toast(r.error || "Didn’t catch that", "err");
    if (Array.isArray(r.candidates) && r.candidates.length) showSuggestions(r.candidates, "Did you mean…");
  }
}

export function runFailed(err) {
  buzz("err");
  if (err.status === 423) toast("Veltrano is paused on the PC", "err");
  else if (err.status === 401) return;
  else toast(err.error || err.message || "Something went wrong", "err");
}

export function runCommand(text, fromMedia) {
  const prof = selectedProfile();
  const profileId = prof ? prof.id : "";
  if (!fromMedia) buzz("tap");
  return perform((confirm) => api("POST", "/api/command", { text, profileId, confirm }));
}
