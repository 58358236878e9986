// Offline shell: the page, its script and styles open from the cache when the
// PC cannot be reached. The API is never cached.
"use strict";

const CACHE = "veltrano-v2";
const SHELL = ["/", "/app.js", "/app.css", "/mic-worklet.js", "/manifest.webmanifest", "/icons/icon-192.png"];

self.addEventListener("install", (event) => {
  event.waitUntil(
    caches.open(CACHE).then((c) => c.addAll(SHELL)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(names.filter((n) => n !== CACHE).map((n) => caches.delete(n))))
      // Let the browser ask the PC for a page while this worker starts up.
      .then(() => self.registration.navigationPreload && self.registration.navigationPreload.enable())
      .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  const req = event.request;
  if (req.method !== "GET") return;
  const url = new URL(req.url);
  if (url.origin !== self.location.origin || url.pathname.startsWith("/api/")) return;
  const preloaded = req.mode === "navigate" && event.preloadResponse ? event.preloadResponse : Promise.resolve();
  event.respondWith(
    preloaded
      .then((res) => res || fetch(req))
      .then((res) => {
        if (res.ok) {
          const copy = res.clone();
          caches.open(CACHE).then((c) => c.put(req, copy)).catch(() => {});
        }
        return res;
      })
      .catch(() =>
        caches.match(req).then((hit) => hit || caches.match("/")).then((hit) => hit || Response.error())));
});
