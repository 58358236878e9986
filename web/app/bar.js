// The command bar: typed commands with live suggestions, the microphone
// button, and the suggestions a command that did not resolve offers.
import { api } from "./api.js";
import { findTile, perform, runCommand } from "./deck.js";
import { fill, h, icon } from "./dom.js";
import { S, selectedProfile } from "./state.js";
import { buzz, hydrateIcons, iconImg } from "./ui.js";
import { startVoice } from "./voice.js";

export function commandBar() {
  const box = h("div.suggest#suggest", { hidden: true, role: "listbox", "aria-label": "Suggestions" });
  const input = h("input#cmd", {
    type: "text", enterkeyhint: "go", autocomplete: "off", autocapitalize: "off", spellcheck: "false",
    "aria-label": "Command",
  });
  // Examples only where they fit.
  const narrow = window.matchMedia("(max-width: 420px)");
  const placeholder = () => {
    input.placeholder = narrow.matches ? "Say or type a command" : "Say or type: “open spotify”, “volume 30”…";
  };
  placeholder();
  if (narrow.addEventListener) narrow.addEventListener("change", placeholder);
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

export function showSuggestions(list, title, bar) {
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
