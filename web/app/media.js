// The media strip as the PC tells it: what plays (cover, title, artist,
// play or pause, the position on a seek bar, a switch between players) and
// the master volume on a slider with its mute, and the state of the deck's
// mute and play/pause tiles. Without word from the PC it is the plain row
// of media keys that deck.js builds.
import { authHeaders } from "./api.js";
import { runCommand } from "./deck.js";
import { fill, h } from "./dom.js";
import { liveUp, sendLive } from "./live.js";
import { S, selectedProfile } from "./state.js";
import { buzz } from "./ui.js";

// The slider sends the level at most this often while it is dragged.
const LEVEL_EVERY_MS = 60;
// After the finger leaves the slider, the PC's word moves it again.
const SETTLE_MS = 400;
const COVERS_KEPT = 6;

function styles() {
  if (document.getElementById("mediaStyles")) return;
  document.head.append(h("link#mediaStyles", { rel: "stylesheet", href: "/app/media.css" }));
}

function deckMedia() {
  const host = S.frame && S.frame.host;
  return host && host._deck ? host._deck.media : null;
}

// The player shown: the one picked here while it runs, else the PC's most
// recently active.
export function shownPlayer() {
  const m = S.media;
  if (!m || m.off || !m.players.length) return null;
  return m.players.find((p) => p.id === S.mediaPick) || m.players[0];
}

const clock = (ms) => {
  const s = Math.max(0, Math.floor(ms / 1000));
  const m = Math.floor(s / 60);
  return (m >= 60 ? Math.floor(m / 60) + ":" + String(m % 60).padStart(2, "0") : m) + ":" + String(s % 60).padStart(2, "0");
};

// Where the track is now, from the PC's word and the time since.
function positionNow(p) {
  if (typeof p.pos !== "number") return 0;
  let pos = p.pos;
  if (p.state === "playing") pos += (performance.now() - S.media.at) * (Number(p.rate) || 1);
  return p.len > 0 ? Math.min(pos, p.len) : pos;
}

function player(p, what) {
  buzz("tap");
  if (p && liveUp() && sendLive({ t: "player", id: p.id, do: what })) return;
  runCommand(what === "previous" ? "previous" : what === "next" ? "next" : "play", true);
}

// The strip's elements, made once and then only changed, so that a message
// from the PC never takes a slider from under a finger.
function parts() {
  if (S.strip) return S.strip;
  const el = deckMedia();
  const st = {
    el, plain: [...el.children], built: false, covers: new Map(), coverTag: "",
    dragVol: false, volSentAt: 0, volTimer: 0, volSettle: 0, dragSeek: false, tick: 0,
  };
  st.cover = h("img.cover", { alt: "", draggable: "false", hidden: true });
  st.noCover = h("span.cover.none", { "aria-hidden": "true" }, "♪");
  st.title = h("div.np-t");
  st.artist = h("div.np-a");
  st.pick = h("button.pick", { type: "button", "aria-label": "Switch player", on: { click: pickNext } });
  st.np = h("div.np", null, st.cover, st.noCover, h("div.np-txt", null, st.title, st.artist), st.pick);
  st.at = h("span.t");
  st.len = h("span.t");
  st.seek = h("input.seek", { type: "range", min: "0", step: "1000", "aria-label": "Position" });
  st.seek.addEventListener("input", () => {
    st.dragSeek = true;
    st.at.textContent = clock(Number(st.seek.value));
  });
  st.seek.addEventListener("change", () => {
    st.dragSeek = false;
    const p = shownPlayer();
    if (p) sendLive({ t: "seek", id: p.id, ms: Number(st.seek.value) });
  });
  st.seekRow = h("div.seekrow", null, st.at, st.seek, st.len);
  st.prev = h("button", { type: "button", "aria-label": "Previous", title: "Previous", on: { click: () => player(shownPlayer(), "previous") } }, "⏮");
  st.play = h("button", { type: "button", "aria-label": "Play/Pause", on: { click: () => player(shownPlayer(), "playPause") } }, "⏯");
  st.next = h("button", { type: "button", "aria-label": "Next", title: "Next", on: { click: () => player(shownPlayer(), "next") } }, "⏭");
  st.mute = h("button.mute", { type: "button", "aria-label": "Mute", on: { click: () => { buzz("tap"); runCommand("mute", true); } } });
  st.vol = h("input.vol", { type: "range", min: "0", max: "100", step: "1", "aria-label": "Volume" });
  st.vol.addEventListener("input", () => {
    st.dragVol = true;
    clearTimeout(st.volSettle);
    st.level.textContent = st.vol.value + "%";
    sendLevel(false);
  });
  st.vol.addEventListener("change", () => {
    sendLevel(true);
    clearTimeout(st.volSettle);
    st.volSettle = setTimeout(() => { st.dragVol = false; paintStrip(); }, SETTLE_MS);
  });
  st.level = h("span.level", { "aria-hidden": "true" });
  st.down = h("button", { type: "button", "aria-label": "Volume down", title: "Volume down", on: { click: () => { buzz("tap"); runCommand("volume down", true); } } }, "🔉");
  st.up = h("button", { type: "button", "aria-label": "Volume up", title: "Volume up", on: { click: () => { buzz("tap"); runCommand("volume up", true); } } }, "🔊");
  st.keys = h("div.keys", null, st.prev, st.play, st.next);
  S.strip = st;
  return st;
}

function sendLevel(last) {
  const st = S.strip;
  clearTimeout(st.volTimer);
  const wait = LEVEL_EVERY_MS - (Date.now() - st.volSentAt);
  if (!last && wait > 0) {
    st.volTimer = setTimeout(() => sendLevel(false), wait);
    return;
  }
  st.volSentAt = Date.now();
  sendLive({ t: "level", percent: Number(st.vol.value) });
}

function pickNext() {
  const list = (S.media && S.media.players) || [];
  const cur = shownPlayer();
  if (list.length < 2 || !cur) return;
  buzz("tap");
  S.mediaPick = list[(list.indexOf(cur) + 1) % list.length].id;
  paintStrip();
}

function coverURL(tag) {
  const st = S.strip;
  if (!st.covers.has(tag)) {
    st.covers.set(tag, fetch("/api/cover?tag=" + encodeURIComponent(tag), { headers: authHeaders(), credentials: "omit" })
      .then((r) => (r.ok ? r.blob() : null))
      .then((b) => (b ? URL.createObjectURL(b) : null), () => null));
    while (st.covers.size > COVERS_KEPT) {
      const [old, url] = st.covers.entries().next().value;
      st.covers.delete(old);
      url.then((u) => u && URL.revokeObjectURL(u));
    }
  }
  return st.covers.get(tag);
}

function paintCover(st, p) {
  const tag = p.cover || "";
  if (tag === st.coverTag) return;
  st.coverTag = tag;
  st.cover.hidden = true;
  st.noCover.hidden = false;
  if (!tag) return;
  coverURL(tag).then((url) => {
    if (!url || st.coverTag !== tag) return;
    st.cover.src = url;
    st.cover.hidden = false;
    st.noCover.hidden = true;
  });
}

function paintPosition() {
  const st = S.strip;
  const p = shownPlayer();
  if (!st || !p || !(p.len > 0)) return;
  if (!st.dragSeek) {
    const pos = positionNow(p);
    st.seek.value = String(pos);
    st.at.textContent = clock(pos);
    st.seek.setAttribute("aria-valuetext", clock(pos) + " of " + clock(p.len));
  }
}

// Draws the strip and the tiles' states from what the PC told last.
export function paintStrip() {
  const el = deckMedia();
  if (!el) return;
  if (S.strip && S.strip.el !== el) S.strip = null; // a new deck host
  const p = shownPlayer();
  const vol = S.volume;
  markTiles(p, vol);
  if (!p && !vol && !S.strip) return;
  const st = parts();
  clearInterval(st.tick);
  st.tick = 0;
  if (!p && !vol) {
    el.classList.remove("live", "playing");
    fill(el, st.plain);
    st.built = false;
    return;
  }
  styles();
  el.classList.add("live");
  el.classList.toggle("playing", !!p);
  if (p) {
    st.title.textContent = p.title || p.name || "Playing";
    st.artist.textContent = [p.artist, p.name].filter(Boolean).join(" · ");
    const n = S.media.players.length;
    st.pick.hidden = n < 2;
    st.pick.textContent = "⇄ " + n;
    paintCover(st, p);
    const playing = p.state === "playing";
    // Both as emoji, as the strip's other keys are (a bare ▶ is drawn as text).
    st.play.textContent = playing ? "⏸\uFE0F" : "▶\uFE0F";
    st.play.setAttribute("aria-label", playing ? "Pause" : "Play");
    st.prev.disabled = !p.prev;
    st.next.disabled = !p.next;
    st.seekRow.hidden = !(p.len > 0);
    st.seek.disabled = !p.seek;
    st.seek.max = String(p.len || 0);
    st.len.textContent = clock(p.len || 0);
    paintPosition();
    if (playing && p.len > 0) st.tick = setInterval(paintPosition, 1000);
  } else {
    st.play.textContent = "⏯";
    st.play.setAttribute("aria-label", "Play/Pause");
    st.prev.disabled = st.next.disabled = false;
  }
  if (vol) {
    st.mute.textContent = vol.muted ? "🔇" : vol.percent < 34 ? "🔈" : vol.percent < 67 ? "🔉" : "🔊";
    st.mute.setAttribute("aria-pressed", String(vol.muted));
    if (!st.dragVol) {
      st.vol.value = String(vol.percent);
      st.level.textContent = vol.muted ? "Muted" : vol.percent + "%";
    }
    st.vol.setAttribute("aria-valuetext", vol.muted ? vol.percent + "%, muted" : vol.percent + "%");
  }
  if (!st.built || st.hadPlayer !== !!p || st.hadVolume !== !!vol) {
    st.built = true;
    st.hadPlayer = !!p;
    st.hadVolume = !!vol;
    // The mute key sits beside the slider, or between the volume keys.
    fill(el, p ? st.np : null, p ? st.seekRow : null,
      h("div.ctl", null, st.keys, vol ? h("div.volrow", null, st.mute, st.vol, st.level) : h("div.volkeys", null, st.down, st.mute, st.up)));
    if (!vol) {
      st.mute.textContent = "🔇";
      st.mute.removeAttribute("aria-pressed");
    }
  }
}

// A tile whose action has a state shows it: mute pressed while the sound
// is off, play/pause while a player plays.
function markTiles(p, vol) {
  const host = S.frame && S.frame.host;
  const prof = selectedProfile();
  if (!host || !prof) return;
  const kinds = new Map();
  for (const pg of prof.pages || []) {
    for (const b of pg.buttons || []) {
      const a = b.action || {};
      if (a.type === "media" && (a.target === "mute" || a.target === "playpause")) kinds.set(b.id, a.target);
    }
  }
  for (const t of host.querySelectorAll(".tile[data-id]")) {
    const k = kinds.get(t.dataset.id);
    let state = null;
    if (k === "mute" && vol) state = vol.muted ? "Muted" : null;
    if (k === "playpause" && p) state = p.state === "playing" ? "Playing" : "Paused";
    if (k && (k === "mute" ? vol : p)) t.setAttribute("aria-pressed", String(k === "mute" ? vol.muted : p.state === "playing"));
    else t.removeAttribute("aria-pressed");
    if (state) t.dataset.state = state;
    else delete t.dataset.state;
  }
}
