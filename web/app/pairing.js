// The phone's screens before it has a pairing: the pairing screen and the
// one that says how to get a QR code. A paired phone never loads them.
import { api, failureText } from "./api.js";
import { h } from "./dom.js";
import { ADMIN, S, onLinux, store } from "./state.js";
import { loadState } from "./sync.js";
import { buzz, centred, toast } from "./ui.js";

function trayPlace() {
  // A phone that has never loaded the state does not know the PC's system
  // yet: words that hold for both.
  if (!ADMIN && !(S.state ? S.state.os : store.get("vt_os", ""))) return "in the system tray";
  return onLinux() ? "in the panel’s system tray" : "in the taskbar tray";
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

export function pairingScreen(pairToken) {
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
      import("./live.js").then((m) => m.startLive(), () => { /* the next open tries again */ });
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

export function unpairedScreen(message) {
  const place = h("span", null, trayPlace());
  centred(
    h("h1", null, "Connect to your PC"),
    message ? h("p.note.warn", { role: "alert" }, message) : null,
    h("p", null, "On your PC, click the Veltrano icon ", place, " and choose ", h("b", null, "Pair a phone"),
      ". Then scan the QR code with this phone’s camera."),
    h("p.note", null, "Phone and PC must be on the same Wi-Fi / home network. The QR code works for 10 minutes and only once."));
}
