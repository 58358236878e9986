// The settings page's deck tab: the deck as phones show it, with the edit
// switch, the profiles and an offered update.
import { renderDeck } from "../app/deck.js";
import { fill, h } from "../app/dom.js";
import { openProfiles } from "../app/editor/pages.js";
import { S } from "../app/state.js";
import { buzz } from "../app/ui.js";
import { TABS, head, openTab } from "./settings.js";

export function deckTab(main) {
  const st = S.state;
  if (!st) return;
  const editBtn = h("button.btn", {
    type: "button", class: S.editing ? "btn primary" : "btn", "aria-pressed": String(S.editing),
    on: { click: () => { S.editing = !S.editing; buzz("tap"); deckTab(main); } },
  }, S.editing ? "✓ Done editing" : "✏️ Edit");
  const prof = h("button.btn", { type: "button", on: { click: openProfiles } }, "👤 Profiles");
  const upd = st.updateVersion && TABS.find((t) => t[0] === "updates")[3]
    ? h("button.btn", { type: "button", on: { click: () => openTab("updates") } }, "Update to " + st.updateVersion) : null;
  const host = (S.frame && S.frame.host) || h("div.deckhost#deck");
  fill(main, ...head("Your deck", "This is exactly what your phone shows. Click ✏️ Edit to add buttons, drag to reorder, and test buttons right here."),
    h("div.actions.left", null, editBtn, prof, upd), h("div.deckpanel", null, host));
  S.frame = { admin: true, host };
  renderDeck(host);
}
