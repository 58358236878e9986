// The touchpad's live keyboard: the phone's own keyboard in one input
// (#liveKeys), each character sent as it is typed, and a row of the keys a
// phone keyboard lacks, with sticky modifiers that go with the next key.
//
// What is sent is what the input gained or lost since the last change, not
// the key events: Android keyboards compose words and replace predictions
// without any key codes. The input keeps a little text of its own before
// the caret, so that Backspace on a keyboard that sends no key code still
// takes something away that can be seen.
import { fill, h } from "./dom.js";
import { sendLive } from "./live.js";
import { buzz } from "./ui.js";

const KEEP = "  ";
// Past this much typed text, the input starts afresh (between words).
const LONGEST = 48;

// [label, key name as the PC's key combos spell it, accessible name where
// the label is a symbol or short for it]
const NAV = [
  ["Esc", "esc"], ["Tab", "tab"], ["←", "left", "Left arrow"], ["↑", "up", "Up arrow"],
  ["↓", "down", "Down arrow"], ["→", "right", "Right arrow"], ["Home", "home"], ["End", "end"],
  ["PgUp", "pageup", "PgUp (Page Up)"], ["PgDn", "pagedown", "PgDn (Page Down)"], ["Del", "delete", "Del (Delete)"],
];
const FKEYS = Array.from({ length: 12 }, (_, i) => ["F" + (i + 1), "f" + (i + 1)]);
const MODS = [["Ctrl", "ctrl"], ["Alt", "alt"], ["Shift", "shift"], ["Super", "super"]];
// Keys a desktop keyboard sends that the input would otherwise take.
const KEYDOWN = {
  Enter: "enter", Tab: "tab", Escape: "esc", ArrowLeft: "left", ArrowRight: "right", ArrowUp: "up",
  ArrowDown: "down", Home: "home", End: "end", PageUp: "pageup", PageDown: "pagedown", Delete: "delete",
};
const NAMED = new Set("=-,./`[]\\';");

export function keyboardRow() {
  const k = { mods: new Set(), input: null, fn: false, rows: null, modBtns: new Map(), composing: false, last: KEEP };
  const input = h("input.livekeys#liveKeys", {
    type: "text", value: KEEP, autocomplete: "off", autocapitalize: "off", spellcheck: "false",
    enterkeyhint: "send", "aria-label": "Type on the PC",
  });
  k.input = input;
  input.addEventListener("compositionstart", () => { k.composing = true; });
  input.addEventListener("compositionend", () => { k.composing = false; changed(k); });
  input.addEventListener("input", () => changed(k));
  input.addEventListener("keydown", (e) => {
    const name = KEYDOWN[e.key];
    if (!name || e.isComposing) return;
    e.preventDefault();
    press(k, name);
  });
  // The caret stays at the end, where the PC's is.
  const toEnd = () => { if (!k.composing) input.setSelectionRange(input.value.length, input.value.length); };
  input.addEventListener("focus", () => setTimeout(toEnd, 0));
  input.addEventListener("pointerup", () => setTimeout(toEnd, 0));
  // What was typed is on the PC: the input starts afresh for the next time.
  input.addEventListener("blur", () => { if (!k.composing) input.value = k.last = KEEP; });

  const key = ([label, name, aria]) => h("button.key", {
    type: "button", "aria-label": aria || null, on: { click: () => press(k, name) },
  }, label);
  const mod = ([label, name]) => {
    const b = h("button.key.mod", { type: "button", "aria-pressed": "false", on: { click: () => toggleMod(k, name) } }, label);
    k.modBtns.set(name, b);
    return b;
  };
  const fn = h("button.key.mod", { type: "button", "aria-pressed": "false", "aria-label": "F1–12 (function keys)" }, "F1–12");
  k.rows = h("div.keyrow", { role: "group", "aria-label": "Keys" });
  const paintRows = () => {
    fill(k.rows, (k.fn ? FKEYS : NAV).map(key));
    fn.setAttribute("aria-pressed", String(k.fn));
  };
  fn.addEventListener("click", () => { k.fn = !k.fn; paintRows(); buzz("tap"); });
  paintRows();
  const clear = h("button.key", { type: "button", "aria-label": "Backspace", on: { click: () => press(k, "backspace") } }, "⌫");
  const enter = h("button.key", { type: "button", "aria-label": "Enter", on: { click: () => press(k, "enter") } }, "⏎");
  return h("div.keyboard", null,
    h("div.typerow", null, input, h("span.typehint", { "aria-hidden": "true" }, "Type on the PC"), clear, enter),
    h("div.keyrow.mods", { role: "group", "aria-label": "Modifiers" }, MODS.map(mod), fn),
    k.rows);
}

function toggleMod(k, name) {
  if (k.mods.has(name)) k.mods.delete(name);
  else k.mods.add(name);
  paintMods(k);
  buzz("tap");
}

function paintMods(k) {
  for (const [name, b] of k.modBtns) {
    b.setAttribute("aria-pressed", String(k.mods.has(name)));
    b.classList.toggle("on", k.mods.has(name));
  }
}

// A key with the modifiers that are down, which then come up.
function press(k, name, extra) {
  const mods = [...k.mods, ...(extra || [])];
  const msg = { t: "key", k: name };
  if (mods.length) msg.mods = mods;
  if (!sendLive(msg)) return false;
  if (k.mods.size) {
    k.mods.clear();
    paintMods(k);
  }
  buzz("tap");
  return true;
}

// Typed text; with a modifier down, its first character goes as a key
// combination instead ("c" with Ctrl copies).
function type(k, text) {
  if (k.mods.size) {
    const ch = text[0];
    const lower = ch.toLowerCase();
    const named = /^[a-z0-9]$/.test(lower) || NAMED.has(ch) ? lower : ch === " " ? "space" : "";
    if (named) {
      press(k, named, ch !== lower ? ["shift"] : null);
      text = text.slice(1);
    }
  }
  // In parts well within the PC's limit of one message.
  const chars = Array.from(text);
  for (let i = 0; i < chars.length; i += 500) sendLive({ t: "text", s: chars.slice(i, i + 500).join("") });
}

// Sends what the input gained or lost since the last change.
function changed(k) {
  const input = k.input;
  const was = k.last;
  const now = input.value;
  if (now === was) return;
  // By code points, so that an emoji is never split in two.
  const a = Array.from(was);
  const b = Array.from(now);
  let pre = 0;
  while (pre < a.length && pre < b.length && a[pre] === b[pre]) pre++;
  let suf = 0;
  while (suf < a.length - pre && suf < b.length - pre && a[a.length - 1 - suf] === b[b.length - 1 - suf]) suf++;
  const lost = a.length - pre - suf;
  const gained = b.slice(pre, b.length - suf).join("");
  // An edit before the end: the PC's caret goes there and back.
  for (let i = 0; i < suf; i++) sendLive({ t: "key", k: "left" });
  for (let i = 0; i < lost; i++) sendLive({ t: "key", k: "backspace" });
  if (gained) type(k, gained);
  for (let i = 0; i < suf; i++) sendLive({ t: "key", k: "right" });
  k.last = now;
  if (k.composing) return;
  // Keep some text before the caret, and not too much.
  if (!now.startsWith(KEEP) || (b.length > LONGEST && /\s$/.test(now))) {
    input.value = KEEP;
    k.last = KEEP;
  }
}
