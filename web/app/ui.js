// The small parts every screen uses: library icons, haptics, the toast,
// sheets, the confirmation dialog and a card alone on the page.
import { authHeaders } from "./api.js";
import { fill, h, icon, newId, root } from "./dom.js";
import { S } from "./state.js";

// Icons of library items, fetched once per id for the page's lifetime. The
// PC draws an icon in the background and answers 503 with Retry-After
// until it is done; the tile stays empty meanwhile and shows its fallback
// if the icon never comes.
const ICON_TRIES = 20;

function loadIcon(id) {
  if (!S.icons.has(id)) {
    S.icons.set(id, (async () => {
      try {
        for (let tries = 1; ; tries++) {
          const r = await fetch("/api/icon/" + encodeURIComponent(id), { headers: authHeaders(), credentials: "omit" });
          if (r.status === 503 && tries < ICON_TRIES) {
            const wait = Math.min(5, Math.max(1, Number(r.headers.get("Retry-After")) || 1));
            await new Promise((resolve) => setTimeout(resolve, wait * 1000));
            continue;
          }
          if (!r.ok) return null;
          return URL.createObjectURL(await r.blob());
        }
      } catch (_) {
        return null;
      }
    })());
  }
  return S.icons.get(id);
}

// An image placeholder for a library icon; filled in by hydrateIcons.
export function iconImg(id, fallback) {
  return h("img", { alt: "", "data-icon": id, "data-fallback": fallback || "🚀", draggable: "false" });
}

export function hydrateIcons(scope) {
  for (const img of scope.querySelectorAll("img[data-icon]")) {
    const id = img.getAttribute("data-icon");
    img.removeAttribute("data-icon");
    loadIcon(id).then((url) => {
      if (!url) {
        img.replaceWith(document.createTextNode(img.getAttribute("data-fallback") || "🚀"));
        return;
      }
      const tile = img.closest(".tile");
      if (tile) {
        img.addEventListener("load", () => {
          if (Math.abs(img.naturalWidth - img.naturalHeight) > 8) tile.classList.add("art");
        }, { once: true });
      }
      img.src = url;
    });
  }
}

export function tileIcon(b) {
  const ic = b.icon || "";
  if (ic.startsWith("lib:")) return iconImg(ic.slice(4), "🚀");
  return ic || "▫️";
}

// Colours come from the PC's configuration; only plain colour values may
// reach the style attribute.
export function safeColor(c) {
  return /^#[0-9a-f]{3,8}$/i.test(c) || /^[a-z]+$/i.test(c) ? c : "var(--accent)";
}

const PATTERNS = { tap: 12, ok: [10, 40, 18], err: [40, 60, 40], long: 25, tick: 4 };
export function buzz(kind) {
  if (!S.haptics || typeof navigator.vibrate !== "function") return;
  try { navigator.vibrate(PATTERNS[kind] || 12); } catch (_) { /* not allowed */ }
}

export const toastEl = h("div.toast#toast", { role: "status", "aria-live": "polite" });
document.body.append(toastEl);

export function toast(message, kind) {
  toastEl.className = "toast show" + (kind ? " " + kind : "");
  fill(toastEl,
    kind === "ok" ? h("span.mark", { "aria-hidden": "true" }, "✓") : null,
    kind === "err" ? h("span.mark", { "aria-hidden": "true" }, "!") : null,
    h("span", null, String(message)));
  clearTimeout(S.toastTimer);
  S.toastTimer = setTimeout(() => toastEl.classList.remove("show"), kind === "err" ? 3800 : 2200);
}

// openSheet(title, children, onClose): a panel from the bottom. Returns
// {el, close}.
export function openSheet(title, kids, onClose) {
  const back = h("div.backdrop");
  const titleId = "sheet-" + newId();
  const sheet = h("div.sheet", { role: "dialog", "aria-modal": "true", "aria-labelledby": title ? titleId : null, tabindex: "-1" },
    h("div.grab", { "aria-hidden": "true" }),
    title ? h("h2", { id: titleId }, title) : null,
    kids);
  const entry = { el: sheet, closed: false, close };
  const opener = document.activeElement;
  function close() {
    if (entry.closed) return;
    entry.closed = true;
    const i = S.sheets.indexOf(entry);
    if (i >= 0) S.sheets.splice(i, 1);
    sheet.classList.add("closing");
    back.classList.add("closing");
    if (onClose) onClose();
    setTimeout(() => { sheet.remove(); back.remove(); }, 280);
    if (opener && opener.isConnected && typeof opener.focus === "function" && !S.sheets.length) opener.focus({ preventScroll: true });
  }
  back.addEventListener("click", close);
  // Swipe down from the top of the sheet to close it.
  let startY = null;
  sheet.addEventListener("touchstart", (e) => {
    startY = sheet.scrollTop <= 0 && e.touches.length === 1 ? e.touches[0].clientY : null;
  }, { passive: true });
  sheet.addEventListener("touchmove", (e) => {
    if (startY == null) return;
    const dy = e.touches[0].clientY - startY;
    sheet.style.transform = dy > 0 ? "translate(-50%, " + dy + "px)" : "";
  }, { passive: true });
  sheet.addEventListener("touchend", (e) => {
    if (startY == null) return;
    const dy = e.changedTouches[0].clientY - startY;
    startY = null;
    sheet.style.transform = "";
    if (dy > 110) close();
  });
  document.body.append(back, sheet);
  S.sheets.push(entry);
  const focusable = sheet.querySelector("[autofocus]") || sheet;
  focusable.focus({ preventScroll: true });
  return entry;
}

document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && S.sheets.length) {
    e.preventDefault();
    S.sheets[S.sheets.length - 1].close();
  }
});

export function confirmDialog(message, okLabel, danger) {
  return new Promise((resolve) => {
    let answer = false;
    const cancel = h("button.btn", { type: "button", on: { click: () => sheet.close() } }, "Cancel");
    const ok = h("button.btn", {
      type: "button",
      class: "btn " + (danger === false ? "primary" : "danger"),
      autofocus: true,
      on: { click: () => { answer = true; buzz("long"); sheet.close(); } },
    }, okLabel || "Yes, do it");
    const sheet = openSheet(message, h("div.actions", null, cancel, ok), () => resolve(answer));
  });
}

// A card alone in the middle of the page, in place of the app.
export function centred(...kids) {
  S.frame = null;
  fill(root, h("main.center", null, h("section.card", null, icon("logo", "logo big"), kids)));
}
