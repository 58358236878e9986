// The button sheet: what a button does, its label, voice phrases, icon,
// colour and confirmation, and where it goes; saved with the whole layout.
import { clone, fill, h, icon, newId } from "../dom.js";
import { S, selectedProfile } from "../state.js";
import { confirmDialog, hydrateIcons, iconImg, openSheet, safeColor, tileIcon, toast } from "../ui.js";
import { ACTION_TYPES, COLORS, actionType, defaultAction } from "./kinds.js";
import { editProfiles, saveLayout } from "./pages.js";
import { libraryPicker } from "./picker.js";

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
export function editButton(pageIndex, index) {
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
  if (isNew) ed.picker = libraryPicker((item) => applyItem(ed, item), true);
}

export function drawAll(ed) {
  for (const draw of Object.values(ed.draw)) draw();
}

// Fills the label with text when the user has not typed one.
export function offerLabel(ed, text) {
  if (ed.label.value.trim()) return;
  ed.label.value = text;
  ed.w.label = text;
}

export function applyItem(ed, item) {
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
    // A picker still open (a new button's) would cover the editor and its
    // Save: another kind closes it, "app" opens a fresh one.
    if (ed.picker) ed.picker.close();
    ed.picker = null;
    ed.choice = c;
    ed.w.action = defaultAction(c);
    ed.libName = "";
    drawAll(ed);
    if (c === "app") ed.picker = libraryPicker((item) => applyItem(ed, item), false);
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

export function drawFields(ed) {
  const t = actionType(ed.choice);
  fill(ed.fields, t && t.fields ? t.fields(ed, ed.w.action) : null);
  hydrateIcons(ed.fields);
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
