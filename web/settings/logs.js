// The logs tab: the log's last lines and its folder.
import { api, failureText } from "../app/api.js";
import { fill, h } from "../app/dom.js";
import { S, onLinux } from "../app/state.js";
import { toast } from "../app/ui.js";
import { head, openTab } from "./settings.js";

export async function logsTab(main) {
  let r, set;
  try {
    [r, set] = await Promise.all([api("GET", "/api/admin/logs"), api("GET", "/api/admin/settings").catch(() => ({}))]);
  } catch (_) {
    return;
  }
  if (S.admin.tab !== "logs") return;
  const lines = Array.isArray(r.lines) ? r.lines : [];
  // The folder in use, as the PC reports it: a data folder set by the user
  // or by a portable install lives elsewhere than the usual place.
  const where = set.logDir || (onLinux() ? "~/.config/Veltrano/logs" : "%APPDATA%\\Veltrano\\logs");
  fill(main, ...head("Logs", "Kept on this computer only (" + where + "). Tokens, PINs and keys are never written."),
    h("div.actions.left", null,
      h("button.btn", { type: "button", on: { click: () => openTab("logs") } }, "Refresh"),
      h("button.btn", { type: "button", on: { click: async () => { try { await api("POST", "/api/admin/open", { target: "logs" }); } catch (err) { toast(failureText(err, "Something went wrong"), "err"); } } } }, "Open folder")),
    // The lines scroll in their own box: keyboard users reach it with Tab.
    lines.length ? h("pre.logtext.mono", { tabindex: "0", role: "region", "aria-label": "Log lines" }, lines.join("")) : h("p.muted", null, "No log lines yet."));
}
