// Offline shell and instant open. The page, its modules, styles, manifest
// and icons are answered from the cache at once, so the app opens as fast as
// the phone can draw it, and are fetched again in the background; when the
// PC has newer ones (a new version of the program), the open pages are told
// and offer a reload. Everything else goes to the PC first and falls back to
// the cache. The API is never cached.
"use strict";

const CACHE = "veltrano-v3";
// Every module of the phone's: the page preloads those that draw the deck
// and loads the rest when first used, but offline it needs them all.
const MODULES = [
  "/app.js",
  "/app/api.js",
  "/app/bar.js",
  "/app/deck.js",
  "/app/dom.js",
  "/app/drag.js",
  "/app/editor/button.js",
  "/app/editor/fields.js",
  "/app/editor/kinds.js",
  "/app/editor/pages.js",
  "/app/editor/picker.js",
  "/app/live.js",
  "/app/livekeys.js",
  "/app/livestate.js",
  "/app/media.js",
  "/app/menu.js",
  "/app/pairing.js",
  "/app/pcvoice.js",
  "/app/phone.js",
  "/app/state.js",
  "/app/sync.js",
  "/app/touchpad.js",
  "/app/ui.js",
  "/app/voice.js",
];
const SHELL = ["/", "/boot.js", "/app.css", "/app/touchpad.css", "/app/media.css", ...MODULES, "/mic-worklet.js", "/manifest.webmanifest", "/icons/icon-192.png"];
// A change to these changes what the open page runs or shows.
const PAGE_PARTS = new Set(["/", "/boot.js", "/app.css", "/app/touchpad.css", "/app/media.css", ...MODULES]);
// A page opened from the cache refreshes it itself once its deck is up; a
// page that never asks (it failed to start) gets a refresh after this long.
const REFRESH_FALLBACK_MS = 3000;

self.addEventListener("install", (event) => {
  event.waitUntil(refresh(true).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n))))
      // The page comes from the cache: a request to the PC made alongside
      // would only compete with the state request.
      .then(() => self.registration.navigationPreload && self.registration.navigationPreload.disable())
      .then(() => self.clients.claim())
      .then(() => { if (updatedOnInstall) tellPages(); }));
});

self.addEventListener("message", (event) => {
  if (event.data && event.data.type === "refresh") event.waitUntil(refresh(false));
});

// The cache entry that answers a request from the cache first: the app page
// for a navigation to any path the PC answers with it (no dot in the last
// segment), the shell files and the icons by their path.
function shellKey(req, url) {
  if (req.mode === "navigate") {
    const last = url.pathname.slice(url.pathname.lastIndexOf("/") + 1);
    return last.includes(".") ? null : "/";
  }
  if (url.search) return null;
  if (SHELL.includes(url.pathname) || url.pathname.startsWith("/icons/")) return url.pathname;
  return null;
}

self.addEventListener("fetch", (event) => {
  const req = event.request;
  if (req.method !== "GET") return;
  const url = new URL(req.url);
  if (url.origin !== self.location.origin || url.pathname.startsWith("/api/")) return;
  const key = shellKey(req, url);
  if (!key) {
    event.respondWith(networkFirst(req, req));
    return;
  }
  event.respondWith(caches.open(CACHE).then((c) => c.match(key)).then((hit) => hit || networkFirst(req, key)));
  if (req.mode === "navigate") {
    const opened = Date.now();
    event.waitUntil(new Promise((r) => setTimeout(r, REFRESH_FALLBACK_MS))
      .then(() => (refreshedAt >= opened ? null : refresh(false))));
  }
});

// From the PC, keeping an OK reply; when the PC cannot be reached, from the
// cache, and for anything not cached, the cached app page.
function networkFirst(req, key) {
  return fetch(req)
    .then((res) => {
      if (res.ok) {
        const copy = res.clone();
        caches.open(CACHE).then((c) => c.put(key, copy)).catch(() => {});
      }
      return res;
    })
    .catch(() =>
      caches.match(key).then((hit) => hit || caches.match("/")).then((hit) => hit || Response.error()));
}

let refreshing = null;
let refreshedAt = 0;
let updatedOnInstall = false;

// Fetches the shell again. The files are stored only when every one of them
// arrived, so the cache never holds a page of one version with the script of
// another. `strict` (installation) fails when the PC cannot give them.
function refresh(strict) {
  if (!refreshing) {
    refreshing = refreshShell(strict).finally(() => {
      refreshing = null;
      refreshedAt = Date.now();
    });
  }
  return refreshing;
}

async function refreshShell(strict) {
  const cache = await caches.open(CACHE);
  let fresh;
  try {
    // The icons the page asked for besides the shell's own.
    const icons = (await cache.keys()).map((r) => new URL(r.url).pathname)
      .filter((p) => p.startsWith("/icons/") && !SHELL.includes(p));
    fresh = await Promise.all(SHELL.concat(icons).map(async (path) => {
      // Revalidated with the PC, past the browser's own cache.
      const res = await fetch(path, { cache: "no-cache" });
      // An icon the PC no longer has stays as it was.
      if (!res.ok && !SHELL.includes(path)) return { path, same: true };
      if (!res.ok) throw new Error(path + ": HTTP " + res.status);
      const old = await cache.match(path);
      return { path, res, old, same: old ? await sameFile(old, res) : false };
    }));
  } catch (err) {
    if (strict) throw err;
    return;
  }
  const changed = fresh.filter((f) => !f.same);
  if (!changed.length) return;
  await Promise.all(changed.map((f) => cache.put(f.path, f.res)));
  // A first installation has nothing older to replace.
  const newer = changed.some((f) => f.old && PAGE_PARTS.has(f.path));
  if (!newer) return;
  if (strict) updatedOnInstall = true;
  else await tellPages();
}

// The PC tags every file with a digest of its bytes.
async function sameFile(a, b) {
  const ta = a.headers.get("ETag");
  const tb = b.headers.get("ETag");
  if (ta && tb) return ta === tb;
  const [x, y] = await Promise.all([a.clone().arrayBuffer(), b.clone().arrayBuffer()]);
  if (x.byteLength !== y.byteLength) return false;
  const u = new Uint8Array(x);
  const v = new Uint8Array(y);
  for (let i = 0; i < u.length; i++) if (u[i] !== v[i]) return false;
  return true;
}

async function tellPages() {
  const pages = await self.clients.matchAll({ type: "window", includeUncontrolled: true });
  for (const p of pages) p.postMessage({ type: "updated" });
}
