// Veltrano web client: the phone app and the PC's settings page share this
// script; the page's role meta tag tells which one is running.
"use strict";

const role = document.querySelector('meta[name="veltrano-role"]')?.content || "phone";
const main = document.getElementById("main");
const statusEl = document.getElementById("status");

function el(tag, attrs = {}, ...kids) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === "onclick") e.addEventListener("click", v);
    else e.setAttribute(k, v);
  }
  for (const k of kids) e.append(k);
  return e;
}

function fragmentParams() {
  return new URLSearchParams(location.hash.replace(/^#/, ""));
}

async function api(method, path, body) {
  const headers = {};
  if (role === "admin") headers["X-Veltrano-Admin"] = localStorage.getItem("vt_admin_key") || "";
  else if (localStorage.getItem("vt_token")) headers["Authorization"] = "Bearer " + localStorage.getItem("vt_token");
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const res = await fetch(path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  let data = {};
  try { data = await res.json(); } catch (_) { /* not JSON */ }
  if (!res.ok) throw Object.assign(new Error(data.error || res.statusText), { status: res.status });
  return data;
}

function show(...nodes) { main.replaceChildren(...nodes); }

// ---- Phone ----

function pairingToken() {
  const fromHash = fragmentParams().get("pair");
  if (fromHash) return fromHash;
  const m = location.pathname.match(/^\/p\/([A-Za-z0-9_-]+)/);
  return m ? m[1] : "";
}

function pairScreen(token) {
  const pin = el("input", { inputmode: "numeric", autocomplete: "one-time-code", placeholder: "PIN from your PC" });
  const name = el("input", { placeholder: "Name of this phone", value: localStorage.getItem("vt_name") || "" });
  const msg = el("p", { class: "error" });
  const go = el("button", { onclick: async () => {
    msg.textContent = "";
    try {
      const r = await api("POST", "/api/pair", { token, pin: pin.value, name: name.value });
      localStorage.setItem("vt_token", r.token);
      localStorage.setItem("vt_name", r.name);
      history.replaceState(null, "", "/");
      phone();
    } catch (e) { msg.textContent = e.message; }
  } }, "Pair");
  show(el("section", { class: "card" }, el("h2", {}, "Pair this phone"), pin, name, go, msg));
}

async function phone() {
  const token = pairingToken();
  if (token) return pairScreen(token);
  if (!localStorage.getItem("vt_token")) {
    return show(el("section", { class: "card" }, el("h2", {}, "Not paired"),
      el("p", {}, "Open Veltrano settings on your PC, choose Pair a phone and scan the QR code.")));
  }
  try {
    const ping = await api("GET", "/api/ping");
    statusEl.textContent = "v" + ping.version;
    const forget = el("button", { onclick: async () => {
      try { await api("POST", "/api/device/forget"); } catch (_) { /* gone anyway */ }
      localStorage.removeItem("vt_token");
      phone();
    } }, "Unpair this phone");
    show(el("section", { class: "card" }, el("h2", {}, "Paired"),
      el("p", {}, "This phone is paired as " + (localStorage.getItem("vt_name") || "Phone") + "."), forget));
  } catch (e) {
    show(el("p", { class: "error" }, e.message));
  }
}

// ---- Settings page ----

async function devicesCard() {
  const list = el("ul", { class: "devices" });
  const card = el("section", { class: "card" }, el("h2", {}, "Paired phones"), list);
  try {
    const r = await api("GET", "/api/admin/devices");
    if (!r.devices.length) list.append(el("li", { class: "muted" }, "No phones paired yet."));
    for (const d of r.devices) {
      list.append(el("li", {}, el("span", {}, d.name),
        el("button", { onclick: async () => { await api("DELETE", "/api/admin/devices/" + d.id); admin(); } }, "Remove")));
    }
  } catch (e) { list.append(el("li", { class: "error" }, e.message)); }
  return card;
}

async function startPairing() {
  try {
    const r = await api("POST", "/api/admin/pair/start");
    const first = (r.urls || [])[0];
    const card = el("section", { class: "card" }, el("h2", {}, "Scan with your phone"),
      first ? el("img", { class: "qr", src: first.qr, alt: "QR code" }) : el("p", { class: "error" }, "No home network found."),
      el("p", {}, "PIN"), el("div", { class: "pin" }, r.pin),
      first ? el("p", { class: "small muted" }, first.url) : "",
      el("button", { onclick: async () => { await api("POST", "/api/admin/pair/cancel"); admin(); } }, "Done"));
    show(card, await devicesCard());
  } catch (e) { show(el("p", { class: "error" }, e.message)); }
}

async function admin() {
  const key = fragmentParams().get("k");
  if (key) {
    localStorage.setItem("vt_admin_key", key);
    history.replaceState(null, "", "/");
  }
  statusEl.textContent = "Settings";
  const pair = el("section", { class: "card" }, el("h2", {}, "Pair a phone"),
    el("button", { onclick: startPairing }, "Pair a phone"));
  show(pair, await devicesCard());
}

if (role === "admin") admin(); else phone();

if ("serviceWorker" in navigator && role === "phone" && location.protocol === "https:") {
  navigator.serviceWorker.register("/sw.js").catch(() => {});
}
