// The settings tab: general switches, the theme, what phones may do, and
// the network ports; every change is saved at once.
import { api, failureText } from "../app/api.js";
import { fill, h } from "../app/dom.js";
import { S } from "../app/state.js";
import { applyTheme } from "../app/sync.js";
import { toast } from "../app/ui.js";
import { head } from "./settings.js";

const THEME_EMOJI = ["🌌", "⬛", "🕹️", "🌊", "🌅", "☀️"];

export async function settingsTab(main) {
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
      sw("allowPhoneInput", "Allow touchpad and keyboard from phones", "Paired phones can move the pointer, click, scroll and type on this PC."),
      sw("showNowPlaying", "Show what’s playing on phones", "Paired phones see the title, artist and cover of what this PC plays, and can control the player."),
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
