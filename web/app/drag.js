// Dragging tiles to reorder them in edit mode; a drop saves the new order.
import { clone } from "./dom.js";
import { S, UNREACHABLE, selectedProfile } from "./state.js";
import { buzz, toast } from "./ui.js";

// Blocks page scrolling on touch while a tile is dragged.
document.addEventListener("touchmove", (e) => { if (S.dragging) e.preventDefault(); }, { passive: false });

export function bindDrag(t, pg) {
  t.addEventListener("pointerdown", (down) => {
    if (!S.editing || !down.isPrimary || down.button !== 0) return;
    const grid = t.parentElement;
    const startX = down.clientX;
    const startY = down.clientY;
    const before = Array.from(grid.querySelectorAll(".tile[data-id]"), (x) => x.dataset.id);
    let floatEl = null;
    let offX = 0;
    let offY = 0;
    let lastX = startX;
    let lastY = startY;
    const timer = setTimeout(begin, down.pointerType === "mouse" ? 180 : 320);

    function begin() {
      S.dragging = true;
      buzz("long");
      const r = t.getBoundingClientRect();
      offX = startX - r.left;
      offY = startY - r.top;
      floatEl = t.cloneNode(true);
      floatEl.classList.add("float");
      floatEl.removeAttribute("id");
      floatEl.setAttribute("aria-hidden", "true");
      floatEl.style.width = r.width + "px";
      floatEl.style.height = r.height + "px";
      document.body.append(floatEl);
      place(lastX, lastY);
      t.classList.add("dim");
      try { t.setPointerCapture(down.pointerId); } catch (_) { /* released */ }
    }
    function place(x, y) {
      floatEl.style.left = x - offX + "px";
      floatEl.style.top = y - offY + "px";
    }
    function move(ev) {
      if (ev.pointerId !== down.pointerId) return;
      lastX = ev.clientX;
      lastY = ev.clientY;
      if (!floatEl) {
        if (Math.hypot(lastX - startX, lastY - startY) > 10) stop(false);
        return;
      }
      ev.preventDefault();
      place(lastX, lastY);
      const under = document.elementFromPoint(lastX, lastY);
      const other = under && under.closest(".tile[data-id]");
      if (!other || other === t || other.parentElement !== grid) return;
      const tiles = Array.from(grid.children);
      const forward = tiles.indexOf(other) > tiles.indexOf(t);
      grid.insertBefore(t, forward ? other.nextSibling : other);
      buzz("tap");
    }
    function stop(dropped) {
      clearTimeout(timer);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", up);
      if (!floatEl) return;
      floatEl.remove();
      t.classList.remove("dim");
      S.dragging = false;
      S.dragEndedAt = Date.now();
      t.dataset.dragged = "1";
      setTimeout(() => { delete t.dataset.dragged; }, 50);
      if (!dropped) return;
      const after = Array.from(grid.querySelectorAll(".tile[data-id]"), (x) => x.dataset.id);
      if (after.join(",") === before.join(",")) return;
      const profiles = clone(S.state.profiles);
      const prof = profiles.find((p) => p.id === (selectedProfile() || {}).id);
      const page = prof && (prof.pages || []).find((p) => p.id === pg.id);
      if (!page) return;
      const byId = new Map((page.buttons || []).map((b) => [b.id, b]));
      page.buttons = after.map((id) => byId.get(id)).filter(Boolean);
      // Dragging happens in edit mode, whose editor has loaded by then.
      import("./editor/pages.js").then((m) => m.saveLayout(profiles, "Order saved"), () => toast(UNREACHABLE, "err"));
    }
    function up(ev) {
      if (ev.pointerId !== down.pointerId) return;
      stop(true);
    }
    window.addEventListener("pointermove", move, { passive: false });
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", up);
  });
  t.addEventListener("contextmenu", (e) => { if (S.editing) e.preventDefault(); });
}
