// Edits of the layout as a whole: its save, pages and their settings, and
// profiles. Every change is made on a copy of all profiles and sent whole,
// guarded by the revision the deck was drawn from.
import { api, failureText } from "../api.js";
import { runFailed } from "../deck.js";
import { clone, h, newId } from "../dom.js";
import { S, selectedProfile, store } from "../state.js";
import { loadState } from "../sync.js";
import { buzz, confirmDialog, openSheet, toast } from "../ui.js";

// Saves all profiles, guarded by the revision the deck was drawn from.
export async function saveLayout(profiles, okText) {
  const st = S.state;
  try {
    const r = await api("PUT", "/api/layout", { baseRev: st.rev, activeProfile: st.activeProfile, profiles });
    if (S.state) S.state.rev = r.rev;
    buzz("ok");
    toast(okText || "Saved", "ok");
    await loadState(false);
    return true;
  } catch (err) {
    if (err.status === 409) {
      toast(failureText(err, "Something went wrong"), "err");
      await loadState(false);
      return false;
    }
    runFailed(err);
    return false;
  }
}

function pageCountText(p) {
  const n = (p.pages || []).length;
  return n + (n === 1 ? " page" : " pages");
}

// A copy of all profiles and, in it, the selected profile.
export function editProfiles() {
  const profiles = clone(S.state.profiles || []);
  const sel = selectedProfile();
  const prof = profiles.find((p) => p.id === (sel && sel.id));
  return { profiles, prof };
}

export function addPage() {
  const { profiles, prof } = editProfiles();
  if (!prof) return;
  prof.pages = prof.pages || [];
  prof.pages.push({ id: newId(), name: "Page " + (prof.pages.length + 1), columns: 3, buttons: [] });
  S.pageIndex = prof.pages.length - 1;
  saveLayout(profiles, "Page added");
}

export function pageSettings() {
  const { profiles, prof } = editProfiles();
  if (!prof || !(prof.pages || []).length) return;
  const i = Math.max(0, Math.min(S.pageIndex, prof.pages.length - 1));
  const pg = prof.pages[i];
  let cols = pg.columns > 0 ? pg.columns : 3;
  const name = h("input.input#pageName", { type: "text", maxlength: "24", value: pg.name || "" });
  const colRow = h("div.chips", { role: "group", "aria-label": "Buttons per row" });
  const paintCols = () => colRow.querySelectorAll("button").forEach((b) => b.setAttribute("aria-pressed", String(Number(b.dataset.n) === cols)));
  for (let n = 2; n <= 6; n++) {
    colRow.append(h("button.chip", { type: "button", "data-n": String(n), on: { click: () => { cols = n; paintCols(); } } }, String(n)));
  }
  paintCols();
  let sheet;
  const kids = [
    h("label.field", { for: "pageName" }, "Page name"), name,
    h("div.field", null, "Buttons per row"), colRow,
  ];
  if (prof.pages.length > 1) {
    const move = (dir) => {
      const j = i + dir;
      sheet.close();
      if (j < 0 || j >= prof.pages.length) return;
      [prof.pages[i], prof.pages[j]] = [prof.pages[j], prof.pages[i]];
      S.pageIndex = j;
      saveLayout(profiles, "Moved");
    };
    kids.push(h("div.actions", null,
      h("button.btn", { type: "button", disabled: i === 0, on: { click: () => move(-1) } }, "◀ Move left"),
      h("button.btn", { type: "button", disabled: i === prof.pages.length - 1, on: { click: () => move(1) } }, "Move right ▶")));
    kids.push(h("button.btn.danger.wide", {
      type: "button",
      on: {
        click: async () => {
          sheet.close();
          const n = (pg.buttons || []).length;
          if (!(await confirmDialog("Delete “" + pg.name + "” and its " + n + " buttons?", "Delete"))) return;
          prof.pages.splice(i, 1);
          S.pageIndex = Math.max(0, S.pageIndex - 1);
          saveLayout(profiles, "Page deleted");
        },
      },
    }, "Delete page"));
  }
  kids.push(h("button.btn.primary.wide", {
    type: "button",
    on: {
      click: () => {
        sheet.close();
        pg.name = name.value.trim() || "Page";
        pg.columns = cols;
        saveLayout(profiles, "Saved");
      },
    },
  }, "Save"));
  sheet = openSheet("Page settings", kids);
}

export function openProfiles() {
  const st = S.state;
  if (!st) return;
  let sheet;
  const sel = selectedProfile() || {};
  const rows = (st.profiles || []).map((p) => {
    // The profile in use has nothing to switch to.
    const use = p.id === sel.id ? null : h("button.btn", {
      type: "button", "aria-label": "Use " + p.name,
      on: {
        click: () => {
          S.profileId = p.id;
          store.set("vt_profile", p.id);
          S.pageIndex = 0;
          sheet.close();
          S.on.render();
        },
      },
    }, "Use");
    const extra = [];
    if (S.editing) {
      extra.push(h("button.btn", {
        type: "button",
        on: {
          click: () => {
            const name = window.prompt("Profile name", p.name);
            if (name == null || !name.trim()) return;
            sheet.close();
            const profiles = clone(st.profiles);
            profiles.find((x) => x.id === p.id).name = name.trim().slice(0, 24);
            saveLayout(profiles, "Renamed");
          },
        },
      }, "Rename"));
      if (st.profiles.length > 1) {
        extra.push(h("button.btn.danger", {
          type: "button", "aria-label": "Delete " + p.name,
          on: {
            click: async () => {
              sheet.close();
              if (!(await confirmDialog("Delete this profile and all its pages?", "Delete"))) return;
              const profiles = clone(st.profiles).filter((x) => x.id !== p.id);
              saveLayout(profiles, "Profile deleted");
            },
          },
        }, "✕"));
      }
    }
    return h("div.row", null,
      h("div.txt", null, h("div.t", null, (p.id === sel.id ? "✅ " : "") + p.name),
        h("div.s", null, pageCountText(p) + (p.id === sel.id ? " · in use" : ""))),
      use, extra);
  });
  const add = h("button.btn.wide", {
    type: "button",
    on: {
      click: () => {
        const name = window.prompt("Name the new profile (e.g. Arcade, Streaming, Work)", "Arcade");
        if (name == null || !name.trim()) return;
        sheet.close();
        const profiles = clone(st.profiles || []);
        const p = { id: newId(), name: name.trim().slice(0, 24), pages: [{ id: newId(), name: "Home", columns: 3, buttons: [] }] };
        profiles.push(p);
        S.profileId = p.id;
        store.set("vt_profile", p.id);
        S.pageIndex = 0;
        saveLayout(profiles, "Profile created");
      },
    },
  }, "+ New profile");
  sheet = openSheet("Profiles", [rows, add]);
}
