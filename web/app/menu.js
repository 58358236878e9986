// The phone's menu: haptics, the choice of recognizer, help, and the
// pairing. It loads when first opened.
import { api } from "./api.js";
import { h } from "./dom.js";
import { S, store } from "./state.js";
import { buzz, confirmDialog, openSheet } from "./ui.js";
import { canRecord, speechClass, voiceHelp, voiceMode, voiceModeName } from "./voice.js";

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

export function openMenu() {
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
        S.on.unauthorized();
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
    h("p.note", null, "“open Spotify” · “volume 30” · “touchpad” · “mute” · “next song” · “pause” · “type hello” · “press enter” · “search for pizza near me” · “lofi on YouTube” · “go to page Games” · “lock the PC” · “play Rocket League” · “surprise me” · “resume last game”"),
    h("h3", null, "This phone"),
    h("p.note", null, "Paired as ", h("b", null, st.deviceName || "Phone"), " with " + (st.pcName || "your PC") + " · Veltrano " + (st.version || "")),
    h("div.actions", null, unpairBtn, reload),
  ]);
}
