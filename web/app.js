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

  const S = {
    state: null,
    token: store.get("vt_token", ""),
    adminKey: store.get("vt_admin", ""),
    profileId: store.get("vt_profile", ""),
    pageIndex: 0,
    editing: false,
    online: true,
    haptics: store.get("vt_haptics", true) !== false,
    dragging: false,
  };

  const UNREACHABLE = "Can’t reach your PC — is Veltrano running and is this phone on the same Wi-Fi?";
  const root = document.getElementById("root");

  // ---------------------------------------------------------------------
  // Small utilities

  const ESC = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
  function esc(s) {
    return String(s == null ? "" : s).replace(/[&<>"']/g, (c) => ESC[c]);
  }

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
  function h(spec, attrs, ...kids) {
    const m = /^([a-z0-9]+)?((?:[.#][\w-]+)*)$/i.exec(spec) || [];
    const el = document.createElement(m[1] || "div");
    for (const part of (m[2] || "").match(/[.#][\w-]+/g) || []) {
      if (part[0] === "#") el.id = part.slice(1);
      else el.classList.add(part.slice(1));
    }
    for (const [k, v] of Object.entries(attrs || {})) {
      if (v == null || v === false) continue;
      if (k === "on") for (const [ev, fn] of Object.entries(v)) el.addEventListener(ev, fn);
      else if (k === "style") el.style.cssText = v;
      else if (k === "html") el.innerHTML = v;
      else if (k in el && typeof v !== "string") el[k] = v;
      else el.setAttribute(k, v === true ? "" : v);
    }
    for (const kid of kids.flat(Infinity)) {
      if (kid == null || kid === false) continue;
      el.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
    }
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
      if (S.adminKey) hd["X-Veltrano-Admin"] = S.adminKey;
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

  async function api(method, path, body) {
    const headers = authHeaders();
    if (body !== undefined) headers["Content-Type"] = "application/json";
    let res;
    try {
      res = await fetch(path, {
        method,
        headers,
        body: body === undefined ? undefined : JSON.stringify(body),
        cache: "no-store",
        credentials: "omit",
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
  // Icons of library items, fetched once per id for the page's lifetime

  const iconCache = new Map();
  function loadIcon(id) {
    if (!iconCache.has(id)) {
      iconCache.set(id, (async () => {
        try {
          const r = await fetch("/api/icon/" + encodeURIComponent(id), { headers: authHeaders(), credentials: "omit" });
          if (!r.ok) return null;
          return URL.createObjectURL(await r.blob());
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
  let toastTimer = 0;
  function toast(message, kind) {
    toastEl.className = "toast show" + (kind ? " " + kind : "");
    toastEl.replaceChildren(
      kind === "ok" ? h("span.mark", { "aria-hidden": "true" }, "✓") : null,
      kind === "err" ? h("span.mark", { "aria-hidden": "true" }, "!") : null,
      h("span", null, String(message)));
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => toastEl.classList.remove("show"), kind === "err" ? 3800 : 2200);
  }

  function setOnline(on) {
    if (S.online === on) return;
    S.online = on;
    paintOnline();
  }
  function paintOnline() {
    const el = document.getElementById("online");
    if (!el) return;
    el.classList.toggle("off", !S.online);
    el.querySelector(".word").textContent = S.online ? "Connected" : "Offline";
  }

  const sheets = [];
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
      const i = sheets.indexOf(entry);
      if (i >= 0) sheets.splice(i, 1);
      sheet.classList.add("closing");
      back.classList.add("closing");
      if (onClose) onClose();
      setTimeout(() => { sheet.remove(); back.remove(); }, 280);
      if (opener && opener.isConnected && typeof opener.focus === "function" && !sheets.length) opener.focus({ preventScroll: true });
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
    sheets.push(entry);
    const focusable = sheet.querySelector("[autofocus]") || sheet;
    focusable.focus({ preventScroll: true });
    return entry;
  }

  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape" && sheets.length) {
      e.preventDefault();
      sheets[sheets.length - 1].close();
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
    return os === "linux";
  }
  function trayPlace() {
    return onLinux() ? "in the panel’s system tray" : "in the taskbar tray";
  }

  // ---------------------------------------------------------------------
  // Phone screens: pairing, unpaired, retry

  function centred(...kids) {
    S.frame = null;
    root.replaceChildren(h("main.center", null, h("section.card", null, icon("logo", "logo big"), kids)));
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
    centred(
      h("h1", null, "Connect to your PC"),
      message ? h("p.note.warn", { role: "alert" }, message) : null,
      h("p", null, "On your PC, click the Veltrano icon " + trayPlace() + " and choose ", h("b", null, "Pair a phone"),
        ". Then scan the QR code with this phone’s camera."),
      h("p.note", null, "Phone and PC must be on the same Wi-Fi / home network. The QR code works for 10 minutes and only once."));
  }

  function unpair() {
    S.token = "";
    S.state = null;
    S.editing = false;
    store.remove("vt_token");
    for (const s of sheets.slice()) s.close();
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
        if (!S.state) retryCard(err);
        else toast(failureText(err, UNREACHABLE), "err");
      } else {
        toast(failureText(err, UNREACHABLE), "err");
      }
      return;
    }
    if (!ADMIN && !S.token) return; // unpaired meanwhile
    S.state = st;
    S.retrying = false;
    if (st.os) store.set("vt_os", st.os);
    applyTheme(st.theme);
    if (!(st.profiles || []).some((p) => p.id === S.profileId)) S.profileId = st.activeProfile || "";
    if (ADMIN) renderAdmin();
    else renderPhone();
  }

  async function checkRev() {
    try {
      const r = await api("GET", "/api/rev");
      if (S.state && r.rev !== S.state.rev) await loadState(false);
    } catch (_) { /* the online indicator tells */ }
  }

  function pollTick() {
    if (document.hidden || S.editing || sheets.length || S.dragging) return;
    if (!S.state) {
      // The retry card keeps trying quietly, so the app comes back by itself.
      if (S.retrying && !ADMIN) {
        if (loading) return;
        loading = api("GET", "/api/rev").then(() => loadState(true), () => {}).finally(() => { loading = null; });
      }
      return;
    }
    checkRev();
  }

  document.addEventListener("visibilitychange", () => {
    if (!document.hidden && S.state && !S.editing) checkRev();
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
      root.replaceChildren(frame);
      S.frame = { pc, editBtn, host };
      paintOnline();
    }
    S.frame.pc.textContent = S.state.pcName || "";
    S.frame.editBtn.classList.toggle("on", S.editing);
    S.frame.editBtn.setAttribute("aria-pressed", String(S.editing));
    renderDeck(S.frame.host);
  }

  function toggleEdit() {
    if (!S.state) return;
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
    return speechClass() ? "Ready — tap the mic button" : "This browser has no speech recognition — use keyboard dictation";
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
      h("div.row", null, h("div.txt", null, h("div.t", null, "Voice"), h("div.s", null, voiceSubtitle())), help),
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
    host.replaceChildren(tabs, strip, dots, media, bar.el);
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

    d.tabs.replaceChildren(
      prof ? h("button.chip.profile", { type: "button", "aria-haspopup": "dialog", on: { click: () => openProfiles() } }, "👤 " + prof.name + " ▾") : null,
      pages.map((pg, i) => h("button.chip.pagechip", {
        type: "button", "data-index": String(i),
        on: { click: () => { buzz("tap"); scrollToPage(i, true); } },
      }, pg.name)));

    d.strip.replaceChildren(...pages.map((pg, i) => pageSection(pg, i)));
    d.dots.replaceChildren(...(pages.length > 1 ? pages.map(() => h("span.dot")) : []));
    d.media.hidden = !(S.state.mediaStrip && !S.editing);
    markPage();
    scrollToPage(S.pageIndex, false);
    hydrateIcons(d.strip);
  }

  function pageSection(pg, index) {
    const cols = pg.columns > 0 ? pg.columns : 3;
    const grid = h("div.grid", { style: "--cols:" + cols, role: "group", "aria-label": pg.name });
    const buttons = pg.buttons || [];
    for (const b of buttons) grid.append(tile(b, pg));
    if (!buttons.length) grid.append(h("p.empty", null, "No buttons yet. Tap ✏️ to add some."));
    return h("section.page", { "data-page-id": pg.id, "data-index": String(index), "aria-label": pg.name }, grid);
  }

  function tileIcon(b) {
    const ic = b.icon || "";
    if (ic.startsWith("lib:")) return iconImg(ic.slice(4), "🚀");
    return ic || "▫️";
  }

  function tile(b, pg) {
    const t = h("button.tile", {
      type: "button",
      "data-id": b.id,
      "aria-label": b.label || "Button",
      style: b.color ? "--c:" + safeColor(b.color) : null,
    }, h("span.ic", { "aria-hidden": "true" }, tileIcon(b)), h("span.lb", { "aria-hidden": "true" }, b.label || ""));
    t.addEventListener("click", () => pressTile(t, b));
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
      if (i === S.pageIndex) c.scrollIntoView({ block: "nearest", inline: "nearest" });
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

  let dragEndedAt = 0;
  function pressTile(t, b) {
    if (Date.now() - dragEndedAt < 50 || t.dataset.dragged) return;
    if (S.editing) return; // the editor opens tiles in edit mode
    buzz("tap");
    const a = b.action || {};
    if (a.type === "page") {
      goToPageId(a.target);
      return;
    }
    perform((confirm) => api("POST", "/api/run", { buttonId: b.id, confirm }), t);
  }

  function openProfiles() {
    const st = S.state;
    if (!st) return;
    let sheet;
    const rows = (st.profiles || []).map((p) => h("button.sug", {
      type: "button",
      "aria-current": p.id === (selectedProfile() || {}).id ? "true" : null,
      on: {
        click: () => {
          S.profileId = p.id;
          store.set("vt_profile", p.id);
          S.pageIndex = 0;
          buzz("tap");
          sheet.close();
          renderAny();
        },
      },
    }, h("span.sug-ic", null, p.id === (selectedProfile() || {}).id ? icon("check") : "👤"), h("span.sug-name", null, p.name),
    h("span.sug-kind", null, (p.pages || []).length + ((p.pages || []).length === 1 ? " page" : " pages"))));
    sheet = openSheet("Profiles", h("div.suggest", { style: "margin:0" }, rows));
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
      if (tile) {
        tile.classList.remove("flash");
        void tile.offsetWidth;
        tile.classList.add("flash");
        setTimeout(() => tile.classList.remove("flash"), 450);
      }
      toast(r.message || "Done", "ok");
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

  let activeBar = null;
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
    input.addEventListener("blur", () => setTimeout(() => hideSuggestions(bar), 200));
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
    activeBar = bar;
    return bar;
  }

  function hideSuggestions(bar) {
    bar = bar || activeBar;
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
    bar = bar || activeBar;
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
    bar.box.replaceChildren(title ? h("div.sug-title", null, title) : null, ...rows);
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

  function startVoice() {
    buzz("tap");
    const Rec = speechClass();
    if (!Rec || !window.isSecureContext) {
      voiceHelp();
      return;
    }
    const mic = activeBar && activeBar.mic;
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
        if (code === "not-allowed" || code === "service-not-allowed") {
          cancelled = true;
          toast("Microphone access was blocked — allow it in your browser settings", "err");
        } else if (code === "no-speech") {
          toast("Didn’t hear anything", "err");
        } else if (code === "network") {
          toast("Voice recognition needs an internet connection on the phone", "err");
        }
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
    kids.push(h("p.note", null, h("b", null, "Works everywhere:"), " tap the text box and use the 🎤 key on your phone’s keyboard to dictate — then press Go."));
    let sheet;
    const got = h("button.btn.primary.wide", {
      type: "button",
      on: { click: () => { sheet.close(); if (activeBar) activeBar.input.focus(); } },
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
        dragEndedAt = Date.now();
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
  // The settings page (role admin): key from the fragment, pairing and
  // devices, and the deck.

  function showOpenFromTray() {
    S.state = null;
    S.frame = null;
    const where = onLinux() ? "in your panel’s system tray" : "in your Windows taskbar tray or Mac menu bar";
    root.replaceChildren(h("main.center", null, h("section.card", null, icon("logo", "logo big"),
      h("h1", null, "Open Veltrano from the tray"),
      h("p", null, "For security, this settings page only opens from the Veltrano icon " + where + " (click it, then ",
        h("b", null, "Open settings"), ")."))));
  }

  function adminStart() {
    const params = new URLSearchParams(location.hash.replace(/^#/, ""));
    const key = params.get("k");
    if (key) {
      S.adminKey = key;
      store.set("vt_admin", key);
    }
    if (location.hash) history.replaceState(null, "", location.pathname + location.search);
    if (!S.adminKey) {
      showOpenFromTray();
      return;
    }
    loadState(true);
  }

  function renderAdmin() {
    if (!S.frame) {
      const host = h("div.deckhost#deck");
      const side = h("div");
      const main = h("main", null,
        h("section.card", null, h("h1", null, "Deck"), h("div.row", null,
          h("div.txt", null, h("div.t", null, "Edit the deck"), h("div.s", null, "Drag tiles to reorder them")),
          h("input.switch", { type: "checkbox", "aria-label": "Edit the deck", on: { change: toggleEdit } })),
        host),
        side);
      root.replaceChildren(h("div.admin", null,
        h("nav", null, h("div.brand", null, icon("logo", "logo"), "Veltrano")),
        main));
      S.frame = { host, side, admin: true };
      renderPairingCards(side);
    }
    renderDeck(S.frame.host);
  }

  async function renderPairingCards(side) {
    const list = h("ul.list");
    const pairBox = h("div");
    const startBtn = h("button.btn.primary", { type: "button", on: { click: startPairing } }, icon("qr"), "Pair a phone");
    side.replaceChildren(
      h("section.card", null, h("h1", null, "Pair a phone"), pairBox, startBtn),
      h("section.card", null, h("h1", null, "Paired phones"), list));
    async function listDevices() {
      try {
        const r = await api("GET", "/api/admin/devices");
        const devs = r.devices || [];
        list.replaceChildren(...(devs.length ? devs.map((d) => h("li.row", null,
          h("div.txt", null, h("div.t", null, d.name || "Phone")),
          h("button.btn.danger", {
            type: "button",
            on: { click: async () => {
              if (!(await confirmDialog("Remove “" + (d.name || "Phone") + "”?", "Remove"))) return;
              try { await api("DELETE", "/api/admin/devices/" + encodeURIComponent(d.id)); } catch (err) { toast(failureText(err, "Something went wrong"), "err"); }
              listDevices();
            } },
          }, "Remove"))) : [h("li.muted", null, "No phones paired yet.")]));
      } catch (err) {
        list.replaceChildren(h("li.muted", null, failureText(err, "Something went wrong")));
      }
    }
    async function startPairing() {
      try {
        const r = await api("POST", "/api/admin/pair/start");
        const first = (r.urls || [])[0];
        pairBox.replaceChildren(
          first ? h("img.qr", { src: first.qr, alt: "QR code for pairing" }) : h("p.note.warn", null, "No home network found."),
          h("p", null, "PIN"), h("div.bigpin", null, r.pin || ""),
          first ? h("p.mono.muted", null, first.url) : null);
      } catch (err) {
        toast(failureText(err, "Something went wrong"), "err");
      }
      listDevices();
    }
    listDevices();
  }

  // ---------------------------------------------------------------------
  // Start-up

  function start() {
    if (ADMIN) {
      adminStart();
    } else {
      const params = new URLSearchParams(location.hash.replace(/^#/, ""));
      const pairToken = params.get("pair");
      if (pairToken) pairingScreen(pairToken);
      else if (!S.token) unpairedScreen("");
      else loadState(true);
      if ("serviceWorker" in navigator && window.isSecureContext && location.protocol === "https:") {
        navigator.serviceWorker.register("/sw.js").catch(() => { /* not trusted yet */ });
      }
    }
    setInterval(pollTick, ADMIN ? 8000 : 5000);
  }

  start();
})();
