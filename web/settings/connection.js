// The connection check: why a phone may not reach this PC, line by line
// with the fix, refreshed while it is on screen.
import { api, failureText } from "../app/api.js";
import { fill, h } from "../app/dom.js";
import { confirmDialog, toast } from "../app/ui.js";

const LEVELS = { ok: ["✅", "Works"], info: ["ℹ️", "Note"], warn: ["⚠️", "May stop phones"], bad: ["⛔", "Stops phones"] };

// Keeps host filled with the check every 3 seconds for as long as it is on
// the page. onlyTrouble hides it while nothing stands in a phone's way.
export function connectionCheck(host, onlyTrouble) {
  let timer = 0;
  async function load() {
    if (!host.isConnected && timer) {
      clearInterval(timer);
      return;
    }
    let r;
    try {
      r = await api("GET", "/api/admin/doctor");
    } catch (_) {
      return;
    }
    if (host.isConnected) drawConnection(host, r, onlyTrouble);
  }
  timer = setInterval(load, 3000);
  load();
}

function drawConnection(host, r, onlyTrouble) {
  // What stops phones first; the PC's order otherwise.
  const rank = { bad: 0, warn: 1, info: 2, ok: 3 };
  const findings = (Array.isArray(r.findings) ? r.findings : []).map((f, i) => [f, i])
    .sort((a, b) => ((rank[a[0].level] ?? 2) - (rank[b[0].level] ?? 2)) || a[1] - b[1]).map((x) => x[0]);
  host.hidden = onlyTrouble && !r.trouble;
  if (host.hidden) return;
  // Before the first pass of the firewall and listener checks, "nothing
  // stops a phone" would be a promise the check has not earned yet.
  const summary = !r.checked && !r.trouble ? "Checking the firewall and the listeners…"
    : (r.trouble ? "Something may stop a phone from reaching this PC. " : "Nothing stops a phone from reaching this PC. ")
      + (r.checked ? "Checked at " + new Date(r.checked).toLocaleTimeString() + ", again every few seconds." : "Checking…");
  fill(host, h("h2", null, "Connection"),
    h("p.muted", null, summary),
    h("ul.findings", { "aria-label": "Connection check" }, findings.map(findingItem)));
}

function findingItem(f) {
  const [mark, word] = LEVELS[f.level] || LEVELS.info;
  const kids = [h("div.ft", null, h("span.mark", { role: "img", "aria-label": word }, mark), h("b", null, f.title || ""))];
  if (f.text) kids.push(h("p", null, f.text));
  if (f.fix) kids.push(h("p.fix", null, f.fix));
  if (f.command) {
    kids.push(h("div.cmd", null, h("code.mono", null, f.command),
      h("button.btn", {
        type: "button",
        on: { click: async () => { try { await navigator.clipboard.writeText(f.command); toast("Copied"); } catch (_) { toast("Select the command and copy it", "err"); } } },
      }, "Copy")));
  }
  if (f.action === "firewall-fix") {
    kids.push(h("div.actions.left", null, h("button.btn.primary", { type: "button", on: { click: fixFirewall } }, "Fix")));
  }
  return h("li.finding", { "data-level": LEVELS[f.level] ? f.level : "info" }, ...kids);
}

async function fixFirewall() {
  const makePrivate = await confirmDialog("Also set this network to Private? Do this only for your home network, never for a café or airport Wi-Fi.", "Set to Private", false);
  try {
    await api("POST", "/api/admin/doctor/fix", { private: makePrivate });
    toast("Windows Firewall now lets Veltrano in");
  } catch (err) {
    toast(failureText(err, "The fix didn’t work"), "err");
  }
}
