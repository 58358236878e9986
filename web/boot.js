// The phone app's first moments, before its modules have arrived and run:
// the state request leaves now rather than after them, and the deck this
// phone showed last is put on screen as it looked, marked as not yet
// confirmed. The modules take over both: app/api.js consumes the pending
// reply and, once the picture is on screen, app/phone.js draws its own deck
// in its place. Kept tiny and a classic script, it runs as the page is
// parsed, the only script between the page's arrival and its first tiles.
"use strict";

(function () {
  // The modules a phone needs to draw and press its deck, asked for all at
  // once instead of as each import is found. They are asked for from here,
  // once the state request has left and the picture is up: compiling them
  // as they arrive would otherwise hold this script up. The editor, the
  // recorder and the screens of a phone without a pairing load when first
  // used; the settings page's own modules are never among them.
  const PHONE_MODULES = ["/app/phone.js", "/app/state.js", "/app/dom.js", "/app/api.js", "/app/sync.js",
    "/app/ui.js", "/app/deck.js", "/app/bar.js", "/app/drag.js", "/app/voice.js"];

  const boot = {};
  window.veltranoBoot = boot;
  const role = document.querySelector('meta[name="veltrano-role"]');
  if (role && role.content !== "phone") return;
  const preload = (href) => {
    const link = document.createElement("link");
    link.rel = "modulepreload";
    link.href = href;
    document.head.append(link);
  };
  // A phone without a pairing needs the screens a paired one never loads.
  const paired = begin();
  if (!paired) preload("/app/pairing.js");
  PHONE_MODULES.forEach(preload);

  // Sends the state request and draws the picture; false for a phone without
  // a pairing.
  function begin() {
    if (/(^#|&)pair=/.test(location.hash)) return false;
    let token = "";
    let shot = null;
    try {
      token = JSON.parse(localStorage.getItem("vt_token") || '""');
      shot = JSON.parse(localStorage.getItem("vt_shot") || "null");
    } catch (_) { /* no storage, or not ours: the modules decide */ }
    if (typeof token !== "string" || !token) return false;

    boot.token = token;
    boot.state = fetch("/api/state", {
      headers: { Authorization: "Bearer " + token },
      cache: "no-store",
      credentials: "omit",
    });
    // The first load reports a failure when it takes the reply.
    boot.state.catch(() => {});

    // The picture belongs to one pairing (the same digest app/sync.js keeps
    // with the deck, so the token is stored once), and it is the deck
    // module's own markup read back from its DOM: labels are text in it,
    // never markup.
    let tag = 0x811c9dc5;
    for (let i = 0; i < token.length; i++) tag = Math.imul(tag ^ token.charCodeAt(i), 0x01000193) >>> 0;
    const root = document.getElementById("root");
    if (!root || root.firstChild || !shot || typeof shot !== "object" ||
        shot.pairing !== tag.toString(16) || typeof shot.html !== "string") return true;
    if (typeof shot.theme === "string") document.documentElement.setAttribute("data-theme", shot.theme);
    root.innerHTML = shot.html;
    // Only a picture: nothing in it has handlers, so nothing in it takes a
    // press or the focus until the modules draw the deck themselves.
    root.inert = true;
    boot.drawn = true;
    return true;
  }
})();
