// Veltrano web client. The same script is the phone remote and the PC's own
// settings page: the page's "veltrano-role" meta tag says which one runs.
// No framework, no build step, and no request to any host but the PC.
"use strict";

(function () {
  // ---------------------------------------------------------------------
  // Role, storage and the client state

  const roleMeta = document.querySelector('meta[name="veltrano-role"]');
  const ROLE = (roleMeta && roleMeta.content) || "phone";
  const ADMIN = ROLE === "admin";

  // Local storage, JSON-encoded. A storage that throws (private browsing)
  // reads as empty and ignores writes.
  const store = {
    get(key, fallback) {
      try {
        const raw = window.localStorage.getItem(key);
        return raw == null ? fallback : JSON.parse(raw);
      } catch (_) {
        return fallback;
      }
    },
    set(key, value) {
      try { window.localStorage.setItem(key, JSON.stringify(value)); } catch (_) { /* no storage */ }
    },
    remove(key) {
      try { window.localStorage.removeItem(key); } catch (_) { /* no storage */ }
    },
  };

  // The settings page's session, kept for this tab alone, so that a reload
  // goes on without a new link from the tray. It opens nothing once the
  // program stops, so whatever serves this address next learns nothing of
  // use from it; the page's local storage holds no secret at all.
  const tabSession = {
    get() {
      try { return window.sessionStorage.getItem("vt_session") || ""; } catch (_) { return ""; }
    },
    set(value) {
      try { window.sessionStorage.setItem("vt_session", value); } catch (_) { /* no storage */ }
    },
    remove() {
      try { window.sessionStorage.removeItem("vt_session"); } catch (_) { /* no storage */ }
    },
  };

  const S = {
    state: null,
    token: store.get("vt_token", ""),
    session: ADMIN ? tabSession.get() : "",
    profileId: store.get("vt_profile", ""),
    pageIndex: 0,
    editing: false,
    online: true,
    haptics: store.get("vt_haptics", true) !== false,
    dragging: false,
    // The state on screen is the last one this phone saw, drawn before the
    // PC answered: it is shown, and its tiles work, but it is not yet known
    // to be current.
    unconfirmed: false,
    // When the last drag ended: the click that follows a drop is no press.
    dragEndedAt: 0,
    // Open sheets, the newest last.
    sheets: [],
    // The command bar on screen.
    bar: null,
    toastTimer: 0,
    // The settings page's frame: the tab shown, its navigation, its main
    // area and banner, and the pairing countdown; lapsed: the PC refused
    // the page's session.
    admin: { tab: "", timer: 0, nav: null, main: null, banner: null, lapsed: false },
  };

  const UNREACHABLE = "Can’t reach your PC — is Veltrano running and is this phone on the same Wi-Fi?";
  const root = document.getElementById("root");

  // ---------------------------------------------------------------------
  // Small utilities

  function clone(v) {
    return JSON.parse(JSON.stringify(v));
  }

  function newId() {
    const b = new Uint8Array(6);
    crypto.getRandomValues(b);
    return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
  }

  // h("button.tile#x", {attrs, on: {click}}, ...children): builds an element.
  // Text children become text nodes, so nothing from the PC is ever parsed
  // as markup.
  function h(selector, attrs, ...kids) {
    const m = /^([a-z0-9]+)?((?:[.#][\w-]+)*)$/i.exec(selector) || [];
    const el = document.createElement(m[1] || "div");
    for (const part of (m[2] || "").match(/[.#][\w-]+/g) || []) {
      if (part[0] === "#") el.id = part.slice(1);
      else el.classList.add(part.slice(1));
    }
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v == null || v === false) continue;
      if (k === "on") for (const [ev, fn] of Object.entries(v)) el.addEventListener(ev, fn);
      else if (k === "style") el.style.cssText = v;
      else if (k in el && typeof v !== "string") el[k] = v;
      else el.setAttribute(k, v === true ? "" : v);
    }
    for (const kid of kids.flat(Infinity)) {
      if (kid == null || kid === false) continue;
      el.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
    }
    return el;
  }

  // After the next frame is on screen (at once in a hidden page, which
  // draws none).
  function nextFrame() {
    return new Promise((resolve) => {
      if (document.hidden) resolve();
      else requestAnimationFrame(() => setTimeout(resolve, 0));
    });
  }
  // Work that can wait until the screen is up to date.
  function afterPaint(fn) {
    nextFrame().then(fn);
  }

  // Replaces an element's children; lists are flattened, null and false
  // are skipped, and texts become text nodes.
  function fill(el, ...kids) {
    el.replaceChildren(...kids.flat(Infinity).filter((k) => k != null && k !== false)
      .map((k) => (k instanceof Node ? k : document.createTextNode(String(k)))));
    return el;
  }

  // Inline line icons, 24 units square.
  const ICONS = {
    logo: '<rect x="3" y="3" width="8" height="8" rx="2"/><rect x="13" y="3" width="8" height="8" rx="2"/><rect x="3" y="13" width="8" height="8" rx="2"/><rect x="13" y="13" width="8" height="8" rx="2"/><path class="fill" d="M6 5.5v3l2.6-1.5z"/><path d="M17 15v2.5m-1.7-1a1.7 1.7 0 0 0 3.4 0M17 18.2v1.3"/>',
    mic: '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5 11a7 7 0 0 0 14 0M12 18v3M8 21h8"/>',
    search: '<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/>',
    edit: '<path d="M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>',
    more: '<circle cx="5" cy="12" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="19" cy="12" r="1"/>',
    plus: '<path d="M12 5v14M5 12h14"/>',
    x: '<path d="M6 6l12 12M18 6L6 18"/>',
    check: '<path d="M5 12.5l4.5 4.5L19 7"/>',
    deck: '<rect x="4" y="4" width="7" height="7" rx="1.5"/><rect x="13" y="4" width="7" height="7" rx="1.5"/><rect x="4" y="13" width="7" height="7" rx="1.5"/><rect x="13" y="13" width="7" height="7" rx="1.5"/>',
    qr: '<rect x="4" y="4" width="6" height="6" rx="1"/><rect x="14" y="4" width="6" height="6" rx="1"/><rect x="4" y="14" width="6" height="6" rx="1"/><path d="M14 14h2v2M20 14v.01M14 20h.01M17 17h3v3h-3z"/>',
    phone: '<rect x="7" y="2.5" width="10" height="19" rx="2.5"/><path d="M11 18.5h2"/>',
    lib: '<rect x="4" y="4" width="4" height="16" rx="1"/><rect x="10" y="4" width="4" height="16" rx="1"/><path d="M16.5 5.5l3.5 14"/>',
    star: '<path d="M12 3.5l2.6 5.4 5.9.8-4.3 4.1 1 5.8L12 16.8l-5.2 2.8 1-5.8-4.3-4.1 5.9-.8z"/>',
    gear: '<circle cx="12" cy="12" r="3"/><path d="M12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"/>',
    update: '<path d="M20 12a8 8 0 1 1-2.3-5.7M20 4v5h-5"/>',
    logs: '<path d="M6 3h9l4 4v14H6z"/><path d="M14 3v5h5M9 12h7M9 16h7"/>',
    help: '<circle cx="12" cy="12" r="9"/><path d="M9.5 9.5a2.5 2.5 0 1 1 3.5 2.3c-.7.3-1 .9-1 1.7M12 17h.01"/>',
    trash: '<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>',
  };
  function icon(name, cls) {
    const wrap = document.createElement("span");
    wrap.innerHTML = '<svg class="' + (cls || "i") + '" viewBox="0 0 24 24" aria-hidden="true">' + ICONS[name] + "</svg>";
    return wrap.firstChild;
  }

  // ---------------------------------------------------------------------
  // The request function: the only way the client calls the PC

  function authHeaders() {
    const hd = {};
    if (ADMIN) {
      if (S.session) hd["X-Veltrano-Session"] = S.session;
    } else if (S.token) {
      hd.Authorization = "Bearer " + S.token;
    }
    return hd;
  }

  // A failed call: the message, the status and every key of the reply.
  function apiError(status, message, reply) {
    const err = new Error(message);
    for (const [k, v] of Object.entries(reply || {})) if (k !== "message") err[k] = v;
    err.reply = reply || {};
    err.status = status;
    return err;
  }

  // A signal that aborts after ms milliseconds (older Safari lacks
  // AbortSignal.timeout).
  function timeoutSignal(ms) {
    if (AbortSignal.timeout) return AbortSignal.timeout(ms);
    const ctl = new AbortController();
    setTimeout(() => ctl.abort(), ms);
    return ctl.signal;
  }

  // Requests that change something on the PC and have not been answered: a
  // newer app waits for them before it reloads the page.
  let changesInFlight = 0;

  // opts.timeout: give up after that many milliseconds, as if the PC could
  // not be reached.
  async function api(method, path, body, opts) {
    if (method === "GET") return request(method, path, body, opts);
    changesInFlight++;
    try {
      return await request(method, path, body, opts);
    } finally {
      changesInFlight--;
    }
  }

  // The state request boot.js sent while this script loaded, for the first
  // load to take, once, when it was made with the token in use.
  const boot = window.veltranoBoot || {};
  let early = boot.state && !ADMIN && boot.token === S.token ? boot.state : null;

  async function request(method, path, body, opts) {
    const headers = authHeaders();
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const sent = method === "GET" && path === "/api/state" && early && boot.token === S.token ? early : null;
    if (method === "GET" && path === "/api/state") early = null;
    let res;
    try {
      res = sent ? await sent : await fetch(path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        cache: "no-store",
        credentials: "omit",
        signal: opts && opts.timeout ? timeoutSignal(opts.timeout) : undefined,
      });
    } catch (_) {
      setOnline(false);
      throw apiError(0, UNREACHABLE, {});
    }
    setOnline(true);
    let data = {};
    try {
      data = await res.json();
    } catch (_) {
      data = {};
    }
    if (data === null || typeof data !== "object" || Array.isArray(data)) data = {};
    if (res.status === 401) {
      if (ADMIN) showOpenFromTray();
      else if (path !== "/api/pair") unpair();
    }
    if (res.status < 200 || res.status > 299) {
      const msg = data.error || data.message || "HTTP " + res.status;
      throw apiError(res.status, msg, data);
    }
    return data;
  }

  // The text to show for a failed call.
  function failureText(err, fallback) {
    return (err && (err.error || (err.reply && err.reply.message) || err.message)) || fallback;
  }

  // ---------------------------------------------------------------------
  // Icons of library items, fetched once per id for the page's lifetime. The
  // PC draws an icon in the background and answers 503 with Retry-After
  // until it is done; the tile stays empty meanwhile and shows its fallback
  // if the icon never comes.

  const iconCache = new Map();
  const ICON_TRIES = 20;
  function loadIcon(id) {
    if (!iconCache.has(id)) {
      iconCache.set(id, (async () => {
        try {
          for (let tries = 1; ; tries++) {
            const r = await fetch("/api/icon/" + encodeURIComponent(id), { headers: authHeaders(), credentials: "omit" });
            if (r.status === 503 && tries < ICON_TRIES) {
              const wait = Math.min(5, Math.max(1, Number(r.headers.get("Retry-After")) || 1));
              await new Promise((resolve) => setTimeout(resolve, wait * 1000));
              continue;
            }
            if (!r.ok) return null;
            return URL.createObjectURL(await r.blob());
          }
        } catch (_) {
          return null;
        }
      })());
    }
    return iconCache.get(id);
  }

  // An image placeholder for a library icon; filled in by hydrateIcons.
  function iconImg(id, fallback) {
    return h("img", { alt: "", "data-icon": id, "data-fallback": fallback || "🚀", draggable: "false" });
  }

  function hydrateIcons(scope) {
    for (const img of scope.querySelectorAll("img[data-icon]")) {
      const id = img.getAttribute("data-icon");
      img.removeAttribute("data-icon");
      loadIcon(id).then((url) => {
        if (!url) {
          img.replaceWith(document.createTextNode(img.getAttribute("data-fallback") || "🚀"));
          return;
        }
        const tile = img.closest(".tile");
        if (tile) {
          img.addEventListener("load", () => {
            if (Math.abs(img.naturalWidth - img.naturalHeight) > 8) tile.classList.add("art");
          }, { once: true });
        }
        img.src = url;
      });
    }
  }

  // ---------------------------------------------------------------------
  // UI primitives: haptics, toast, online indicator, sheets, confirmation

  const PATTERNS = { tap: 12, ok: [10, 40, 18], err: [40, 60, 40], long: 25 };
  function buzz(kind) {
    if (!S.haptics || typeof navigator.vibrate !== "function") return;
    try { navigator.vibrate(PATTERNS[kind] || 12); } catch (_) { /* not allowed */ }
  }

  const toastEl = h("div.toast#toast", { role: "status", "aria-live": "polite" });
  document.body.append(toastEl);
  function toast(message, kind) {
    toastEl.className = "toast show" + (kind ? " " + kind : "");
    fill(toastEl,
      kind === "ok" ? h("span.mark", { "aria-hidden": "true" }, "✓") : null,
      kind === "err" ? h("span.mark", { "aria-hidden": "true" }, "!") : null,
      h("span", null, String(message)));
    clearTimeout(S.toastTimer);
    S.toastTimer = setTimeout(() => toastEl.classList.remove("show"), kind === "err" ? 3800 : 2200);
  }

  function setOnline(on) {
    if (S.online === on) return;
    S.online = on;
    paintOnline();
    if (on) endComeback();
    else startComeback();
  }
  function paintOnline() {
    const el = document.getElementById("online");
    if (!el) return;
    const waiting = S.online && S.unconfirmed;
    el.classList.toggle("off", !S.online);
    el.classList.toggle("waiting", waiting);
    el.querySelector(".word").textContent =
      !S.online ? "Offline" : waiting ? "Connecting…" : ADMIN ? "Running" : "Connected";
  }

  // openSheet(title, children, onClose): a panel from the bottom. Returns
  // {el, close}.
  function openSheet(title, kids, onClose) {
    const back = h("div.backdrop");
    const titleId = "sheet-" + newId();
    const sheet = h("div.sheet", { role: "dialog", "aria-modal": "true", "aria-labelledby": title ? titleId : null, tabindex: "-1" },
      h("div.grab", { "aria-hidden": "true" }),
      title ? h("h2", { id: titleId }, title) : null,
      kids);
    const entry = { el: sheet, closed: false, close };
    const opener = document.activeElement;
    function close() {
      if (entry.closed) return;
      entry.closed = true;
      const i = S.sheets.indexOf(entry);
      if (i >= 0) S.sheets.splice(i, 1);
      sheet.classList.add("closing");
      back.classList.add("closing");
      if (onClose) onClose();
      setTimeout(() => { sheet.remove(); back.remove(); }, 280);
      if (opener && opener.isConnected && typeof opener.focus === "function" && !S.sheets.length) opener.focus({ preventScroll: true });
    }
    back.addEventListener("click", close);
    // Swipe down from the top of the sheet to close it.
    let startY = null;
    sheet.addEventListener("touchstart", (e) => {
      startY = sheet.scrollTop <= 0 && e.touches.length === 1 ? e.touches[0].clientY : null;
    }, { passive: true });
    sheet.addEventListener("touchmove", (e) => {
      if (startY == null) return;
      const dy = e.touches[0].clientY - startY;
      sheet.style.transform = dy > 0 ? "translate(-50%, " + dy + "px)" : "";
    }, { passive: true });
    sheet.addEventListener("touchend", (e) => {
      if (startY == null) return;
      const dy = e.changedTouches[0].clientY - startY;
      startY = null;
      sheet.style.transform = "";
      if (dy > 110) close();
    });
    document.body.append(back, sheet);
    S.sheets.push(entry);
    const focusable = sheet.querySelector("[autofocus]") || sheet;
    focusable.focus({ preventScroll: true });
    return entry;
  }

  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && S.sheets.length) {
      e.preventDefault();
      S.sheets[S.sheets.length - 1].close();
    }
  });

  function confirmDialog(message, okLabel, danger) {
    return new Promise((resolve) => {
      let answer = false;
      const cancel = h("button.btn", { type: "button", on: { click: () => sheet.close() } }, "Cancel");
      const ok = h("button.btn", {
        type: "button",
        class: "btn " + (danger === false ? "primary" : "danger"),
        autofocus: true,
        on: { click: () => { answer = true; buzz("long"); sheet.close(); } },
      }, okLabel || "Yes, do it");
      const sheet = openSheet(message, h("div.actions", null, cancel, ok), () => resolve(answer));
    });
  }

  // ---------------------------------------------------------------------
  // Operating-system wording

  function onLinux() {
    const os = S.state ? S.state.os : store.get("vt_os", "");
    if (os) return os === "linux";
    // The settings page runs on the PC itself: before the PC has said, its
    // browser's platform tells.
    return ADMIN && /Linux/.test(navigator.userAgent) && !/Android/.test(navigator.userAgent);
  }
  function trayPlace() {
    // A phone that has never loaded the state does not know the PC's system
    // yet: words that hold for both.
    if (!ADMIN && !(S.state ? S.state.os : store.get("vt_os", ""))) return "in the system tray";
    return onLinux() ? "in the panel’s system tray" : "in the taskbar tray";
  }

  // ---------------------------------------------------------------------
  // Phone screens: pairing, unpaired, retry

  function centred(...kids) {
    S.frame = null;
    fill(root, h("main.center", null, h("section.card", null, icon("logo", "logo big"), kids)));
  }

  function deviceNameGuess(ua) {
    if (/iPhone/.test(ua)) return "iPhone";
    if (/iPad/.test(ua)) return "iPad";
    const at = ua.indexOf("Android");
    if (at >= 0) {
      const semi = ua.indexOf(";", at);
      if (semi >= 0) {
        const rest = ua.slice(semi + 1);
        const end = rest.search(/Build|\)/);
        const model = (end >= 0 ? rest.slice(0, end) : rest).trim().slice(0, 40).trim();
        if (model && !/wv|Mobile/.test(model)) return model;
      }
      return "Android phone";
    }
    return "Phone";
  }

  function pairingScreen(pairToken) {
    const pin = h("input.input.pin#pin", {
      type: "text", inputmode: "numeric", autocomplete: "one-time-code", maxlength: "6",
      required: true, "aria-label": "PIN", pattern: "[0-9]{6}", placeholder: "••••••",
    });
    const name = h("input.input#devname", { type: "text", maxlength: "40", value: deviceNameGuess(navigator.userAgent || "") });
    const go = h("button.btn.primary.wide", { type: "submit" }, "Pair");
    pin.addEventListener("input", () => {
      const digits = pin.value.replace(/\D/g, "").slice(0, 6);
      if (digits !== pin.value) pin.value = digits;
      if (digits.length === 6) go.focus();
    });
    const form = h("form", { on: { submit: onSubmit } },
      h("label.field", { for: "pin" }, "PIN"), pin,
      h("label.field", { for: "devname" }, "Name this phone"), name,
      go);
    async function onSubmit(e) {
      e.preventDefault();
      if (go.disabled) return;
      go.disabled = true;
      go.textContent = "Pairing…";
      try {
        const r = await api("POST", "/api/pair", { token: pairToken, pin: pin.value.replace(/\D/g, ""), name: name.value.trim() });
        S.token = r.token;
        store.set("vt_token", r.token);
        history.replaceState(null, "", location.pathname + location.search);
        buzz("ok");
        await loadState(true);
        toast("Paired! Add Veltrano to your home screen for one-tap access.", "ok");
      } catch (err) {
        buzz("err");
        go.disabled = false;
        go.textContent = "Pair";
        toast(failureText(err, "Something went wrong"), "err");
        if (err.status === 410) {
          unpairedScreen(failureText(err, ""));
        } else {
          pin.focus();
          pin.select();
        }
      }
    }
    centred(
      h("h1", null, "Pair this phone"),
      h("p.lead", null, "Enter the 6-digit PIN shown next to the QR code on your PC."),
      form,
      h("p.note", null, "Only devices you pair can control this PC. You can remove this phone any time in Veltrano on the PC."));
    pin.focus();
  }

  function unpairedScreen(message) {
    const place = h("span", null, trayPlace());
    centred(
      h("h1", null, "Connect to your PC"),
      message ? h("p.note.warn", { role: "alert" }, message) : null,
      h("p", null, "On your PC, click the Veltrano icon ", place, " and choose ", h("b", null, "Pair a phone"),
        ". Then scan the QR code with this phone’s camera."),
      h("p.note", null, "Phone and PC must be on the same Wi-Fi / home network. The QR code works for 10 minutes and only once."));
  }

  function unpair() {
    S.token = "";
    S.state = null;
    S.editing = false;
    S.unconfirmed = false;
    store.remove("vt_token");
    store.remove("vt_deck");
    store.remove("vt_shot");
    for (const s of S.sheets.slice()) s.close();
    unpairedScreen("This phone isn’t paired with the PC anymore. Scan a fresh QR code to reconnect.");
  }

  function retryCard(err) {
    S.retrying = true;
    centred(
      h("h1", null, "Can’t reach your PC"),
      h("p.lead", null, failureText(err, UNREACHABLE)),
      h("button.btn.primary.wide", { type: "button", on: { click: () => loadState(true) } }, "Try again"));
  }

  // ---------------------------------------------------------------------
  // State loading and polling

  function applyTheme(name) {
    document.documentElement.setAttribute("data-theme", name || "midnight");
    const bg = getComputedStyle(document.documentElement).getPropertyValue("--bg").trim() || "#0a0c12";
    const meta = document.querySelector('meta[name="theme-color"]');
    if (meta) meta.setAttribute("content", bg);
  }

  function selectedProfile() {
    const ps = (S.state && S.state.profiles) || [];
    return ps.find((p) => p.id === S.profileId) || ps[0] || null;
  }

  let loading = null;
  async function loadState(first) {
    let st;
    try {
      st = await api("GET", "/api/state");
    } catch (err) {
      if (err.status === 401) return;
      if (first) {
        if (S.unconfirmed) {
          // The remembered deck stays unconfirmed: the PC is not there.
          S.state = null;
          S.unconfirmed = false;
        }
        if (!S.state) retryCard(err);
        else toast(failureText(err, UNREACHABLE), "err");
      } else {
        toast(failureText(err, UNREACHABLE), "err");
      }
      return;
    }
    if (!ADMIN && !S.token) return; // unpaired meanwhile
    // A reply that came before the remembered deck reached the screen waits
    // for that frame: the deck the user sees first is not held up by a
    // second drawing of it.
    if (S.unconfirmed && !document.hidden) {
      await nextFrame();
      if (!S.token) return;
    }
    S.state = st;
    S.unconfirmed = false;
    S.retrying = false;
    if (st.os) store.set("vt_os", st.os);
    if (!ADMIN) rememberDeck(st);
    applyTheme(st.theme);
    if (!(st.profiles || []).some((p) => p.id === S.profileId)) S.profileId = st.activeProfile || "";
    if (ADMIN) renderAdmin();
    else renderPhone();
  }

  // The deck a phone showed last, to draw at once when the app opens next,
  // before the PC answers. It belongs to one pairing: the phone's token
  // picks it (by a digest, so that the token is kept in one place only), and
  // each PC's address has a storage of its own.
  function pairingTag(token) {
    let x = 0x811c9dc5;
    for (let i = 0; i < token.length; i++) x = Math.imul(x ^ token.charCodeAt(i), 0x01000193) >>> 0;
    return x.toString(16);
  }
  function rememberDeck(st) {
    store.set("vt_deck", { pairing: pairingTag(S.token), rev: st.rev, state: st });
  }
  function showRememberedDeck() {
    const kept = store.get("vt_deck", null);
    if (!kept || typeof kept !== "object" || kept.pairing !== pairingTag(S.token)) return false;
    const st = kept.state;
    if (!st || typeof st !== "object" || !Array.isArray(st.profiles) || st.rev !== kept.rev) return false;
    S.state = st;
    S.unconfirmed = true;
    applyTheme(st.theme);
    if (!st.profiles.some((p) => p.id === S.profileId)) S.profileId = st.activeProfile || "";
    renderPhone();
    return true;
  }

  async function checkRev() {
    if (S.unconfirmed) return; // the first load is on its way
    try {
      const r = await api("GET", "/api/rev");
      if (S.state && !S.unconfirmed && r.rev !== S.state.rev) await loadState(false);
    } catch (_) { /* the online indicator tells */ }
  }

  const POLL_MS = ADMIN ? 8000 : 5000;
  const busy = () => S.editing || S.sheets.length > 0 || S.dragging;

  function pollTick() {
    // While the PC is away the quicker asking below stands in for the poll.
    if (document.hidden || busy() || !S.online || S.unconfirmed) return;
    if (!S.state) {
      // A first load that the PC refused: the retry card keeps trying quietly.
      if (S.retrying && !ADMIN && !loading) {
        loading = api("GET", "/api/rev").then(() => loadState(true), () => {}).finally(() => { loading = null; });
      }
      return;
    }
    checkRev();
  }

  // ---------------------------------------------------------------------
  // Coming back after the PC was away
  //
  // While the PC can't be reached the page asks again every half second, so
  // that it is back within a second of the PC; after a minute it asks less
  // and less often, down to the poll's pace, sparing a phone whose PC is off
  // for the night. A hidden page asks nothing. The browser's word that the
  // network is back, or that the page is looked at again, asks at once and
  // starts the quick asking anew.

  const QUICK_MS = 500;
  const QUICK_FOR_MS = 60000;
  // A PC that sleeps answers nothing at all: a question it never answers
  // must not hold up the ones after it, so they overlap and each gives up.
  const ASK_TIMEOUT_MS = 2000;
  const comeback = { active: false, timer: 0, since: 0, wait: QUICK_MS };

  function startComeback() {
    comeback.active = true;
    comeback.since = Date.now();
    comeback.wait = QUICK_MS;
    clearTimeout(comeback.timer);
    comeback.timer = setTimeout(askAgain, QUICK_MS);
  }

  function endComeback() {
    clearTimeout(comeback.timer);
    comeback.timer = 0;
  }

  // Asks now and then again after the current wait.
  function askAgain() {
    clearTimeout(comeback.timer);
    comeback.timer = 0;
    if (S.online || document.hidden || (!ADMIN && !S.token)) return;
    if (Date.now() - comeback.since >= QUICK_FOR_MS) {
      comeback.wait = Math.min(Math.max(comeback.wait * 2, 1000), POLL_MS);
    }
    comeback.timer = setTimeout(askAgain, comeback.wait);
    api("GET", "/api/rev", undefined, { timeout: ASK_TIMEOUT_MS }).then(cameBack, () => { /* still away */ });
  }

  // The first answer after an absence: the first load that failed is made
  // now, and a deck that changed meanwhile is loaded (unless the user is in
  // the middle of something; the poll then does it later).
  function cameBack(reply) {
    if (!comeback.active) return;
    comeback.active = false;
    if (!S.state) {
      if (S.retrying && !loading) loading = loadState(true).finally(() => { loading = null; });
      return;
    }
    if (reply.rev !== S.state.rev && !busy()) loadState(false);
  }

  // Starts the quick asking anew, from now.
  function askAtOnce() {
    comeback.since = Date.now();
    comeback.wait = QUICK_MS;
    askAgain();
  }

  document.addEventListener("visibilitychange", () => {
    if (document.hidden) return;
    if (!S.online) askAtOnce();
    else if (S.state && !S.editing) checkRev();
  });
  window.addEventListener("online", () => {
    if (!S.online) askAtOnce();
    else if (S.state && !busy()) checkRev();
  });

  // ---------------------------------------------------------------------
  // Phone: the app frame and its menu

  function renderPhone() {
    if (!S.frame) {
      const editBtn = h("button.iconbtn#editBtn", { type: "button", "aria-label": "Edit deck", "aria-pressed": "false", on: { click: toggleEdit } }, icon("edit"));
      const menuBtn = h("button.iconbtn#menuBtn", { type: "button", "aria-label": "Menu", on: { click: openMenu } }, icon("more"));
      const pc = h("div.pc#pcName");
      const online = h("div.online#online", { role: "status" }, h("span.dot", { "aria-hidden": "true" }), h("span.word", null, "Connected"));
      const host = h("div.deckhost#deck");
      const frame = h("div.app", null,
        h("header.top", null, icon("logo", "logo"), h("div.who", null, pc, online), editBtn, menuBtn),
        host);
      fill(root, frame);
      S.frame = { pc, editBtn, host };
      paintOnline();
    }
    S.frame.pc.textContent = S.state.pcName || "";
    S.frame.editBtn.classList.toggle("on", S.editing);
    S.frame.editBtn.setAttribute("aria-pressed", String(S.editing));
    S.frame.editBtn.disabled = S.unconfirmed;
    S.frame.host.classList.toggle("unconfirmed", S.unconfirmed);
    S.frame.host.setAttribute("aria-busy", String(S.unconfirmed));
    paintOnline();
    renderDeck(S.frame.host);
    if (!S.unconfirmed && !S.editing && !pictureDue) {
      // Once the deck is on screen: the picture is for the next open.
      pictureDue = true;
      afterPaint(() => {
        pictureDue = false;
        if (!S.unconfirmed && !S.editing && S.frame && !shellUpdated) rememberPicture();
      });
    }
  }

  let pictureDue = false;
  let shellUpdated = false;

  // The deck as it is on screen, for boot.js to show at the next open before
  // this script has run: marked as not yet confirmed, as the remembered
  // deck is, on its first page, without this page's object URLs.
  function rememberPicture() {
    const c = root.cloneNode(true);
    const q = (sel) => c.querySelector(sel);
    const host = q("#deck");
    if (!host) return;
    host.classList.add("unconfirmed");
    host.setAttribute("aria-busy", "true");
    if (q("#editBtn")) q("#editBtn").disabled = true;
    const online = q("#online");
    if (online) {
      online.classList.remove("off");
      online.classList.add("waiting");
      online.querySelector(".word").textContent = "Connecting…";
    }
    c.querySelectorAll(".pagechip").forEach((chip, i) => {
      if (i === 0) chip.setAttribute("aria-current", "page");
      else chip.removeAttribute("aria-current");
    });
    c.querySelectorAll("#dots .dot").forEach((dot, i) => dot.classList.toggle("on", i === 0));
    c.querySelectorAll("img[src^='blob:']").forEach((img) => img.removeAttribute("src"));
    c.querySelectorAll("input").forEach((el) => el.removeAttribute("value"));
    store.set("vt_shot", { pairing: pairingTag(S.token), theme: S.state.theme || "midnight", html: c.innerHTML });
  }

  function toggleEdit() {
    if (!S.state || S.unconfirmed) return;
    if (!S.state.canEdit) {
      toast("Editing from phones is off — change it in Veltrano on the PC", "err");
      return;
    }
    S.editing = !S.editing;
    buzz("tap");
    if (ADMIN) renderAdmin();
    else renderPhone();
  }

  function voiceSubtitle() {
    if (!window.isSecureContext) return "Needs the secure https link";
    if (voiceMode() === "pc") return canRecord() ? "On this PC (private) — tap the mic button" : "This browser can’t record — use keyboard dictation";
    return "The browser’s recognizer — tap the mic button";
  }

  // The choice of recognizer; the browser's only where it has one.
  function voiceChoice(onChange) {
    const sel = h("select.input.voicepick", { "aria-label": "Recognize speech" },
      h("option", { value: "pc" }, voiceModeName("pc")));
    if (speechClass()) sel.append(h("option", { value: "browser" }, voiceModeName("browser")));
    sel.value = voiceMode();
    sel.addEventListener("change", () => {
      store.set("vt_voice", sel.value);
      buzz("tap");
      onChange();
    });
    return sel;
  }

  function openMenu() {
    const st = S.state || {};
    const vib = h("input.switch", { type: "checkbox", "aria-label": "Vibrate on tap", checked: S.haptics });
    vib.addEventListener("change", () => {
      S.haptics = vib.checked;
      store.set("vt_haptics", S.haptics);
      buzz("tap");
    });
    let sheet;
    const help = h("button.btn", { type: "button", on: { click: () => { sheet.close(); voiceHelp(); } } }, "Help");
    const voiceSub = h("div.s", null, voiceSubtitle());
    const unpairBtn = h("button.btn.danger", {
      type: "button",
      on: {
        click: async () => {
          if (!(await confirmDialog("Unpair this phone? You’ll need to scan the QR code again.", "Unpair"))) return;
          try { await api("POST", "/api/device/forget"); } catch (_) { /* already gone */ }
          sheet.close();
          unpair();
        },
      },
    }, "Unpair this phone");
    const reload = h("button.btn", { type: "button", on: { click: () => location.reload() } }, "Reload");
    sheet = openSheet("Veltrano", [
      h("div.row", null, h("div.txt", null, h("div.t", null, "Vibrate on tap"), h("div.s", null, "Haptic feedback (Android)")), vib),
      h("div.row", null, h("div.txt", null, h("div.t", null, "Voice"), voiceSub), help),
      h("div.row.pick", null, h("div.txt", null, h("div.t", null, "Recognize speech"),
        h("div.s", null, "On this PC keeps your voice at home")), voiceChoice(() => { voiceSub.textContent = voiceSubtitle(); })),
      h("div.row", null, h("div.txt", null, h("div.t", null, "Add to home screen"),
        h("div.s", null, "iPhone: Share → Add to Home Screen. Android: ⋮ → Add to Home screen / Install app."))),
      h("h3", null, "Voice & typed commands"),
      h("p.note", null, "“open Spotify” · “volume 30” · “mute” · “next song” · “pause” · “type hello” · “press enter” · “search for pizza near me” · “lofi on YouTube” · “go to page Games” · “lock the PC” · “play Rocket League” · “surprise me” · “resume last game”"),
      h("h3", null, "This phone"),
      h("p.note", null, "Paired as ", h("b", null, st.deviceName || "Phone"), " with " + (st.pcName || "your PC") + " · Veltrano " + (st.version || "")),
      h("div.actions", null, unpairBtn, reload),
    ]);
  }

  // ---------------------------------------------------------------------
  // The deck view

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

  function renderDeck(host) {
    const d = deckParts(host);
    const prof = selectedProfile();
    const pages = (prof && prof.pages) || [];
    S.pageIndex = Math.max(0, Math.min(S.pageIndex, pages.length - 1));
    host.classList.toggle("editing", S.editing);

    fill(d.tabs,
      prof ? h("button.chip.profile", { type: "button", "aria-haspopup": "dialog", on: { click: () => openProfiles() } }, "👤 " + prof.name + " ▾") : null,
      pages.map((pg, i) => h("button.chip.pagechip", {
        type: "button", "data-index": String(i),
        on: { click: () => { buzz("tap"); scrollToPage(i, true); } },
      }, pg.name)),
      S.editing && pages.length ? h("button.chip.edit", { type: "button", on: { click: pageSettings } }, "⚙︎ Page") : null,
      S.editing ? h("button.chip.edit", { type: "button", on: { click: addPage } }, "+ Page") : null);

    fill(d.strip, ...pages.map((pg, i) => pageSection(pg, i)));
    fill(d.dots, ...(pages.length > 1 ? pages.map(() => h("span.dot")) : []));
    d.media.hidden = !(S.state.mediaStrip && !S.editing);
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
      grid.append(h("button.tile.add", { type: "button", "aria-label": "Add a button", on: { click: () => editButton(index, -1) } },
        h("span.ic", { "aria-hidden": "true" }, icon("plus"))));
    }
    return h("section.page", { "data-page-id": pg.id, "data-index": String(index), "aria-label": pg.name }, grid);
  }

  function tileIcon(b) {
    const ic = b.icon || "";
    if (ic.startsWith("lib:")) return iconImg(ic.slice(4), "🚀");
    return ic || "▫️";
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

  // Colours come from the PC's configuration; only plain colour values may
  // reach the style attribute.
  function safeColor(c) {
    return /^#[0-9a-f]{3,8}$/i.test(c) || /^[a-z]+$/i.test(c) ? c : "var(--accent)";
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

  function goToPageId(id) {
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
      editButton(pageIndex, index);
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

  function renderAny() {
    if (ADMIN) renderAdmin();
    else renderPhone();
  }

  // ---------------------------------------------------------------------
  // Running things: perform and its outcome

  async function perform(call, tile) {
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

  function runDone(r, tile) {
    if (r.pageId) {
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

  function runFailed(err) {
    buzz("err");
    if (err.status === 423) toast("Veltrano is paused on the PC", "err");
    else if (err.status === 401) return;
    else toast(err.error || err.message || "Something went wrong", "err");
  }

  function runCommand(text, fromMedia) {
    const prof = selectedProfile();
    const profileId = prof ? prof.id : "";
    if (!fromMedia) buzz("tap");
    return perform((confirm) => api("POST", "/api/command", { text, profileId, confirm }));
  }

  // ---------------------------------------------------------------------
  // The command bar: live suggestions, submit, microphone

  function commandBar() {
    const box = h("div.suggest#suggest", { hidden: true, role: "listbox", "aria-label": "Suggestions" });
    const input = h("input#cmd", {
      type: "text", enterkeyhint: "go", autocomplete: "off", autocapitalize: "off", spellcheck: "false",
      placeholder: "Say or type: “open spotify”, “volume 30”…", "aria-label": "Command",
    });
    const mic = h("button.mic#mic", { type: "button", "aria-label": "Voice command", on: { click: startVoice } }, icon("mic"));
    const form = h("form.cmdrow", { role: "search" }, h("div.cmdfield", null, icon("search"), input), mic);
    const el = h("div.cmdbar", null, box, form);
    const bar = { el, box, input, mic, seq: 0, timer: 0, lastRun: 0 };

    input.addEventListener("input", () => {
      clearTimeout(bar.timer);
      bar.seq++;
      const q = input.value.trim();
      if (!q) {
        hideSuggestions(bar);
        return;
      }
      const mine = bar.seq;
      bar.timer = setTimeout(async () => {
        const prof = selectedProfile();
        try {
          const r = await api("GET", "/api/search?q=" + encodeURIComponent(q) + "&profileId=" + encodeURIComponent(prof ? prof.id : ""));
          if (mine !== bar.seq) return;
          showSuggestions(Array.isArray(r.results) ? r.results : [], "", bar);
        } catch (_) { /* keep what is shown */ }
      }, 140);
    });
    // Leaving the bar hides the suggestions; the arrow keys move the focus
    // from the input into them, which is not leaving.
    const left = () => setTimeout(() => {
      if (document.activeElement !== input && !box.contains(document.activeElement)) hideSuggestions(bar);
    }, 200);
    input.addEventListener("blur", left);
    box.addEventListener("focusout", left);
    input.addEventListener("keydown", (e) => {
      if (e.key === "ArrowDown" && !box.hidden) {
        const first = box.querySelector(".sug");
        if (first) { e.preventDefault(); first.focus(); }
      }
    });
    box.addEventListener("keydown", (e) => {
      const items = Array.from(box.querySelectorAll(".sug"));
      const i = items.indexOf(document.activeElement);
      if (e.key === "ArrowDown" && i >= 0 && i < items.length - 1) { e.preventDefault(); items[i + 1].focus(); }
      if (e.key === "ArrowUp" && i >= 0) { e.preventDefault(); (i === 0 ? input : items[i - 1]).focus(); }
      if (e.key === "Escape") { hideSuggestions(bar); input.focus(); }
    });
    form.addEventListener("submit", (e) => {
      e.preventDefault();
      const text = input.value.trim();
      if (!text) return;
      clearTimeout(bar.timer);
      bar.seq++;
      input.value = "";
      hideSuggestions(bar);
      input.blur();
      runCommand(text);
    });
    S.bar = bar;
    return bar;
  }

  function hideSuggestions(bar) {
    bar = bar || S.bar;
    if (!bar) return;
    bar.box.hidden = true;
    bar.box.replaceChildren();
  }

  function suggestionIcon(e) {
    const fallback = e.kind === "game" ? "🎮" : e.kind === "button" ? "🔘" : "🚀";
    if (e.hasIcon) return iconImg(String(e.id || "").replace(/^lib:/, ""), e.kind === "game" ? "🎮" : "🚀");
    if (e.icon && !String(e.icon).startsWith("lib:")) return e.icon;
    return fallback;
  }

  function kindWord(e) {
    if (e.kind === "button") return "Button";
    if (e.kind === "game") return e.platform || "Game";
    return "App";
  }

  function showSuggestions(list, title, bar) {
    bar = bar || S.bar;
    if (!bar) return;
    if (!list || !list.length) {
      hideSuggestions(bar);
      return;
    }
    const rows = list.slice(0, 7).map((e) => {
      const b = h("button.sug", { type: "button", role: "option" },
        h("span.sug-ic", { "aria-hidden": "true" }, suggestionIcon(e)),
        h("span.sug-name", null, e.name || ""),
        h("span.sug-kind", null, kindWord(e)));
      const choose = (ev) => {
        if (ev.type === "pointerdown" && ev.button !== 0) return;
        ev.preventDefault();
        chooseSuggestion(bar, e);
      };
      b.addEventListener("pointerdown", choose);
      b.addEventListener("click", choose);
      return b;
    });
    fill(bar.box, title ? h("div.sug-title", null, title) : null, ...rows);
    bar.box.hidden = false;
    hydrateIcons(bar.box);
  }

  function chooseSuggestion(bar, e) {
    const now = Date.now();
    if (now - bar.lastRun < 400) return;
    bar.lastRun = now;
    hideSuggestions(bar);
    bar.seq++;
    clearTimeout(bar.timer);
    bar.input.value = "";
    buzz("tap");
    const id = String(e.id || "");
    if (id.startsWith("btn:")) {
      const btnId = id.slice(4);
      perform((confirm) => api("POST", "/api/run", { buttonId: btnId, confirm }), findTile(btnId));
    } else {
      perform((confirm) => api("POST", "/api/library/run", { id, confirm }));
    }
  }

  function findTile(id) {
    const d = deckOf();
    return d ? d.strip.querySelector('.tile[data-id="' + CSS.escape(id) + '"]') : null;
  }

  // ---------------------------------------------------------------------
  // Voice

  function speechClass() {
    return window.SpeechRecognition || window.webkitSpeechRecognition || null;
  }

  // Where speech is recognised: "pc" (the audio goes only to Veltrano on the
  // PC) or "browser" (the browser's own recognizer, which may send it to its
  // maker's servers). Private wherever the browser has none.
  function voiceMode() {
    const saved = store.get("vt_voice", "");
    if (saved === "pc" || !speechClass()) return "pc";
    if (saved === "browser") return "browser";
    return "browser";
  }

  function voiceModeName(mode) {
    return mode === "pc" ? "On this PC (private)" : "The browser’s recognizer";
  }

  function canRecord() {
    return !!(window.isSecureContext && navigator.mediaDevices && navigator.mediaDevices.getUserMedia &&
      (window.AudioContext || window.webkitAudioContext));
  }

  function startVoice() {
    buzz("tap");
    if (voiceMode() === "pc") {
      if (!canRecord()) {
        voiceHelp();
        return;
      }
      startPCVoice();
      return;
    }
    const Rec = speechClass();
    if (!Rec || !window.isSecureContext) {
      voiceHelp();
      return;
    }
    const mic = S.bar && S.bar.mic;
    let cancelled = false;
    let finalText = "";
    const heard = h("p.heard#heard", { "aria-live": "polite" });
    let rec;
    const cancelBtn = h("button.btn", {
      type: "button",
      on: { click: () => { cancelled = true; try { rec.abort(); } catch (_) { /* gone */ } finish(); } },
    }, "Cancel");
    const overlay = h("div.voice#voiceOverlay", { role: "dialog", "aria-modal": "true", "aria-label": "Listening" },
      h("div", null,
        h("div.orb", { "aria-hidden": "true" }),
        h("p.listen", null, "Listening…"),
        h("p.hint", null, "Try “open Spotify”, “volume 30”, “next song”, “launch Rocket League”"),
        h("p.hint.which", null, "Recognized by the browser’s recognizer"),
        heard,
        cancelBtn));
    let finished = false;
    function finish() {
      if (finished) return;
      finished = true;
      overlay.remove();
      if (mic) mic.classList.remove("pulse");
    }
    try {
      rec = new Rec();
      rec.lang = navigator.language || "en-US";
      rec.interimResults = true;
      rec.maxAlternatives = 1;
      rec.continuous = false;
      rec.onresult = (ev) => {
        let all = "";
        let upToFinal = "";
        const results = ev.results || [];
        for (let i = 0; i < results.length; i++) {
          const res = results[i];
          all += (res[0] && res[0].transcript) || "";
          if (res.isFinal) upToFinal = all;
        }
        finalText = upToFinal;
        heard.textContent = all.trim() ? "“" + all.trim() + "”" : "";
      };
      rec.onerror = (ev) => {
        const code = ev && ev.error;
        // Cancel aborts the recognizer itself: that says nothing.
        if (cancelled) return;
        if (code === "not-allowed" || code === "service-not-allowed") cancelled = true;
        toast(browserVoiceError(code), "err");
      };
      rec.onend = () => {
        finish();
        const text = finalText.trim();
        if (!cancelled && text) runCommand(text);
      };
      document.body.append(overlay);
      if (mic) mic.classList.add("pulse");
      cancelBtn.focus();
      rec.start();
    } catch (_) {
      finish();
      voiceHelp();
    }
  }

  // What an error of the browser's recognizer means to its user, and where
  // this phone can record for the PC, the way round it.
  function browserVoiceError(code) {
    const pc = canRecord() ? " — or choose “On this PC” under Recognize speech in the menu" : "";
    switch (code) {
      case "not-allowed":
      case "service-not-allowed": return "Microphone access was blocked — allow it in your browser settings";
      case "no-speech": return "Didn’t hear anything";
      case "network": return "Voice recognition needs an internet connection on the phone" + pc;
      case "audio-capture": return "The microphone could not be read — is another app using it?";
      case "aborted": return "Listening was stopped before anything was heard" + pc;
      case "language-not-supported": return "The browser’s recognizer doesn’t know this phone’s language" + pc;
      case "bad-grammar": return "The browser’s recognizer could not start" + pc;
      default: return "The browser’s recognizer stopped" + (code ? " (" + code + ")" : "") + pc;
    }
  }

  // Voice recognised on the PC: the page records, finds the end of speech
  // itself, and sends 16 kHz mono audio over the paired connection. The PC
  // runs what it heard as a typed command and says what that was.
  const VOICE = {
    rate: 16000,
    frameMs: 20,
    preRollMs: 300, // kept from before the voice starts, for its first sound
    speechMs: 120, // this much loud sound starts speech
    hangMs: 450, // this much quiet after speech ends it
    tailMs: 150, // quiet kept after the words
    waitMs: 6000, // nothing said by then: give up
    maxMs: 8000, // the PC takes at most 10 seconds
    lateMs: 1500, // the samples this far behind the clock: the microphone is not being read
  };

  async function startPCVoice() {
    const mic = S.bar && S.bar.mic;
    let cancelled = false;
    let finished = false;
    let stream = null;
    let ctx = null;
    const listen = h("p.listen", null, "Listening…");
    const heard = h("p.heard#heard", { "aria-live": "polite" });
    const cancelBtn = h("button.btn", { type: "button", on: { click: () => { cancelled = true; finish(); } } }, "Cancel");
    const overlay = h("div.voice#voiceOverlay", { role: "dialog", "aria-modal": "true", "aria-label": "Listening" },
      h("div", null,
        h("div.orb", { "aria-hidden": "true" }),
        listen,
        h("p.hint", null, "Try “open Spotify”, “volume 30”, “next song”, “launch Rocket League”"),
        h("p.hint.which", null, "Recognized on this PC (private)"),
        heard,
        cancelBtn));
    function stopRecording() {
      if (stream) for (const t of stream.getTracks()) t.stop();
      stream = null;
      if (ctx) ctx.close().catch(() => {});
      ctx = null;
    }
    function finish() {
      if (finished) return;
      finished = true;
      stopRecording();
      overlay.remove();
      if (mic) mic.classList.remove("pulse");
    }
    document.body.append(overlay);
    if (mic) mic.classList.add("pulse");
    cancelBtn.focus();

    // Made while the tap still counts as the user's: phone browsers start
    // audio only then.
    try {
      const AC = window.AudioContext || window.webkitAudioContext;
      ctx = new AC();
      ctx.resume().catch(() => {});
    } catch (_) {
      finish();
      toast("The microphone could not be read", "err");
      return;
    }
    try {
      stream = await navigator.mediaDevices.getUserMedia({
        audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
      });
    } catch (err) {
      finish();
      if (err && (err.name === "NotAllowedError" || err.name === "SecurityError")) {
        toast("Microphone access was blocked — allow it in your browser settings", "err");
      } else {
        toast("No microphone found on this phone", "err");
      }
      return;
    }
    if (finished) return stopRecording();

    let samples;
    try {
      samples = await recordSentence(stream, ctx, () => finished);
    } catch (_) {
      finish();
      toast("The microphone could not be read", "err");
      return;
    }
    if (finished) return;
    if (!samples) {
      finish();
      if (!cancelled) toast("Didn’t hear anything", "err");
      return;
    }
    listen.textContent = "Working…";
    const rate = ctx ? ctx.sampleRate : VOICE.rate;
    stopRecording();
    const wav = wavOf(await to16k(samples, rate));
    if (finished) return;
    finish();
    sendVoice(wav);
  }

  // Records until the end of speech: a frame's loudness against the room's
  // own level, speech after a little loud sound, its end after a pause.
  // Resolves with the samples (Float32Array at the context's rate), or null
  // when nothing was said.
  function recordSentence(stream, ctx, gone) {
    return new Promise((resolve, reject) => {
      const rate = ctx.sampleRate;
      const frameLen = Math.round(rate * VOICE.frameMs / 1000);
      const chunks = [];
      let total = 0;
      let frame = 0;
      let acc = 0;
      let accN = 0;
      let floor = -1;
      let loudMs = 0;
      let quietMs = 0;
      let speechAt = -1; // sample index where speech began
      let endAt = -1;
      let done = false;
      // The limits above count samples; a context that never runs (no
      // audio device, suspended on a phone) brings none, so the clock
      // limits the wait and the sentence too.
      const began = Date.now();
      let spokeAt = 0;
      const finishWith = (v, failed) => {
        if (done) return;
        done = true;
        clearInterval(clock);
        if (failed) reject(failed);
        else resolve(v);
      };
      const clock = setInterval(() => {
        if (gone()) return finishWith(null);
        const now = Date.now();
        if (spokeAt ? now - spokeAt > VOICE.maxMs + VOICE.lateMs : now - began > VOICE.waitMs + VOICE.lateMs)
          finishWith(null, new Error("no samples from the microphone"));
      }, 250);
      const onFrame = (buf) => {
        if (done) return;
        if (gone()) return finishWith(null);
        chunks.push(new Float32Array(buf));
        for (let i = 0; i < buf.length; i++) {
          acc += buf[i] * buf[i];
          if (++accN < frameLen) continue;
          const rms = Math.sqrt(acc / accN);
          acc = 0;
          accN = 0;
          frame++;
          const at = total + i;
          // The room's level: the quiet frames' own, dropping at once to a
          // quieter one. Speech never raises it.
          if (floor < 0) floor = rms;
          const loud = rms > Math.max(floor * 3, 0.01);
          if (rms < floor) floor = rms;
          else if (!loud) floor = floor * 0.95 + rms * 0.05;
          if (speechAt < 0) {
            loudMs = loud ? loudMs + VOICE.frameMs : 0;
            if (loudMs >= VOICE.speechMs) {
              speechAt = Math.max(0, at - Math.round(rate * (loudMs + VOICE.preRollMs) / 1000));
              spokeAt = Date.now();
            }
            if (frame * VOICE.frameMs >= VOICE.waitMs) return finishWith(null);
          } else {
            quietMs = loud ? 0 : quietMs + VOICE.frameMs;
            if (quietMs >= VOICE.hangMs || (at - speechAt) / rate * 1000 >= VOICE.maxMs) {
              endAt = at - Math.round(rate * (quietMs - VOICE.tailMs) / 1000);
              break;
            }
          }
        }
        total += buf.length;
        if (endAt < 0) return;
        const all = new Float32Array(total);
        let off = 0;
        for (const c of chunks) { all.set(c, off); off += c.length; }
        finishWith(all.subarray(speechAt, Math.max(speechAt + 1, Math.min(endAt, total))));
      };
      const source = ctx.createMediaStreamSource(stream);
      const viaScript = () => {
        // Browsers without AudioWorklet.
        const node = ctx.createScriptProcessor(2048, 1, 1);
        node.onaudioprocess = (e) => onFrame(e.inputBuffer.getChannelData(0));
        source.connect(node);
        node.connect(ctx.destination);
      };
      const start = ctx.audioWorklet
        ? ctx.audioWorklet.addModule("/mic-worklet.js").then(() => {
          const node = new AudioWorkletNode(ctx, "vt-mic");
          node.port.onmessage = (e) => onFrame(e.data);
          const mute = ctx.createGain();
          mute.gain.value = 0;
          source.connect(node);
          node.connect(mute);
          mute.connect(ctx.destination);
        }, viaScript)
        : Promise.resolve(viaScript());
      start.then(() => ctx.resume()).catch((err) => finishWith(null, err));
    });
  }

  // Samples brought to 16 kHz by the browser's own resampler, with a plain
  // averaging one where that is missing.
  async function to16k(samples, rate) {
    if (rate === VOICE.rate) return samples;
    const OAC = window.OfflineAudioContext || window.webkitOfflineAudioContext;
    const len = Math.max(1, Math.ceil(samples.length * VOICE.rate / rate));
    if (OAC) {
      try {
        const off = new OAC(1, len, VOICE.rate);
        const buf = off.createBuffer(1, samples.length, rate);
        buf.copyToChannel ? buf.copyToChannel(samples, 0) : buf.getChannelData(0).set(samples);
        const src = off.createBufferSource();
        src.buffer = buf;
        src.connect(off.destination);
        src.start();
        const out = await off.startRendering();
        return out.getChannelData(0);
      } catch (_) { /* fall through */ }
    }
    const out = new Float32Array(len);
    const step = rate / VOICE.rate;
    for (let i = 0; i < len; i++) {
      const a = Math.floor(i * step);
      const b = Math.min(samples.length, Math.max(a + 1, Math.floor((i + 1) * step)));
      let sum = 0;
      for (let k = a; k < b; k++) sum += samples[k];
      out[i] = b > a ? sum / (b - a) : 0;
    }
    return out;
  }

  // A WAV file of 16-bit mono samples at 16 kHz.
  function wavOf(samples) {
    const buf = new ArrayBuffer(44 + samples.length * 2);
    const v = new DataView(buf);
    const text = (at, t) => { for (let i = 0; i < t.length; i++) v.setUint8(at + i, t.charCodeAt(i)); };
    text(0, "RIFF");
    v.setUint32(4, 36 + samples.length * 2, true);
    text(8, "WAVEfmt ");
    v.setUint32(16, 16, true);
    v.setUint16(20, 1, true);
    v.setUint16(22, 1, true);
    v.setUint32(24, VOICE.rate, true);
    v.setUint32(28, VOICE.rate * 2, true);
    v.setUint16(32, 2, true);
    v.setUint16(34, 16, true);
    text(36, "data");
    v.setUint32(40, samples.length * 2, true);
    for (let i = 0; i < samples.length; i++) {
      const x = Math.max(-1, Math.min(1, samples[i]));
      v.setInt16(44 + i * 2, x < 0 ? x * 0x8000 : x * 0x7fff, true);
    }
    return buf;
  }

  async function voiceAPI(wav, profileId) {
    const headers = authHeaders();
    headers["Content-Type"] = "audio/wav";
    let res;
    try {
      res = await fetch("/api/voice?profileId=" + encodeURIComponent(profileId), {
        method: "POST", headers, body: wav, cache: "no-store", credentials: "omit",
      });
    } catch (_) {
      setOnline(false);
      throw apiError(0, UNREACHABLE, {});
    }
    setOnline(true);
    let data = {};
    try { data = await res.json(); } catch (_) { data = {}; }
    if (data === null || typeof data !== "object" || Array.isArray(data)) data = {};
    if (res.status === 401 && !ADMIN) unpair();
    if (res.status === 401 && ADMIN) showOpenFromTray();
    if (res.status < 200 || res.status > 299) throw apiError(res.status, data.error || data.message || "HTTP " + res.status, data);
    return data;
  }

  // Sends the sentence. What the PC was sure of runs there; otherwise it
  // asks which sentence was meant, and the one tapped goes back as a typed
  // command with confirm, so that the PC resolves those words again.
  async function sendVoice(wav) {
    const prof = selectedProfile();
    const profileId = prof ? prof.id : "";
    // The toast of a run says what the PC heard.
    const say = (r) => {
      if (r && r.heard && (r.ok === true || r.pageId)) r.message = (r.message || "Done") + " · “" + r.heard + "”";
      return r;
    };
    let reply;
    try {
      reply = await voiceAPI(wav, profileId);
    } catch (err) {
      const r = err.reply || {};
      // A newer recording from this phone took its place: that one answers.
      if (r.replaced) return;
      const choices = Array.isArray(r.choices) && r.choices.length ? r.choices : r.heard ? [r.heard] : [];
      if (!err.needsConfirm || !choices.length) return runFailed(err);
      const text = await choiceDialog(r.message || "Did you mean…?", choices);
      if (!text) return;
      try {
        reply = await api("POST", "/api/command", { text, profileId, confirm: true });
      } catch (err2) {
        return runFailed(err2);
      }
    }
    if (reply.ok !== true && !reply.pageId && reply.hint) {
      reply.error = (reply.error || "Didn’t catch that") + " — try “" + reply.hint + "”";
    }
    runDone(say(reply));
  }

  // The question of a spoken command: one button per sentence it may have
  // been, the likeliest first, and Cancel. Resolves with the sentence
  // tapped, or null.
  function choiceDialog(question, choices) {
    return new Promise((resolve) => {
      let answer = null;
      const pick = (text, i) => h(i === 0 ? "button.btn.primary" : "button.btn", {
        type: "button",
        on: { click: () => { answer = text; buzz("tap"); sheet.close(); } },
      }, "“" + text + "”");
      const buttons = choices.map(pick);
      const cancel = h("button.btn", { type: "button", on: { click: () => sheet.close() } }, "Cancel");
      const sheet = openSheet(question, h("div.actions.choices", null, buttons, cancel), () => resolve(answer));
      buttons[0].focus();
    });
  }


  function voiceHelp() {
    const kids = [];
    if (!window.isSecureContext) {
      const port = (S.state && S.state.httpsPort) || 8765;
      const link = "https://" + location.hostname + ":" + port + "/";
      kids.push(h("p.note.warn", null, "Phone browsers only allow the microphone on a secure (https) page. You opened Veltrano over plain http."));
      kids.push(h("p", null, "Open the secure link instead: ", h("a", { href: link }, link),
        ". The first visit warns about the certificate — that’s Veltrano’s own local certificate. Accept it via Advanced → Proceed, or install it once (see the Help page in Veltrano on the PC)."));
    } else if (!speechClass()) {
      kids.push(h("p", null, "This browser doesn’t offer speech recognition. Chrome on Android and Safari on iPhone (iOS 14.5+) do."));
    }
    if (window.isSecureContext) {
      kids.push(h("p", null, voiceMode() === "pc"
        ? "In use: On this PC (private). Your voice goes only to Veltrano on your PC, which recognizes it offline. Say “play” or “open” before a name from your library. From a very big library it listens for 750 names, your favorites and the last game first; type any other. Before it starts a program, a game or a script, presses keys or types, and whenever it is unsure, it asks what you meant."
        : "In use: the browser’s recognizer, which may send your voice to its maker’s servers. Choose “On this PC (private)” under Voice in the menu to keep it at home."));
    }
    kids.push(h("p.note", null, h("b", null, "Works everywhere:"), " tap the text box and use the 🎤 key on your phone’s keyboard to dictate — then press Go."));
    let sheet;
    const got = h("button.btn.primary.wide", {
      type: "button",
      on: { click: () => { sheet.close(); if (S.bar) S.bar.input.focus(); } },
    }, "Got it");
    kids.push(got);
    sheet = openSheet("🎙️ Voice commands", kids);
  }

  // ---------------------------------------------------------------------
  // Dragging tiles to reorder them (edit mode)

  // Blocks page scrolling on touch while a tile is dragged.
  document.addEventListener("touchmove", (e) => { if (S.dragging) e.preventDefault(); }, { passive: false });

  function bindDrag(t, pg) {
    t.addEventListener("pointerdown", (down) => {
      if (!S.editing || !down.isPrimary || down.button !== 0) return;
      const grid = t.parentElement;
      const startX = down.clientX;
      const startY = down.clientY;
      const before = Array.from(grid.querySelectorAll(".tile[data-id]"), (x) => x.dataset.id);
      let floatEl = null;
      let offX = 0;
      let offY = 0;
      let lastX = startX;
      let lastY = startY;
      const timer = setTimeout(begin, down.pointerType === "mouse" ? 180 : 320);

      function begin() {
        S.dragging = true;
        buzz("long");
        const r = t.getBoundingClientRect();
        offX = startX - r.left;
        offY = startY - r.top;
        floatEl = t.cloneNode(true);
        floatEl.classList.add("float");
        floatEl.removeAttribute("id");
        floatEl.setAttribute("aria-hidden", "true");
        floatEl.style.width = r.width + "px";
        floatEl.style.height = r.height + "px";
        document.body.append(floatEl);
        place(lastX, lastY);
        t.classList.add("dim");
        try { t.setPointerCapture(down.pointerId); } catch (_) { /* released */ }
      }
      function place(x, y) {
        floatEl.style.left = x - offX + "px";
        floatEl.style.top = y - offY + "px";
      }
      function move(ev) {
        if (ev.pointerId !== down.pointerId) return;
        lastX = ev.clientX;
        lastY = ev.clientY;
        if (!floatEl) {
          if (Math.hypot(lastX - startX, lastY - startY) > 10) stop(false);
          return;
        }
        ev.preventDefault();
        place(lastX, lastY);
        const under = document.elementFromPoint(lastX, lastY);
        const other = under && under.closest(".tile[data-id]");
        if (!other || other === t || other.parentElement !== grid) return;
        const tiles = Array.from(grid.children);
        const forward = tiles.indexOf(other) > tiles.indexOf(t);
        grid.insertBefore(t, forward ? other.nextSibling : other);
        buzz("tap");
      }
      function stop(dropped) {
        clearTimeout(timer);
        window.removeEventListener("pointermove", move);
        window.removeEventListener("pointerup", up);
        window.removeEventListener("pointercancel", up);
        if (!floatEl) return;
        floatEl.remove();
        t.classList.remove("dim");
        S.dragging = false;
        S.dragEndedAt = Date.now();
        t.dataset.dragged = "1";
        setTimeout(() => { delete t.dataset.dragged; }, 50);
        if (!dropped) return;
        const after = Array.from(grid.querySelectorAll(".tile[data-id]"), (x) => x.dataset.id);
        if (after.join(",") === before.join(",")) return;
        const profiles = clone(S.state.profiles);
        const prof = profiles.find((p) => p.id === (selectedProfile() || {}).id);
        const page = prof && (prof.pages || []).find((p) => p.id === pg.id);
        if (!page) return;
        const byId = new Map((page.buttons || []).map((b) => [b.id, b]));
        page.buttons = after.map((id) => byId.get(id)).filter(Boolean);
        saveLayout(profiles, "Order saved");
      }
      function up(ev) {
        if (ev.pointerId !== down.pointerId) return;
        stop(true);
      }
      window.addEventListener("pointermove", move, { passive: false });
      window.addEventListener("pointerup", up);
      window.addEventListener("pointercancel", up);
    });
    t.addEventListener("contextmenu", (e) => { if (S.editing) e.preventDefault(); });
  }

  // Saves all profiles, guarded by the revision the deck was drawn from.
  async function saveLayout(profiles, okText) {
    const st = S.state;
    try {
      const r = await api("PUT", "/api/layout", { baseRev: st.rev, activeProfile: st.activeProfile, profiles });
      if (S.state) S.state.rev = r.rev;
      buzz("ok");
      toast(okText || "Saved", "ok");
      await loadState(false);
      return true;
    } catch (err) {
      if (err.status === 409) {
        toast(failureText(err, "Something went wrong"), "err");
        await loadState(false);
        return false;
      }
      runFailed(err);
      return false;
    }
  }

  // ---------------------------------------------------------------------
  // The editor: edit mode, pages, profiles, the button sheet and the
  // library picker. Every change is made on a copy of all profiles and sent
  // whole, guarded by the revision the deck was drawn from.

  const COLORS = ["#7c5cff", "#3d8bfd", "#22d3c5", "#2fd27a", "#b4e33d", "#ffd23f",
    "#ffb020", "#ff7a3d", "#ff5470", "#e50914", "#ff4fd8", "#9aa4bd"];

  // Every kind of action the editor sets up, in the order of its "Does
  // what?" chips: one row per kind of the PC's own table
  // (internal/actions/kind.cpp, which a server test compares with this one),
  // and "app", the choice of a library item, which becomes the item's action.
  // chip: its label (kinds without one only come as macro steps or through
  // "app"); scripts: a phone sets it up only when the PC allows scripts
  // there, since it can run anything; fresh: what a new one holds; fields:
  // its part of the button sheet; step: its name as a macro step, with
  // stepFresh when a new step starts otherwise than a new button, stepMax
  // for a number, stepHint for a text and stepFixed for a value not edited
  // in the row.
  const ACTION_TYPES = [
    { type: "app", chip: "App / game", emoji: "🚀", fresh: () => ({ type: "none" }), fields: appFields,
      step: "Open app", stepFixed: (s) => lastSegment(s.target) },
    { type: "url", chip: "Website", emoji: "🌐", fresh: () => ({ type: "url", target: "" }), fields: urlFields,
      step: "Open URL", stepFresh: () => ({ type: "url", target: "https://" }) },
    { type: "media", chip: "Media key", emoji: "⏯️", fresh: () => ({ type: "media", target: "playpause" }), fields: mediaFields,
      step: "Media key", stepHint: "playpause, next, mute…" },
    { type: "volume", chip: "Set volume", emoji: "🔊", fresh: () => ({ type: "volume", value: 30 }), fields: volumeFields,
      step: "Set volume", stepMax: 100 },
    { type: "keys", chip: "Key / hotkey", emoji: "⌨️", fresh: () => ({ type: "keys", target: "enter" }), fields: keysFields,
      step: "Press keys" },
    { type: "text", chip: "Type text", emoji: "📝", fresh: () => ({ type: "text", target: "" }), fields: textFields,
      step: "Type text" },
    { type: "system", chip: "PC power", emoji: "🔒", fresh: () => ({ type: "system", target: "lock" }), fields: systemFields,
      step: "Lock PC", stepFixed: () => "Lock the PC" },
    { type: "macro", chip: "Macro", emoji: "🧩", fields: (ed) => macroEditor(ed.w.action, () => drawFields(ed)),
      fresh: () => ({ type: "macro", steps: [
        { type: "keys", target: "win+r" }, { type: "delay", value: 400 },
        { type: "text", target: "notepad" }, { type: "keys", target: "enter" }] }) },
    { type: "page", chip: "Go to page", emoji: "📄", fresh: () => ({ type: "page", target: "" }), fields: pageFields },
    { type: "launch", chip: "Program", emoji: "🖥️", scripts: true, fresh: () => ({ type: "launch", target: "" }), fields: launchFields },
    { type: "open", chip: "File / folder", emoji: "📁", scripts: true, fresh: () => ({ type: "open", target: "" }), fields: openFields },
    { type: "command", chip: "Command", emoji: "⚙️", scripts: true, fields: commandFields,
      fresh: () => ({ type: "command", target: "", shell: "cmd", hidden: true }) },
    { type: "delay", step: "Wait (ms)", stepFresh: () => ({ type: "delay", value: 500 }), stepMax: 30000 },
    { type: "launchbox" },
    { type: "none" },
  ];
  // The macro step selector's order.
  const STEP_ORDER = ["keys", "text", "delay", "media", "volume", "url", "app", "system"];
  const actionType = (type) => ACTION_TYPES.find((t) => t.type === type);

  function defaultAction(choice) {
    const t = actionType(choice);
    return t && t.fresh ? t.fresh() : { type: "none" };
  }

  const MEDIA_KEYS = [["playpause", "⏯️", "Play/Pause"], ["prev", "⏮️", "Previous"], ["next", "⏭️", "Next"],
    ["stop", "⏹️", "Stop"], ["voldown", "🔉", "Vol −"], ["volup", "🔊", "Vol +"], ["mute", "🔇", "Mute"]];
  const POWER = [["lock", "🔒", "Lock"], ["sleep", "💤", "Sleep"], ["monitoroff", "🌙", "Screen off"],
    ["signout", "🚪", "Sign out"], ["restart", "🔄", "Restart"], ["shutdown", "🔌", "Shut down"]];
  const KEY_CHIPS = ["enter", "esc", "space", "tab", "f11", "alt+tab", "alt+f4", "win+d", "ctrl+c", "ctrl+v",
    "ctrl+z", "win+shift+s", "ctrl+shift+esc", "win+tab", "win+l"];
  const SITES = [["YouTube", "📺", "https://www.youtube.com/"], ["Netflix", "🎬", "https://www.netflix.com/"],
    ["Spotify app", "🎧", "spotify:"], ["Twitch", "🟣", "https://www.twitch.tv/"],
    ["Disney+", "✨", "https://www.disneyplus.com/"], ["Prime Video", "📦", "https://www.primevideo.com/"],
    ["Plex", "🍿", "https://app.plex.tv/desktop"], ["Steam Big Picture", "🎮", "steam://open/bigpicture"]];

  // Six categories of emoji with their search words.
  const EMOJI = [
    ["Media", "⏯️ play pause|⏮️ previous|⏭️ next skip|⏹️ stop|🔊 volume loud|🔉 volume|🔈 volume low|🔇 mute|🎵 music note|🎶 music|🎧 headphones spotify|📺 tv|🎬 movie film|🍿 popcorn movie|📻 radio|🎙️ microphone podcast|🎤 karaoke mic|📽️ projector|🎞️ film|📀 disc|🔁 repeat|🔀 shuffle"],
    ["Games", "🎮 controller game|🕹️ joystick arcade|👾 alien retro|🏎️ racing car|⚽ soccer football|🏀 basketball|🏈 american football|🎯 target|🎲 dice|♟️ chess|🃏 cards|🏆 trophy|🥊 fighting boxing|🗡️ sword rpg|🛡️ shield|🧙 wizard fantasy|🐉 dragon|🚀 rocket space|👻 ghost|🍄 mushroom mario|⭐ star|💎 gem|🧩 puzzle|🏁 finish flag race"],
    ["Apps", "🌐 web browser|🔍 search|💬 chat discord|📧 email mail|📅 calendar|📷 camera photo|🖼️ picture|📝 notes|📄 document|📁 folder|📂 open folder|🗂️ files|🧮 calculator|🗺️ map|🛒 shop cart|💰 money|📊 chart|📈 stocks|☁️ cloud|🔗 link|📦 package|🧰 tools|🔧 wrench settings|⚙️ gear settings|🖌️ paint|✏️ pencil|🐦 bird social|📱 phone|💻 laptop|🖥️ desktop pc|⌨️ keyboard|🖱️ mouse|🖨️ printer"],
    ["System", "🔒 lock|🔓 unlock|💤 sleep|🔌 plug power shut down|🔄 restart|🚪 sign out door|🌙 night moon|☀️ sun day|💡 light idea|🔋 battery|📶 wifi signal|🛰️ satellite|🧹 clean|🗑️ trash delete|📸 screenshot|🪟 window|🔍 zoom|🔳 fullscreen|↩️ enter return|⎋ escape|⌫ backspace|⬆️ up|⬇️ down|⬅️ left|➡️ right|⏏️ eject"],
    ["Fun", "😀 smile|😂 laugh|😎 cool|🤩 wow|🥳 party|😴 sleep|🤖 robot|👽 alien|💀 skull|🔥 fire|⚡ lightning|✨ sparkle|🎉 party|❤️ heart|💜 purple heart|💚 green heart|👍 thumbs up|👋 wave|🙌 hooray|👀 eyes|🍕 pizza|🍺 beer|☕ coffee|🐶 dog|🐱 cat|🌈 rainbow|🌊 wave ocean|🌴 palm"],
    ["Symbols", "🔴 red|🟠 orange|🟡 yellow|🟢 green|🔵 blue|🟣 purple|⚫ black|⚪ white|✅ check|❌ cross|⚠️ warning|❓ question|❗ exclamation|➕ plus|➖ minus|🔟 ten|1️⃣ one|2️⃣ two|3️⃣ three|4️⃣ four|5️⃣ five|🅰️ a|🅱️ b|🆗 ok|🆕 new|🔝 top|🏠 home|📌 pin|🔖 bookmark"],
  ].map(([cat, list]) => ({
    cat,
    items: list.split("|").map((s) => {
      const sp = s.indexOf(" ");
      return { e: s.slice(0, sp), words: s.slice(sp + 1) };
    }),
  }));

  function emojiMatches(query) {
    const q = query.trim().toLowerCase();
    const out = [];
    for (const c of EMOJI) {
      for (const it of c.items) {
        if (!q || it.words.includes(q) || c.cat.toLowerCase().includes(q)) out.push(it.e);
      }
    }
    return out;
  }

  function lastSegment(target) {
    const t = String(target || "");
    const i = Math.max(t.lastIndexOf("/"), t.lastIndexOf("\\"));
    return i >= 0 ? t.slice(i + 1) : t;
  }

  function pageCountText(p) {
    const n = (p.pages || []).length;
    return n + (n === 1 ? " page" : " pages");
  }

  // A copy of all profiles and, in it, the selected profile.
  function editProfiles() {
    const profiles = clone(S.state.profiles || []);
    const sel = selectedProfile();
    const prof = profiles.find((p) => p.id === (sel && sel.id));
    return { profiles, prof };
  }

  function addPage() {
    const { profiles, prof } = editProfiles();
    if (!prof) return;
    prof.pages = prof.pages || [];
    prof.pages.push({ id: newId(), name: "Page " + (prof.pages.length + 1), columns: 3, buttons: [] });
    S.pageIndex = prof.pages.length - 1;
    saveLayout(profiles, "Page added");
  }

  function pageSettings() {
    const { profiles, prof } = editProfiles();
    if (!prof || !(prof.pages || []).length) return;
    const i = Math.max(0, Math.min(S.pageIndex, prof.pages.length - 1));
    const pg = prof.pages[i];
    let cols = pg.columns > 0 ? pg.columns : 3;
    const name = h("input.input#pageName", { type: "text", maxlength: "24", value: pg.name || "" });
    const colRow = h("div.chips", { role: "group", "aria-label": "Buttons per row" });
    const paintCols = () => colRow.querySelectorAll("button").forEach((b) => b.setAttribute("aria-pressed", String(Number(b.dataset.n) === cols)));
    for (let n = 2; n <= 6; n++) {
      colRow.append(h("button.chip", { type: "button", "data-n": String(n), on: { click: () => { cols = n; paintCols(); } } }, String(n)));
    }
    paintCols();
    let sheet;
    const kids = [
      h("label.field", { for: "pageName" }, "Page name"), name,
      h("div.field", null, "Buttons per row"), colRow,
    ];
    if (prof.pages.length > 1) {
      const move = (dir) => {
        const j = i + dir;
        sheet.close();
        if (j < 0 || j >= prof.pages.length) return;
        [prof.pages[i], prof.pages[j]] = [prof.pages[j], prof.pages[i]];
        S.pageIndex = j;
        saveLayout(profiles, "Moved");
      };
      kids.push(h("div.actions", null,
        h("button.btn", { type: "button", disabled: i === 0, on: { click: () => move(-1) } }, "◀ Move left"),
        h("button.btn", { type: "button", disabled: i === prof.pages.length - 1, on: { click: () => move(1) } }, "Move right ▶")));
      kids.push(h("button.btn.danger.wide", {
        type: "button",
        on: {
          click: async () => {
            sheet.close();
            const n = (pg.buttons || []).length;
            if (!(await confirmDialog("Delete “" + pg.name + "” and its " + n + " buttons?", "Delete"))) return;
            prof.pages.splice(i, 1);
            S.pageIndex = Math.max(0, S.pageIndex - 1);
            saveLayout(profiles, "Page deleted");
          },
        },
      }, "Delete page"));
    }
    kids.push(h("button.btn.primary.wide", {
      type: "button",
      on: {
        click: () => {
          sheet.close();
          pg.name = name.value.trim() || "Page";
          pg.columns = cols;
          saveLayout(profiles, "Saved");
        },
      },
    }, "Save"));
    sheet = openSheet("Page settings", kids);
  }

  function openProfiles() {
    const st = S.state;
    if (!st) return;
    let sheet;
    const sel = selectedProfile() || {};
    const rows = (st.profiles || []).map((p) => {
      // The profile in use has nothing to switch to.
      const use = p.id === sel.id ? null : h("button.btn", {
        type: "button", "aria-label": "Use " + p.name,
        on: {
          click: () => {
            S.profileId = p.id;
            store.set("vt_profile", p.id);
            S.pageIndex = 0;
            sheet.close();
            renderAny();
          },
        },
      }, "Use");
      const extra = [];
      if (S.editing) {
        extra.push(h("button.btn", {
          type: "button",
          on: {
            click: () => {
              const name = window.prompt("Profile name", p.name);
              if (name == null || !name.trim()) return;
              sheet.close();
              const profiles = clone(st.profiles);
              profiles.find((x) => x.id === p.id).name = name.trim().slice(0, 24);
              saveLayout(profiles, "Renamed");
            },
          },
        }, "Rename"));
        if (st.profiles.length > 1) {
          extra.push(h("button.btn.danger", {
            type: "button", "aria-label": "Delete " + p.name,
            on: {
              click: async () => {
                sheet.close();
                if (!(await confirmDialog("Delete this profile and all its pages?", "Delete"))) return;
                const profiles = clone(st.profiles).filter((x) => x.id !== p.id);
                saveLayout(profiles, "Profile deleted");
              },
            },
          }, "✕"));
        }
      }
      return h("div.row", null,
        h("div.txt", null, h("div.t", null, (p.id === sel.id ? "✅ " : "") + p.name),
          h("div.s", null, pageCountText(p) + (p.id === sel.id ? " · in use" : ""))),
        use, extra);
    });
    const add = h("button.btn.wide", {
      type: "button",
      on: {
        click: () => {
          const name = window.prompt("Name the new profile (e.g. Arcade, Streaming, Work)", "Arcade");
          if (name == null || !name.trim()) return;
          sheet.close();
          const profiles = clone(st.profiles || []);
          const p = { id: newId(), name: name.trim().slice(0, 24), pages: [{ id: newId(), name: "Home", columns: 3, buttons: [] }] };
          profiles.push(p);
          S.profileId = p.id;
          store.set("vt_profile", p.id);
          S.pageIndex = 0;
          saveLayout(profiles, "Profile created");
        },
      },
    }, "+ New profile");
    sheet = openSheet("Profiles", [rows, add]);
  }

  // The library-action lookup: the full action of a library item, cached
  // per id; callers get a copy.
  const itemCache = new Map();
  async function libraryItem(id) {
    const key = String(id).replace(/^lib:/, "");
    if (!itemCache.has(key)) {
      const p = api("GET", "/api/library/item?id=" + encodeURIComponent(key));
      itemCache.set(key, p);
      p.catch(() => itemCache.delete(key));
    }
    return clone(await itemCache.get(key));
  }

  // A list only ever holds its rows: a loading, error or empty text goes in
  // the paragraph beside it.
  function showList(list, note, rows, emptyText) {
    fill(list, ...rows);
    list.hidden = !rows.length;
    note.hidden = rows.length > 0;
    if (!rows.length) note.textContent = emptyText;
  }
  function emptyLibraryText(r, query, nothingYet) {
    const total = Object.values(r.counts || {}).reduce((a, b) => a + (Number(b) || 0), 0);
    const q = String(query || "").trim();
    if (total === 0) return nothingYet;
    return q ? "No match for “" + q + "”." : "Nothing of this kind yet.";
  }
  // The name the library tab's cards give a source.
  function sourceName(source) {
    const s = String(source || "");
    if (s === "startmenu") return onLinux() ? "Apps menu" : "Windows apps";
    const known = { store: "Microsoft Store", steam: "Steam", epic: "Epic Games", launchbox: "LaunchBox" };
    return known[s] || s;
  }

  // The library picker: calls pick(item) with the item and its full action.
  function libraryPicker(pick, soft) {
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
      }), emptyLibraryText(r, search.value, "Nothing imported yet. On the PC open Veltrano → Library → Import."));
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
  }

  function initialChoice(b, isNew) {
    if (isNew) return "app";
    const a = b.action || {};
    const t = a.type || "";
    if (String(b.icon || "").startsWith("lib:") && ["launch", "url", "launchbox"].includes(t)) return "app";
    if (t === "launchbox") return "app";
    if (t === "launch" && !S.state.canScripts) return "app";
    return t || "app";
  }

  // The button editor for page pageIndex of the selected profile and the
  // button at index (or a new button when index is -1). The sheet is drawn
  // by parts, top to bottom; each part that changes keeps its redraw in
  // ed.draw, and drawAll redraws them all.
  function editButton(pageIndex, index) {
    const prof = selectedProfile();
    if (!prof) return;
    const pg = prof.pages[pageIndex];
    const isNew = index < 0;
    const w = isNew
      ? { id: newId(), label: "", icon: "⭐", color: COLORS[(pg.buttons || []).length % 12], action: { type: "none" } }
      : clone(pg.buttons[index]);
    if (!w.action) w.action = { type: "none" };
    const ed = {
      prof, pg, pageIndex, index, isNew, w,
      choice: initialChoice(w, isNew), libName: "", moveTo: pg.id, iconQuery: "",
      draw: {}, sheet: null,
    };
    const body = h("div.editor", null,
      editorPreview(ed),
      h("div.field", null, "Does what?"), editorChoices(ed),
      editorFields(ed),
      editorNaming(ed),
      editorIcons(ed),
      editorColours(ed),
      editorConfirm(ed),
      editorBottom(ed));
    drawAll(ed);
    ed.sheet = openSheet(isNew ? "New button" : "Edit button", body);
    if (isNew) libraryPicker((item) => applyItem(ed, item), true);
  }

  function drawAll(ed) {
    for (const draw of Object.values(ed.draw)) draw();
  }

  // Fills the label with text when the user has not typed one.
  function offerLabel(ed, text) {
    if (ed.label.value.trim()) return;
    ed.label.value = text;
    ed.w.label = text;
  }

  function applyItem(ed, item) {
    const w = ed.w;
    w.action = clone(item.action || { type: "none" });
    const id = String(item.id || "").replace(/^lib:/, "");
    w.icon = item.hasIcon ? "lib:" + id : item.kind === "game" ? "🎮" : "🚀";
    offerLabel(ed, String(item.name || "").slice(0, 40));
    ed.libName = item.name || "";
    drawAll(ed);
  }

  function editorPreview(ed) {
    const preview = h("div.preview");
    ed.draw.preview = () => {
      const w = ed.w;
      fill(preview, h("div.tile", { style: "--c:" + safeColor(w.color || "var(--accent)"), "aria-hidden": "true" },
        h("span.ic", null, tileIcon(w)), h("span.lb", null, w.label || "")));
      hydrateIcons(preview);
    };
    return preview;
  }

  function editorChoices(ed) {
    const row = h("div.choices", { role: "group", "aria-label": "Does what?" });
    const setChoice = (c) => {
      ed.choice = c;
      ed.w.action = defaultAction(c);
      ed.libName = "";
      drawAll(ed);
      if (c === "app") libraryPicker((item) => applyItem(ed, item), false);
    };
    ed.draw.choices = () => fill(row, ...ACTION_TYPES.filter((t) => t.chip && (!t.scripts || S.state.canScripts)).map((t) =>
      h("button.chip", { type: "button", "aria-pressed": String(t.type === ed.choice), on: { click: () => setChoice(t.type) } }, t.emoji + " " + t.chip)));
    return row;
  }

  // The fields of the current choice.
  function editorFields(ed) {
    ed.fields = h("div.fields");
    ed.draw.fields = () => drawFields(ed);
    return ed.fields;
  }

  function drawFields(ed) {
    const t = actionType(ed.choice);
    fill(ed.fields, t && t.fields ? t.fields(ed, ed.w.action) : null);
    hydrateIcons(ed.fields);
  }

  function textField(id, labelText, value, attrs, onInput) {
    const input = h("input.input", Object.assign({ id, type: "text", value: value || "" }, attrs || {}));
    input.addEventListener("input", () => onInput(input.value));
    return [h("label.field", { for: id }, labelText), input];
  }

  function chipRow(items) {
    return h("div.chips", null, items.map(([text, fn]) => h("button.chip", { type: "button", on: { click: fn } }, text)));
  }

  function appFields(ed, a) {
    const w = ed.w;
    const name = ed.libName || (a.type && a.type !== "none" ? lastSegment(a.target) : "") || "Nothing chosen";
    return h("div.row", null,
      h("span.sug-ic", { "aria-hidden": "true" }, String(w.icon || "").startsWith("lib:") ? iconImg(w.icon.slice(4), "🚀") : "🚀"),
      h("div.txt", null, h("div.t", null, name), h("div.s", null, "From your PC’s apps & games")),
      h("button.btn", { type: "button", on: { click: () => libraryPicker((item) => applyItem(ed, item), false) } }, "Choose…"));
  }

  function urlFields(ed, a) {
    return [
      textField("fUrl", "Web address or app link", a.target, { placeholder: "https://…", inputmode: "url", autocapitalize: "off" }, (v) => { a.target = v; }),
      chipRow(SITES.map(([n, e, t]) => [e + " " + n, () => {
        a.target = t;
        offerLabel(ed, n);
        ed.w.icon = e;
        drawAll(ed);
      }])),
    ];
  }

  function mediaFields(ed, a) {
    return chipRow(MEDIA_KEYS.map(([t, e, n]) => [e + " " + n, () => {
      a.target = t;
      ed.w.icon = e;
      // Another key's name was the label this sheet gave; the new key's replaces it.
      if (MEDIA_KEYS.some((m) => m[2] === ed.label.value.trim())) ed.label.value = "";
      offerLabel(ed, n);
      drawAll(ed);
    }]));
  }

  function volumeFields(ed, a) {
    if (!(a.value >= 0)) a.value = 30;
    const out = h("b", null, (a.value || 0) + "%");
    const slider = h("input.range", { type: "range", min: "0", max: "100", step: "2", value: String(a.value || 0), "aria-label": "Volume" });
    slider.addEventListener("input", () => { a.value = Number(slider.value); out.textContent = a.value + "%"; });
    return [h("div.field", null, "Volume: ", out), slider];
  }

  function keysFields(ed, a) {
    return [
      textField("fKeys", "Keys (e.g. ctrl+shift+esc, alt+f4, enter)", a.target, { autocapitalize: "off", autocomplete: "off", spellcheck: "false" }, (v) => { a.target = v; }),
      chipRow(KEY_CHIPS.map((c) => [c, () => {
        a.target = c;
        offerLabel(ed, c);
        drawAll(ed);
      }])),
    ];
  }

  function textFields(ed, a) {
    const ta = h("textarea.input#fText", { maxlength: "2000", rows: "4" });
    ta.value = a.target || "";
    ta.addEventListener("input", () => { a.target = ta.value; });
    return [h("label.field", { for: "fText" }, "Text to type into the active window"), ta];
  }

  function systemFields(ed, a) {
    return [
      chipRow(POWER.map(([t, e, n]) => [e + " " + n, () => {
        a.target = t;
        offerLabel(ed, n);
        ed.w.icon = e;
        drawAll(ed);
      }])),
      h("p.note", null, "Sleep, sign out, restart and shut down always ask for confirmation."),
    ];
  }

  function pageFields(ed, a) {
    const pages = ed.prof.pages || [];
    if (!a.target && pages[0]) a.target = pages[0].id;
    const sel = h("select.input#fPage", { on: { change: () => { a.target = sel.value; } } },
      pages.map((p) => h("option", { value: p.id, selected: p.id === a.target }, p.name)));
    return [h("label.field", { for: "fPage" }, "Jump to"), sel];
  }

  function launchFields(ed, a) {
    return [
      textField("fTarget", "Program, shortcut or AppsFolder id", a.target,
        { placeholder: onLinux() ? "/usr/bin/firefox" : "C:\\Program Files\\App\\app.exe", autocapitalize: "off" }, (v) => { a.target = v; }),
      textField("fArgs", "Arguments (optional)", a.args, { autocapitalize: "off" }, (v) => { if (v) a.args = v; else delete a.args; }),
      textField("fDir", "Start in folder (optional)", a.dir, { autocapitalize: "off" }, (v) => { if (v) a.dir = v; else delete a.dir; }),
    ];
  }

  function openFields(ed, a) {
    return textField("fTarget", "File or folder path", a.target,
      { placeholder: onLinux() ? "/home/you/Videos" : "C:\\Users\\you\\Videos", autocapitalize: "off" }, (v) => { a.target = v; });
  }

  function commandFields(ed, a) {
    const shellSel = h("select.input#fShell", { on: { change: () => { a.shell = shellSel.value; } } },
      h("option", { value: "cmd", selected: a.shell !== "powershell" }, onLinux() ? "Shell (sh)" : "Command Prompt (cmd)"),
      h("option", { value: "powershell", selected: a.shell === "powershell" }, "PowerShell"));
    const ta = h("textarea.input#fCommand", { rows: "4", placeholder: "nircmd setdefaultsounddevice Headphones", autocapitalize: "off", spellcheck: "false" });
    ta.value = a.target || "";
    ta.addEventListener("input", () => { a.target = ta.value; });
    const hid = h("input.switch", { type: "checkbox", checked: !!a.hidden, "aria-label": "Run hidden" });
    hid.addEventListener("change", () => { if (hid.checked) a.hidden = true; else delete a.hidden; });
    return [
      h("label.field", { for: "fShell" }, "Shell"), shellSel,
      h("label.field", { for: "fCommand" }, "Command"), ta,
      h("div.row", null, h("div.txt", null, h("div.t", null, "Run hidden"), h("div.s", null, "No console window.")), hid),
      h("p.note.warn", null, "Commands run as you on this computer. Only add commands you understand."),
    ];
  }

  // The label and the voice phrases.
  function editorNaming(ed) {
    const w = ed.w;
    ed.label = h("input.input#btnLabel", { type: "text", maxlength: "40", placeholder: "Name on the button", value: w.label || "" });
    ed.label.addEventListener("input", () => { w.label = ed.label.value; ed.draw.preview(); });
    const phrases = h("input.input#btnPhrases", { type: "text", maxlength: "200", placeholder: "e.g. lights out, movie time", value: (w.phrases || []).join(", ") });
    phrases.addEventListener("input", () => {
      const list = phrases.value.split(",").map((s) => s.trim()).filter(Boolean).slice(0, 5);
      if (list.length) w.phrases = list;
      else delete w.phrases;
    });
    return [
      h("label.field", { for: "btnLabel" }, "Label"), ed.label,
      h("label.field", { for: "btnPhrases" }, "Voice phrases ", h("span.muted", null, "— extra things you can say to run it, comma-separated")), phrases,
    ];
  }

  function editorIcons(ed) {
    const w = ed.w;
    const grid = h("div.emojis", { role: "group", "aria-label": "Icons" });
    const choose = (e) => { w.icon = e; ed.draw.icons(); ed.draw.preview(); };
    ed.draw.icons = () => {
      const cells = [];
      if (String(w.icon || "").startsWith("lib:")) {
        cells.push(h("button.emo", { type: "button", "aria-pressed": "true", "aria-label": "Program icon" }, iconImg(w.icon.slice(4), "🚀")));
      }
      for (const e of emojiMatches(ed.iconQuery)) {
        cells.push(h("button.emo", { type: "button", "aria-pressed": String(e === w.icon), on: { click: () => choose(e) } }, e));
      }
      fill(grid, ...(cells.length ? cells : [h("p.muted", null, "No match — paste your own emoji.")]));
      hydrateIcons(grid);
    };
    const search = h("input.input", { type: "search", placeholder: "Search icons (e.g. music, game, lock)", "aria-label": "Search icons" });
    search.addEventListener("input", () => { ed.iconQuery = search.value; ed.draw.icons(); });
    const own = h("input.input", { type: "text", maxlength: "8", "aria-label": "Or paste any emoji", placeholder: "Or paste any emoji" });
    own.addEventListener("input", () => {
      const v = own.value.trim();
      if (v) choose(v);
    });
    return [h("div.field", null, "Icon"), search, own, grid];
  }

  function editorColours(ed) {
    const w = ed.w;
    const row = h("div.swatches", { role: "group", "aria-label": "Colour" });
    ed.draw.colours = () => fill(row, ...COLORS.map((c) => h("button.swatch", {
      type: "button", "aria-label": c, "aria-pressed": String(c === w.color), style: "--c:" + c,
      on: { click: () => { w.color = c; ed.draw.colours(); ed.draw.preview(); } },
    })));
    return [h("div.field", null, "Colour"), row];
  }

  // "Ask before running", bound to the action that is current when it flips.
  function editorConfirm(ed) {
    const sw = h("input.switch", { type: "checkbox", checked: !!ed.w.action.confirm, "aria-label": "Ask before running" });
    sw.addEventListener("change", () => { if (sw.checked) ed.w.action.confirm = true; else delete ed.w.action.confirm; });
    return h("div.row", null, h("div.txt", null, h("div.t", null, "Ask before running"), h("div.s", null, "Shows a confirmation on the phone first.")), sw);
  }

  // The page the button goes to, then delete, duplicate and save.
  function editorBottom(ed) {
    const { prof, pg, pageIndex, index, w } = ed;
    const kids = [];
    if ((prof.pages || []).length > 1) {
      const sel = h("select.input#fMove", { on: { change: () => { ed.moveTo = sel.value; } } },
        prof.pages.map((p) => h("option", { value: p.id, selected: p.id === pg.id }, p.name)));
      kids.push(h("label.field", { for: "fMove" }, "Page"), sel);
    }
    const actions = h("div.actions");
    if (!ed.isNew) {
      // Both change the deck as the PC has it now, not the sheet's copy.
      const change = async (edit, okText) => {
        const { profiles, prof: p2 } = editProfiles();
        edit(p2.pages[pageIndex].buttons);
        if (await saveLayout(profiles, okText)) ed.sheet.close();
      };
      actions.append(
        h("button.btn.danger", {
          type: "button", "aria-label": "Delete",
          on: {
            click: async () => {
              if (!(await confirmDialog("Delete “" + (w.label || "this button") + "”?", "Delete"))) return;
              await change((buttons) => buttons.splice(index, 1), "Deleted");
            },
          },
        }, icon("trash")),
        h("button.btn", {
          type: "button",
          on: { click: () => change((buttons) => buttons.splice(index + 1, 0, Object.assign(clone(w), { id: newId() })), "Duplicated") },
        }, "Duplicate"));
    }
    actions.append(h("button.btn.primary", { type: "button", on: { click: () => saveButton(ed) } }, "Save"));
    kids.push(actions);
    return kids;
  }

  async function saveButton(ed) {
    const w = ed.w;
    w.label = ed.label.value.trim();
    if (w.action.type === "none" && ed.choice === "app") {
      toast("Choose an app or game first", "err");
      return;
    }
    if (!w.label && ed.libName) w.label = ed.libName.slice(0, 40);
    if (w.action.type === "url" && !/^[a-z][a-z0-9+.-]*:/i.test(w.action.target || "")) {
      w.action.target = "https://" + (w.action.target || "");
    }
    const { profiles, prof: p2 } = editProfiles();
    const from = p2.pages[ed.pageIndex];
    const to = p2.pages.find((p) => p.id === ed.moveTo) || from;
    from.buttons = from.buttons || [];
    to.buttons = to.buttons || [];
    if (ed.isNew) to.buttons.push(w);
    else if (to !== from) {
      from.buttons.splice(ed.index, 1);
      to.buttons.push(w);
    } else from.buttons[ed.index] = w;
    if (await saveLayout(profiles, ed.isNew ? "Button added" : "Saved")) ed.sheet.close();
  }

  function stepKind(s) {
    if (s.type === "launch" || s.type === "launchbox") return "app";
    return s.type;
  }

  function macroEditor(a, redraw) {
    a.steps = a.steps || [];
    const rows = a.steps.map((s, i) => {
      const kind = stepKind(s);
      const t = actionType(kind) || {};
      const typeSel = h("select.input", { "aria-label": "Step " + (i + 1) + " type" },
        STEP_ORDER.map((v) => h("option", { value: v, selected: v === kind }, actionType(v).step)));
      typeSel.addEventListener("change", () => {
        const next = actionType(typeSel.value);
        if (next.type === "app") {
          libraryPicker((item) => { a.steps[i] = clone(item.action || { type: "none" }); redraw(); }, false);
          return;
        }
        a.steps[i] = (next.stepFresh || next.fresh)();
        redraw();
      });
      let value;
      if (t.stepMax) {
        value = h("input.input", { type: "number", min: "0", max: String(t.stepMax), value: String(s.value || 0), "aria-label": "Step " + (i + 1) + " value" });
        value.addEventListener("input", () => { const n = Number(value.value); s.value = Number.isFinite(n) ? n : 0; });
      } else if (t.stepFixed) {
        value = h("span.stepfixed", null, t.stepFixed(s));
      } else {
        value = h("input.input", { type: "text", value: s.target || "", placeholder: t.stepHint || "", autocapitalize: "off", "aria-label": "Step " + (i + 1) + " value" });
        value.addEventListener("input", () => { s.target = value.value; });
      }
      return h("div.step", null, h("span.stepno", null, String(i + 1)), typeSel, value,
        h("button.btn", { type: "button", "aria-label": "Move step " + (i + 1) + " up", disabled: i === 0, on: { click: () => { [a.steps[i - 1], a.steps[i]] = [a.steps[i], a.steps[i - 1]]; redraw(); } } }, "↑"),
        h("button.btn", { type: "button", "aria-label": "Remove step " + (i + 1), on: { click: () => { a.steps.splice(i, 1); redraw(); } } }, "✕"));
    });
    return h("div.macro", null,
      h("div.field", null, "Steps run top to bottom"), rows,
      h("div.actions", null,
        h("button.btn", { type: "button", on: { click: () => { a.steps.push(actionType("keys").fresh()); redraw(); } } }, "+ Add step"),
        h("button.btn", { type: "button", on: { click: () => { a.steps.push(actionType("delay").stepFresh()); redraw(); } } }, "+ Wait 500 ms")));
  }

  // @admin-only: from here to @end-admin-only, the settings page and its
  // connection check. Phones never run them, and webembed serves them a
  // copy of this script without these lines (blank, so that line numbers
  // stay those of this file): a third fewer bytes to a phone's first open.

  // ---------------------------------------------------------------------
  // The settings page (role admin): the PC's own control centre

  // Tabs in the order of the navigation. Tabs whose server side is not in
  // this build yet stay out of the navigation (ready: false).
  const TABS = [
    ["deck", "deck", "Deck", true], ["pair", "qr", "Pair a phone", true], ["devices", "phone", "Devices", true],
    ["library", "lib", "Apps & games", true], ["settings", "gear", "Settings", true],
    ["updates", "update", "Updates", true], ["logs", "logs", "Logs", true], ["help", "help", "Help", true],
  ];
  const THEME_EMOJI = ["🌌", "⬛", "🕹️", "🌊", "🌅", "☀️"];

  function showOpenFromTray() {
    S.state = null;
    S.frame = null;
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
      fill(root, h("main.center", null, h("section.card", null, icon("logo", "logo big"),
        h("h1", null, "Open the settings from the tray again"),
        h("p", null, "Veltrano has restarted since this page was opened, or the page lay unused for a long time. Open the settings again from the Veltrano icon " + where + " (click it, then ",
          h("b", null, "Open Veltrano"), ")."))));
      return;
    }
    fill(root, h("main.center", null, h("section.card", null, icon("logo", "logo big"),
      h("h1", null, "Open Veltrano from the tray"),
      h("p", null, "For security, this settings page only opens from the Veltrano icon " + where + " (click it, then ",
        h("b", null, "Open settings"), ")."))));
  }

  function stopPairTimer() {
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

  function openTab(name) {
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

  function head(title, lead) {
    return [h("h1", null, title), lead ? h("p.lead", null, lead) : null];
  }

  function deckTab(main) {
    const st = S.state;
    if (!st) return;
    const editBtn = h("button.btn", {
      type: "button", class: S.editing ? "btn primary" : "btn", "aria-pressed": String(S.editing),
      on: { click: () => { S.editing = !S.editing; buzz("tap"); deckTab(main); } },
    }, S.editing ? "✓ Done editing" : "✏️ Edit");
    const prof = h("button.btn", { type: "button", on: { click: openProfiles } }, "👤 Profiles");
    const upd = st.updateVersion && TABS.find((t) => t[0] === "updates")[3]
      ? h("button.btn", { type: "button", on: { click: () => openTab("updates") } }, "Update to " + st.updateVersion) : null;
    const host = (S.frame && S.frame.host) || h("div.deckhost#deck");
    fill(main, ...head("Your deck", "This is exactly what your phone shows. Click ✏️ Edit to add buttons, drag to reorder, and test buttons right here."),
      h("div.actions.left", null, editBtn, prof, upd), h("div.deckpanel", null, host));
    S.frame = { admin: true, host };
    renderDeck(host);
  }

  function fmtTime(t) {
    if (!t || String(t).startsWith("0001")) return "—";
    const d = new Date(t);
    return isNaN(d.getTime()) ? "—" : d.toLocaleString();
  }

  async function devicesList() {
    try {
      const r = await api("GET", "/api/admin/devices");
      return Array.isArray(r.devices) ? r.devices : [];
    } catch (_) {
      return null;
    }
  }

  async function pairTab(main) {
    const panel = h("div.card.pairpanel", null,
      h("button.btn.primary", { type: "button", on: { click: () => startPairing(panel, true) } }, icon("qr"), "Show pairing QR code"));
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

  async function devicesTab(main) {
    const list = h("div.card.devlist");
    fill(main, ...head("Paired devices", "Every phone gets its own key. Remove a phone and it’s locked out immediately."), list);
    async function draw() {
      const devs = await devicesList();
      if (devs == null) return;
      if (!devs.length) {
        fill(list, h("p", null, "No phones paired yet. ",
          h("a", { href: "#", on: { click: (e) => { e.preventDefault(); openTab("pair"); } } }, "Pair one now"), "."));
        return;
      }
      fill(list, ...devs.map((d) => h("div.row", null,
        h("span.sug-ic", { "aria-hidden": "true" }, "📱"),
        h("div.txt", null, h("div.t", null, d.name || "Phone"),
          h("div.s", null, "Last seen " + fmtTime(d.lastSeen) + " · " + (d.lastIP || "—") + " · paired " + fmtTime(d.created))),
        h("button.btn", {
          type: "button",
          on: {
            click: async () => {
              const name = window.prompt("Device name", d.name || "");
              if (name == null || !name.trim()) return;
              try {
                await api("PATCH", "/api/admin/devices/" + encodeURIComponent(d.id), { name: name.trim() });
              } catch (err) { toast(failureText(err, "Couldn\u2019t rename the phone"), "err"); }
              draw();
            },
          },
        }, "Rename"),
        h("button.btn.danger", {
          type: "button",
          on: {
            click: async () => {
              if (!(await confirmDialog("Remove this phone? It stops working right away.", "Remove"))) return;
              try {
                const r = await api("DELETE", "/api/admin/devices/" + encodeURIComponent(d.id));
                if (r && r.message) toast(r.message, "ok");
              } catch (err) { toast(failureText(err, "Couldn\u2019t remove the phone"), "err"); }
              draw();
            },
          },
        }, "Remove"))));
    }
    draw();
  }

  async function settingsTab(main) {
    let r;
    try {
      r = await api("GET", "/api/admin/settings");
    } catch (_) {
      return;
    }
    if (S.admin.tab !== "settings") return;
    const set = r.settings || {};
    // undo puts the control back at once when the PC refuses the change, so
    // it never shows a value that was not saved while the tab reloads.
    async function saveSettings(undo) {
      try {
        const reply = await api("PUT", "/api/admin/settings", set);
        if (reply.warning) toast(reply.warning, "err");
        else toast("Saved", "ok");
        try {
          S.state = await api("GET", "/api/state");
          applyTheme(S.state.theme);
        } catch (_) { /* shown by the request */ }
      } catch (err) {
        if (undo) undo();
        toast(failureText(err, "Something went wrong"), "err");
        settingsTab(main);
      }
    }
    function sw(key, title, desc, warning) {
      const box = h("input.switch", { type: "checkbox", checked: !!set[key], "aria-label": title });
      box.addEventListener("change", () => {
        const was = set[key];
        set[key] = box.checked;
        saveSettings(() => { set[key] = was; box.checked = !!was; });
      });
      return h("div.row", null, h("div.txt", null, h("div.t", null, title), h("div.s", null, desc),
        warning ? h("div.s.warnline", null, "⚠️ " + warning) : null), box);
    }
    function num(key, title) {
      const id = "f-" + key;
      const input = h("input.input", { id, type: "number", min: "1024", max: "65535", value: String(set[key] || "") });
      input.addEventListener("change", () => {
        const was = set[key];
        set[key] = Number(input.value);
        saveSettings(() => { set[key] = was; input.value = String(was || ""); });
      });
      return h("div.numfield", null, h("label.field", { for: id }, title), input);
    }
    const pcName = h("input.input#fPcName", { type: "text", maxlength: "40", placeholder: "Living room PC", value: set.pcName || "" });
    pcName.addEventListener("change", () => {
      const was = set.pcName;
      set.pcName = pcName.value.trim();
      saveSettings(() => { set.pcName = was; pcName.value = was || ""; });
    });
    const themes = h("div.chips", { role: "group", "aria-label": "Theme" });
    (r.themes || []).forEach((name, i) => {
      themes.append(h("button.chip", {
        type: "button", "aria-pressed": String(name === set.theme),
        on: {
          click: () => {
            const press = (chosen) => (r.themes || []).forEach((n, j) =>
              themes.children[j].setAttribute("aria-pressed", String(n === chosen)));
            const was = set.theme;
            press(name);
            set.theme = name;
            saveSettings(() => { set.theme = was; press(was); });
          },
        },
      }, (THEME_EMOJI[i] || "🎨") + " " + name.charAt(0).toUpperCase() + name.slice(1)));
    });
    const open = (target) => async () => {
      try { await api("POST", "/api/admin/open", { target }); } catch (err) { toast(failureText(err, "Something went wrong"), "err"); }
    };
    const linux = (r.os || (S.state && S.state.os)) === "linux";
    fill(main, ...head("Settings", "Changes apply immediately."),
      h("section.card", null, h("h2", null, "General"),
        h("label.field", { for: "fPcName" }, "PC name shown on phones"), pcName,
        sw("autoStart", linux ? "Start when you log in" : "Start with Windows",
          "Launch Veltrano quietly in the tray when you " + (linux ? "log in." : "sign in.")),
        sw("paused", "Pause remote control", "Phones stay paired but can’t run anything until you turn this off."),
        sw("mediaStrip", "Media controls strip on phones", "Previous / play / next / volume row under the buttons."),
        sw("updateCheck", "Check for updates", "Once a day this PC asks Veltrano’s web site whether a new version is out. Nothing else is sent.")),
      h("section.card", null, h("h2", null, "Look"), themes),
      h("section.card", null, h("h2", null, "Phones"),
        sw("allowPhoneEdit", "Allow editing from phones", "Paired phones can add, change and reorder buttons."),
        sw("allowPhoneScripts", "Allow phones to create commands & programs", "Lets phones set up Command, Program and File buttons.",
          "Only turn on if every paired phone is yours — these can run anything on this PC."),
        sw("allowHttpControl", "Allow control over plain http", "For browsers that refuse the local certificate. Voice needs https and won’t work over http.",
          "Traffic on your home network is not encrypted in this mode.")),
      h("section.card", null, h("h2", null, "Network"),
        h("div.numrow", null, num("httpsPort", "Phone port (https)"), num("httpPort", "Setup port (http)"), num("adminPort", "Settings port (this page)")),
        h("p.note", null, "Veltrano only listens on this PC’s private home-network addresses and answers only private addresses. It is never reachable from the internet unless you forward these ports on your router — don’t."),
        h("div.facts", null,
          h("div.s", null, "Certificate fingerprint"), h("div.mono", null, r.fingerprint || ""),
          h("div.s", null, "Data folder"), h("div.mono", null, r.dataDir || ""),
          r.logDir ? h("div.s", null, "Logs") : null, r.logDir ? h("div.mono", null, r.logDir) : null),
        h("div.actions.left", null,
          h("button.btn", { type: "button", on: { click: open("data") } }, "Open data folder"),
          h("button.btn", { type: "button", on: { click: open("logs") } }, "Open logs folder"))),
      h("p.muted", null, "Veltrano " + (r.version || "")));
  }

  // The library tab: one card per source with its import, the LaunchBox
  // folder, and a browser of the library with Test and Add to deck.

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

  async function libraryTab(main) {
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

  // The updates tab: what the last check found, a fresh check, and the
  // download and install of a newer version.
  async function updatesTab(main) {
    let info;
    try {
      info = await api("GET", "/api/admin/update");
    } catch (_) {
      return;
    }
    if (S.admin.tab !== "updates") return;
    drawUpdates(main, info);
    // A check under way (the tray's) is followed until it is done.
    if (info.checking) setTimeout(() => { if (S.admin.tab === "updates") updatesTab(main); }, 1000);
  }

  function drawUpdates(main, info) {
    // The deck tab's "Update to" button follows what this tab last learnt.
    if (S.state && "latest" in info) {
      if (info.available) S.state.updateVersion = info.latest;
      else delete S.state.updateVersion;
    }
    const checked = info.checkedAt && !String(info.checkedAt).startsWith("0001")
      ? new Date(info.checkedAt).toLocaleString() : "never";
    const latest = (info.latest || "—") + (info.date ? " (" + info.date + ")" : "");
    const check = h("button.btn", { type: "button", on: { click: async () => {
      check.disabled = true;
      check.textContent = "Checking…";
      let reply = null;
      try {
        reply = await api("POST", "/api/admin/update/check");
      } catch (_) { /* a failed check shows in the next reply's error */ }
      if (S.admin.tab !== "updates") return;
      if (reply) drawUpdates(main, reply);
      else {
        check.disabled = false;
        check.textContent = "Check now";
      }
    } } }, "Check now");
    const buttons = [check];
    if (info.available && info.canInstall) {
      const install = h("button.btn.primary", { type: "button", on: { click: async () => {
        install.disabled = true;
        install.textContent = "Downloading…";
        try {
          const r = await api("POST", "/api/admin/update/install");
          toast(r.message, "ok");
        } catch (err) {
          toast(failureText(err, "Something went wrong"), "err");
          install.disabled = false;
          install.textContent = "Download & install";
        }
      } } }, "Download & install");
      buttons.push(install);
    } else if (info.available) {
      buttons.push(h("button.btn.primary", { type: "button", on: { click: async () => {
        try {
          await api("POST", "/api/admin/open", { target: "download" });
        } catch (err) {
          toast(failureText(err, "Something went wrong"), "err");
        }
      } } }, "Open download page"));
    }
    let status = null;
    if (info.available) {
      status = h("div.update", null, h("p", null, h("b", null, "Veltrano " + info.latest + " is available.")),
        info.notes ? h("p.notes", null, info.notes) : null,
        info.cannotInstall ? h("p.note.why", null, info.cannotInstall) : null);
    } else if (info.latest) {
      status = h("p", null, "You’re up to date.");
    }
    fill(main, ...head("Updates", "Updates are signed by Veltrano and checked before installing."),
      h("section.card", null,
        h("div.facts", null,
          h("div.s", null, "Installed"), h("div", null, info.current || ""),
          h("div.s", null, "Latest"), h("div", null, latest),
          h("div.s", null, "Last checked"), h("div", null, checked)),
        info.error ? h("p.note.warn", { role: "status" }, "⚠️ " + info.error) : null,
        status,
        h("div.actions.left", null, ...buttons)));
  }

  async function logsTab(main) {
    let r, set;
    try {
      [r, set] = await Promise.all([api("GET", "/api/admin/logs"), api("GET", "/api/admin/settings").catch(() => ({}))]);
    } catch (_) {
      return;
    }
    if (S.admin.tab !== "logs") return;
    const lines = Array.isArray(r.lines) ? r.lines : [];
    // The folder in use, as the PC reports it: a data folder set by the user
    // or by a portable install lives elsewhere than the usual place.
    const where = set.logDir || (onLinux() ? "~/.config/Veltrano/logs" : "%APPDATA%\\Veltrano\\logs");
    fill(main, ...head("Logs", "Kept on this computer only (" + where + "). Tokens, PINs and keys are never written."),
      h("div.actions.left", null,
        h("button.btn", { type: "button", on: { click: () => openTab("logs") } }, "Refresh"),
        h("button.btn", { type: "button", on: { click: async () => { try { await api("POST", "/api/admin/open", { target: "logs" }); } catch (err) { toast(failureText(err, "Something went wrong"), "err"); } } } }, "Open folder")),
      // The lines scroll in their own box: keyboard users reach it with Tab.
      lines.length ? h("pre.logtext.mono", { tabindex: "0", role: "region", "aria-label": "Log lines" }, lines.join("")) : h("p.muted", null, "No log lines yet."));
  }

  async function helpTab(main) {
    let setupPort = 8764;
    try {
      const r = await api("GET", "/api/admin/settings");
      if (r.settings && Number(r.settings.httpPort) > 0) setupPort = Number(r.settings.httpPort);
    } catch (_) { /* the default port then */ }
    if (S.admin.tab !== "help") return;
    const linux = onLinux();
    const p = (...kids) => h("p", null, ...kids);
    const b = (text) => h("b", null, text);
    const examples = [
      ["Apps & sites", "“open Spotify” · “launch Discord” · “open youtube.com”"],
      ["Volume & media", "“volume 30” · “turn it up” · “mute” · “pause” · “next song”"],
      ["Keys & typing", "“press enter” · “press alt f4” · “type see you at 8”"],
      ["Web", "“search for pizza near me” · “lofi beats on YouTube”"],
      ["Deck", "“go to page Games” · or just say a button’s name"],
      ["Games", "“play Rocket League” · “play Sonic on Genesis” · “surprise me” · “resume last game”"],
      ["PC", "“lock the PC” · “screen off” · “shut down” (always asks first)"],
    ];
    const trouble = linux ? [
      p(b("The phone can’t connect."), " Is it on the same Wi-Fi as this PC? Guest networks and “AP isolation” stop devices from seeing each other. If a firewall runs here (ufw, firewalld), allow Veltrano’s phone and setup ports on your home network."),
      p(b("Keys or typing don’t reach a program."), " On a Wayland desktop key presses and typed text go through a virtual keyboard, which needs access to /dev/uinput: the Veltrano package gives it to the person at the screen — log out and in once after installing. Until then key buttons say what is missing. On an X11 desktop they go through the X server."),
      p(b("Typing comes out wrong."), " Veltrano types each character as it is, whatever the keyboard layout or Caps Lock. On a Wayland desktop it can type only what a key of the active layout types: add a layout with the missing characters. If a program still gets other characters, an input method (IBus, Fcitx) is converting them: switch it off there."),
    ] : [
      p(b("The phone can’t connect."), " Is it on the same Wi-Fi as this PC? Guest networks and “AP isolation” stop devices from seeing each other. Windows Firewall must allow Veltrano on private networks, and the network must be set to Private under Settings → Network → Properties."),
      p(b("Keys don’t reach a game or app."), " Windows blocks injected keys into programs running as administrator: run Veltrano as administrator too, or run that program normally."),
      p(b("SmartScreen warns when installing."), " Early builds are not code-signed: choose More info → Run anyway. The SHA-256 of the installer is published on the download page."),
    ];
    const check = h("section.card.connection#doctor", { "aria-label": "Connection" });
    fill(main, ...head("Help", "Quick answers to the usual questions are here; more is on Veltrano’s help page."),
      check,
      h("section.card", null, h("h2", null, "Voice & the secure connection"),
        p("Phone browsers only allow the microphone on secure (https) pages, so Veltrano serves the phone app over https with a certificate it made for itself on this PC."),
        p(b("The quick way:"), " on the warning page tap Advanced → Proceed (Android Chrome) or Show Details → visit this website (iPhone Safari). Some phones ask again after a restart."),
        p(b("The recommended way:"), " install the certificate once, from the pairing page’s Download certificate button or from http://", h("i", null, "this PC’s address"), ":" + setupPort + "/ca.crt. iPhone: Settings → General → VPN & Device Management → Veltrano Local CA → Install, then Settings → General → About → Certificate Trust Settings → turn it on. Android: Settings → Security → Encryption & credentials → Install a certificate → CA certificate → choose the downloaded file."),
        p("The certificate only covers home-network addresses (192.168.x.x, 10.x.x.x, 172.16–31.x.x and .local names), can’t impersonate real web sites, and its private key never leaves this PC."),
        p(b("Where speech is recognized:"), " “On this PC (private)” sends the phone’s recording only to Veltrano on this PC, which recognizes it offline from the names on your deck and in your library. A name from the library follows a verb (“play Sonic”); from a library of more than 750 names it listens for 750, the favorites and the game launched last first, and any other is found by typing it. “The browser’s recognizer” uses the phone browser’s own, which may send your voice to its maker’s servers. Each phone chooses in its menu (⋯ → Recognize speech); phones whose browser has no recognizer, such as Firefox, always use this PC. The listening screen says which one is in use."),
        p("The typing box always works: the microphone key of the phone’s keyboard dictates into it.")),
      h("section.card", null, h("h2", null, "Voice command examples"),
        examples.map(([topic, ex]) => h("div.row", null, h("div.txt", null, h("div.t", null, topic), h("div.s", null, ex))))),
      h("section.card", null, h("h2", null, "Troubleshooting"), trouble));
    connectionCheck(check, false);
  }

  // ---------------------------------------------------------------------
  // The connection check: why a phone may not reach this PC, line by line
  // with the fix, refreshed while it is on screen.

  const LEVELS = { ok: ["✅", "Works"], info: ["ℹ️", "Note"], warn: ["⚠️", "May stop phones"], bad: ["⛔", "Stops phones"] };

  // Keeps host filled with the check every 3 seconds for as long as it is on
  // the page. onlyTrouble hides it while nothing stands in a phone's way.
  function connectionCheck(host, onlyTrouble) {
    let timer = 0;
    async function load() {
      if (!host.isConnected && timer) {
        clearInterval(timer);
        return;
      }
      let r;
      try {
        r = await api("GET", "/api/admin/doctor");
      } catch (_) {
        return;
      }
      if (host.isConnected) drawConnection(host, r, onlyTrouble);
    }
    timer = setInterval(load, 3000);
    load();
  }

  function drawConnection(host, r, onlyTrouble) {
    // What stops phones first; the PC's order otherwise.
    const rank = { bad: 0, warn: 1, info: 2, ok: 3 };
    const findings = (Array.isArray(r.findings) ? r.findings : []).map((f, i) => [f, i])
      .sort((a, b) => ((rank[a[0].level] ?? 2) - (rank[b[0].level] ?? 2)) || a[1] - b[1]).map((x) => x[0]);
    host.hidden = onlyTrouble && !r.trouble;
    if (host.hidden) return;
    // Before the first pass of the firewall and listener checks, "nothing
    // stops a phone" would be a promise the check has not earned yet.
    const summary = !r.checked && !r.trouble ? "Checking the firewall and the listeners…"
      : (r.trouble ? "Something may stop a phone from reaching this PC. " : "Nothing stops a phone from reaching this PC. ")
        + (r.checked ? "Checked at " + new Date(r.checked).toLocaleTimeString() + ", again every few seconds." : "Checking…");
    fill(host, h("h2", null, "Connection"),
      h("p.muted", null, summary),
      h("ul.findings", { "aria-label": "Connection check" }, findings.map(findingItem)));
  }

  function findingItem(f) {
    const [mark, word] = LEVELS[f.level] || LEVELS.info;
    const kids = [h("div.ft", null, h("span.mark", { role: "img", "aria-label": word }, mark), h("b", null, f.title || ""))];
    if (f.text) kids.push(h("p", null, f.text));
    if (f.fix) kids.push(h("p.fix", null, f.fix));
    if (f.command) {
      kids.push(h("div.cmd", null, h("code.mono", null, f.command),
        h("button.btn", {
          type: "button",
          on: { click: async () => { try { await navigator.clipboard.writeText(f.command); toast("Copied"); } catch (_) { toast("Select the command and copy it", "err"); } } },
        }, "Copy")));
    }
    if (f.action === "firewall-fix") {
      kids.push(h("div.actions.left", null, h("button.btn.primary", { type: "button", on: { click: fixFirewall } }, "Fix")));
    }
    return h("li.finding", { "data-level": LEVELS[f.level] ? f.level : "info" }, ...kids);
  }

  async function fixFirewall() {
    const makePrivate = await confirmDialog("Also set this network to Private? Do this only for your home network, never for a café or airport Wi-Fi.", "Set to Private", false);
    try {
      await api("POST", "/api/admin/doctor/fix", { private: makePrivate });
      toast("Windows Firewall now lets Veltrano in");
    } catch (err) {
      toast(failureText(err, "The fix didn’t work"), "err");
    }
  }

  // @end-admin-only

  // ---------------------------------------------------------------------
  // A newer app from the PC
  //
  // The app opens from the worker's cache, which then fetches the files
  // again; when they changed, the page reloads itself, unless the user is in
  // the middle of something: then it offers the reload and leaves the moment
  // to the user.

  function inTheMiddle() {
    if (busy()) return true;
    for (const el of document.querySelectorAll("input, textarea")) {
      if (el.type === "checkbox" || el.type === "radio") continue;
      if (el.value !== el.defaultValue) return true;
    }
    return false;
  }

  let updateOffered = false;
  function offerUpdate() {
    // The deck's picture is this version's markup: the next open draws the
    // new version's own.
    shellUpdated = true;
    store.remove("vt_shot");
    if (updateOffered) return;
    if (inTheMiddle()) {
      updateOffered = true;
      document.body.append(h("div.updated", { role: "status" },
        h("button.btn.primary", { type: "button", on: { click: () => location.reload() } }, "Updated — tap to reload")));
      return;
    }
    // A press on its way, or its outcome on screen: reload after it.
    if (changesInFlight > 0 || toastEl.classList.contains("show")) {
      setTimeout(offerUpdate, 500);
      return;
    }
    location.reload();
  }

  // ---------------------------------------------------------------------
  // Start-up

  function start() {
    // Whatever this draws replaces boot.js's picture, which took no input.
    root.inert = false;
    boot.drawn = false;
    if (ADMIN) {
      bootAdmin();
    } else {
      const params = new URLSearchParams(location.hash.replace(/^#/, ""));
      const pairToken = params.get("pair");
      let shown = Promise.resolve();
      if (pairToken) pairingScreen(pairToken);
      else if (!S.token) unpairedScreen("");
      else {
        showRememberedDeck();
        shown = loadState(true);
      }
      if ("serviceWorker" in navigator && window.isSecureContext && location.protocol === "https:") {
        navigator.serviceWorker.addEventListener("message", (e) => {
          if (e.data && e.data.type === "updated") offerUpdate();
        });
        navigator.serviceWorker.startMessages();
        // Installing the shell fetches five files and compiles the worker,
        // and a shell opened from the cache asks the PC for newer files:
        // the deck reaches the screen first.
        const register = () => navigator.serviceWorker.register("/sw.js").catch(() => { /* not trusted yet */ });
        const askForNewer = () => {
          const worker = navigator.serviceWorker.controller;
          if (worker) worker.postMessage({ type: "refresh" });
        };
        shown.finally(() => setTimeout(() => { register(); askForNewer(); }, 250));
      }
    }
    setInterval(pollTick, POLL_MS);
  }

  // With boot.js's picture of the deck in the page, the screen shows it
  // first: on a slow phone, drawing the deck again and the page's first
  // layout take this script tens of milliseconds.
  if (boot.drawn) nextFrame().then(start);
  else start();
})();
