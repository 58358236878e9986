// The updates tab: what the last check found, a fresh check, and the
// download and install of a newer version.
import { api, failureText } from "../app/api.js";
import { fill, h } from "../app/dom.js";
import { S } from "../app/state.js";
import { toast } from "../app/ui.js";
import { head } from "./settings.js";

export async function updatesTab(main) {
  let info;
  try {
    info = await api("GET", "/api/admin/update");
  } catch (_) {
    return;
  }
  if (S.admin.tab !== "updates") return;
  drawUpdates(main, info);
  // A check under way (the tray's) is followed until it is done.
  if (info.checking) setTimeout(() => { if (S.admin.tab === "updates") updatesTab(main); }, 1000);
}

function drawUpdates(main, info) {
  // The deck tab's "Update to" button follows what this tab last learnt.
  if (S.state && "latest" in info) {
    if (info.available) S.state.updateVersion = info.latest;
    else delete S.state.updateVersion;
  }
  const checked = info.checkedAt && !String(info.checkedAt).startsWith("0001")
    ? new Date(info.checkedAt).toLocaleString() : "never";
  const latest = (info.latest || "—") + (info.date ? " (" + info.date + ")" : "");
  const check = h("button.btn", { type: "button", on: { click: async () => {
    check.disabled = true;
    check.textContent = "Checking…";
    let reply = null;
    try {
      reply = await api("POST", "/api/admin/update/check");
    } catch (_) { /* a failed check shows in the next reply's error */ }
    if (S.admin.tab !== "updates") return;
    if (reply) drawUpdates(main, reply);
    else {
      check.disabled = false;
      check.textContent = "Check now";
    }
  } } }, "Check now");
  const buttons = [check];
  if (info.available && info.canInstall) {
    const install = h("button.btn.primary", { type: "button", on: { click: async () => {
      install.disabled = true;
      install.textContent = "Downloading…";
      try {
        const r = await api("POST", "/api/admin/update/install");
        toast(r.message, "ok");
      } catch (err) {
        toast(failureText(err, "Something went wrong"), "err");
        install.disabled = false;
        install.textContent = "Download & install";
      }
    } } }, "Download & install");
    buttons.push(install);
  } else if (info.available) {
    buttons.push(h("button.btn.primary", { type: "button", on: { click: async () => {
      try {
        await api("POST", "/api/admin/open", { target: "download" });
      } catch (err) {
        toast(failureText(err, "Something went wrong"), "err");
      }
    } } }, "Open download page"));
  }
  let status = null;
  if (info.available) {
    status = h("div.update", null, h("p", null, h("b", null, "Veltrano " + info.latest + " is available.")),
      info.notes ? h("p.notes", null, info.notes) : null,
      info.cannotInstall ? h("p.note.why", null, info.cannotInstall) : null);
  } else if (info.latest) {
    status = h("p", null, "You’re up to date.");
  }
  fill(main, ...head("Updates", "Updates are signed by Veltrano and checked before installing."),
    h("section.card", null,
      h("div.facts", null,
        h("div.s", null, "Installed"), h("div", null, info.current || ""),
        h("div.s", null, "Latest"), h("div", null, latest),
        h("div.s", null, "Last checked"), h("div", null, checked)),
      info.error ? h("p.note.warn", { role: "status" }, "⚠️ " + info.error) : null,
      status,
      h("div.actions.left", null, ...buttons)));
}
