// The button sheet's part for each kind of action, the macro steps among
// them.
import { clone, h } from "../dom.js";
import { onLinux } from "../state.js";
import { iconImg } from "../ui.js";
import { applyItem, drawAll, offerLabel } from "./button.js";
import { KEY_CHIPS, MEDIA_KEYS, POWER, SITES, STEP_ORDER, actionType, lastSegment, stepKind } from "./kinds.js";
import { libraryPicker } from "./picker.js";

function textField(id, labelText, value, attrs, onInput) {
  const input = h("input.input", Object.assign({ id, type: "text", value: value || "" }, attrs || {}));
  input.addEventListener("input", () => onInput(input.value));
  return [h("label.field", { for: id }, labelText), input];
}

function chipRow(items) {
  return h("div.chips", null, items.map(([text, fn]) => h("button.chip", { type: "button", on: { click: fn } }, text)));
}

export function appFields(ed, a) {
  const w = ed.w;
  const name = ed.libName || (a.type && a.type !== "none" ? lastSegment(a.target) : "") || "Nothing chosen";
  return h("div.row", null,
    h("span.sug-ic", { "aria-hidden": "true" }, String(w.icon || "").startsWith("lib:") ? iconImg(w.icon.slice(4), "🚀") : "🚀"),
    h("div.txt", null, h("div.t", null, name), h("div.s", null, "From your PC’s apps & games")),
    h("button.btn", { type: "button", on: { click: () => libraryPicker((item) => applyItem(ed, item), false) } }, "Choose…"));
}

export function urlFields(ed, a) {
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

export function mediaFields(ed, a) {
  return chipRow(MEDIA_KEYS.map(([t, e, n]) => [e + " " + n, () => {
    a.target = t;
    ed.w.icon = e;
    // Another key's name was the label this sheet gave; the new key's replaces it.
    if (MEDIA_KEYS.some((m) => m[2] === ed.label.value.trim())) ed.label.value = "";
    offerLabel(ed, n);
    drawAll(ed);
  }]));
}

export function volumeFields(ed, a) {
  if (!(a.value >= 0)) a.value = 30;
  const out = h("b", null, (a.value || 0) + "%");
  const slider = h("input.range", { type: "range", min: "0", max: "100", step: "2", value: String(a.value || 0), "aria-label": "Volume" });
  slider.addEventListener("input", () => { a.value = Number(slider.value); out.textContent = a.value + "%"; });
  return [h("div.field", null, "Volume: ", out), slider];
}

export function keysFields(ed, a) {
  return [
    textField("fKeys", "Keys (e.g. ctrl+shift+esc, alt+f4, enter)", a.target, { autocapitalize: "off", autocomplete: "off", spellcheck: "false" }, (v) => { a.target = v; }),
    chipRow(KEY_CHIPS.map((c) => [c, () => {
      a.target = c;
      offerLabel(ed, c);
      drawAll(ed);
    }])),
  ];
}

export function textFields(ed, a) {
  const ta = h("textarea.input#fText", { maxlength: "2000", rows: "4" });
  ta.value = a.target || "";
  ta.addEventListener("input", () => { a.target = ta.value; });
  return [h("label.field", { for: "fText" }, "Text to type into the active window"), ta];
}

export function systemFields(ed, a) {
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

export function pageFields(ed, a) {
  const pages = ed.prof.pages || [];
  if (!a.target && pages[0]) a.target = pages[0].id;
  const sel = h("select.input#fPage", { on: { change: () => { a.target = sel.value; } } },
    pages.map((p) => h("option", { value: p.id, selected: p.id === a.target }, p.name)));
  return [h("label.field", { for: "fPage" }, "Jump to"), sel];
}

export function launchFields(ed, a) {
  return [
    textField("fTarget", "Program, shortcut or AppsFolder id", a.target,
      { placeholder: onLinux() ? "/usr/bin/firefox" : "C:\\Program Files\\App\\app.exe", autocapitalize: "off" }, (v) => { a.target = v; }),
    textField("fArgs", "Arguments (optional)", a.args, { autocapitalize: "off" }, (v) => { if (v) a.args = v; else delete a.args; }),
    textField("fDir", "Start in folder (optional)", a.dir, { autocapitalize: "off" }, (v) => { if (v) a.dir = v; else delete a.dir; }),
  ];
}

export function openFields(ed, a) {
  return textField("fTarget", "File or folder path", a.target,
    { placeholder: onLinux() ? "/home/you/Videos" : "C:\\Users\\you\\Videos", autocapitalize: "off" }, (v) => { a.target = v; });
}

export function commandFields(ed, a) {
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

export function macroEditor(a, redraw) {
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
