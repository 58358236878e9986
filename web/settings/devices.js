// The devices tab: the paired phones, renamed or removed here; the list
// the pairing tab watches for a new phone.
import { api, failureText } from "../app/api.js";
import { fill, h } from "../app/dom.js";
import { confirmDialog, toast } from "../app/ui.js";
import { head, openTab } from "./settings.js";

function fmtTime(t) {
  if (!t || String(t).startsWith("0001")) return "—";
  const d = new Date(t);
  return isNaN(d.getTime()) ? "—" : d.toLocaleString();
}

export async function devicesList() {
  try {
    const r = await api("GET", "/api/admin/devices");
    return Array.isArray(r.devices) ? r.devices : [];
  } catch (_) {
    return null;
  }
}

export async function devicesTab(main) {
  const list = h("div.card.devlist");
  fill(main, ...head("Paired devices", "Every phone gets its own key. Remove a phone and it’s locked out immediately."), list);
  async function draw() {
    const devs = await devicesList();
    if (devs == null) return;
    if (!devs.length) {
      fill(list, h("p", null, "No phones paired yet. ",
        h("a", { href: "#", on: { click: (e) => { e.preventDefault(); openTab("pair"); } } }, "Pair one now"), "."));
      return;
    }
    fill(list, ...devs.map((d) => h("div.row", null,
      h("span.sug-ic", { "aria-hidden": "true" }, "📱"),
      h("div.txt", null, h("div.t", null, d.name || "Phone"),
        h("div.s", null, "Last seen " + fmtTime(d.lastSeen) + " · " + (d.lastIP || "—") + " · paired " + fmtTime(d.created))),
      h("button.btn", {
        type: "button",
        on: {
          click: async () => {
            const name = window.prompt("Device name", d.name || "");
            if (name == null || !name.trim()) return;
            try {
              await api("PATCH", "/api/admin/devices/" + encodeURIComponent(d.id), { name: name.trim() });
            } catch (err) { toast(failureText(err, "Couldn\u2019t rename the phone"), "err"); }
            draw();
          },
        },
      }, "Rename"),
      h("button.btn.danger", {
        type: "button",
        on: {
          click: async () => {
            if (!(await confirmDialog("Remove this phone? It stops working right away.", "Remove"))) return;
            try {
              const r = await api("DELETE", "/api/admin/devices/" + encodeURIComponent(d.id));
              if (r && r.message) toast(r.message, "ok");
            } catch (err) { toast(failureText(err, "Couldn\u2019t remove the phone"), "err"); }
            draw();
          },
        },
      }, "Remove"))));
  }
  draw();
}
