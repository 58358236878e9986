// The kinds of action the editor sets up, one row each, and the choices
// their fields offer.
import { drawFields } from "./button.js";
import { appFields, commandFields, keysFields, launchFields, macroEditor, mediaFields, openFields, pageFields, systemFields, textFields, urlFields, volumeFields } from "./fields.js";

export const COLORS = ["#7c5cff", "#3d8bfd", "#22d3c5", "#2fd27a", "#b4e33d", "#ffd23f",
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
export const ACTION_TYPES = [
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
export const STEP_ORDER = ["keys", "text", "delay", "media", "volume", "url", "app", "system"];

export const actionType = (type) => ACTION_TYPES.find((t) => t.type === type);

export function defaultAction(choice) {
  const t = actionType(choice);
  return t && t.fresh ? t.fresh() : { type: "none" };
}

export const MEDIA_KEYS = [["playpause", "⏯️", "Play/Pause"], ["prev", "⏮️", "Previous"], ["next", "⏭️", "Next"],
  ["stop", "⏹️", "Stop"], ["voldown", "🔉", "Vol −"], ["volup", "🔊", "Vol +"], ["mute", "🔇", "Mute"]];

export const POWER = [["lock", "🔒", "Lock"], ["sleep", "💤", "Sleep"], ["monitoroff", "🌙", "Screen off"],
  ["signout", "🚪", "Sign out"], ["restart", "🔄", "Restart"], ["shutdown", "🔌", "Shut down"]];

export const KEY_CHIPS = ["enter", "esc", "space", "tab", "f11", "alt+tab", "alt+f4", "win+d", "ctrl+c", "ctrl+v",
  "ctrl+z", "win+shift+s", "ctrl+shift+esc", "win+tab", "win+l"];

export const SITES = [["YouTube", "📺", "https://www.youtube.com/"], ["Netflix", "🎬", "https://www.netflix.com/"],
  ["Spotify app", "🎧", "spotify:"], ["Twitch", "🟣", "https://www.twitch.tv/"],
  ["Disney+", "✨", "https://www.disneyplus.com/"], ["Prime Video", "📦", "https://www.primevideo.com/"],
  ["Plex", "🍿", "https://app.plex.tv/desktop"], ["Steam Big Picture", "🎮", "steam://open/bigpicture"]];

export function lastSegment(target) {
  const t = String(target || "");
  const i = Math.max(t.lastIndexOf("/"), t.lastIndexOf("\\"));
  return i >= 0 ? t.slice(i + 1) : t;
}

export function stepKind(s) {
  if (s.type === "launch" || s.type === "launchbox") return "app";
  return s.type;
}
