// The DOM helpers every page shares, the landing page too: the element
// builder, child replacement, frames, ids, copies and the line icons.

export const root = document.getElementById("root");

export function clone(v) {
  return JSON.parse(JSON.stringify(v));
}

export function newId() {
  const b = new Uint8Array(6);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

// h("button.tile#x", {attrs, on: {click}}, ...children): builds an element.
// Text children become text nodes, so nothing from the PC is ever parsed
// as markup.
export function h(selector, attrs, ...kids) {
  const m = /^([a-z0-9]+)?((?:[.#][\w-]+)*)$/i.exec(selector) || [];
  const el = document.createElement(m[1] || "div");
  for (const part of (m[2] || "").match(/[.#][\w-]+/g) || []) {
    if (part[0] === "#") el.id = part.slice(1);
    else el.classList.add(part.slice(1));
  }
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v == null || v === false) continue;
    if (k === "on") for (const [ev, fn] of Object.entries(v)) el.addEventListener(ev, fn);
    else if (k === "style") el.style.cssText = v;
    else if (k in el && typeof v !== "string") el[k] = v;
    else el.setAttribute(k, v === true ? "" : v);
  }
  for (const kid of kids.flat(Infinity)) {
    if (kid == null || kid === false) continue;
    el.append(kid instanceof Node ? kid : document.createTextNode(String(kid)));
  }
  return el;
}

// After the next frame is on screen (at once in a hidden page, which
// draws none).
export function nextFrame() {
  return new Promise((resolve) => {
    if (document.hidden) resolve();
    else requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

// Work that can wait until the screen is up to date.
export function afterPaint(fn) {
  nextFrame().then(fn);
}

// Replaces an element's children; lists are flattened, null and false
// are skipped, and texts become text nodes.
export function fill(el, ...kids) {
  el.replaceChildren(...kids.flat(Infinity).filter((k) => k != null && k !== false)
    .map((k) => (k instanceof Node ? k : document.createTextNode(String(k)))));
  return el;
}

// Inline line icons, 24 units square: the ones phones draw (the settings
// page brings its own for its navigation).
const ICONS = {
  logo: '<rect x="3" y="3" width="8" height="8" rx="2"/><rect x="13" y="3" width="8" height="8" rx="2"/><rect x="3" y="13" width="8" height="8" rx="2"/><rect x="13" y="13" width="8" height="8" rx="2"/><path class="fill" d="M6 5.5v3l2.6-1.5z"/><path d="M17 15v2.5m-1.7-1a1.7 1.7 0 0 0 3.4 0M17 18.2v1.3"/>',
  mic: '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5 11a7 7 0 0 0 14 0M12 18v3M8 21h8"/>',
  search: '<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/>',
  edit: '<path d="M4 20h4L19 9a2.8 2.8 0 0 0-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>',
  more: '<circle cx="5" cy="12" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="19" cy="12" r="1"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  x: '<path d="M6 6l12 12M18 6L6 18"/>',
  check: '<path d="M5 12.5l4.5 4.5L19 7"/>',
  pad: '<rect x="3" y="4" width="18" height="16" rx="3"/><path d="M3 15h18M12 15v5"/>',
  trash: '<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>',
};

export function icon(name, cls) {
  return lineIcon(ICONS[name], cls);
}

// An icon of fixed shapes: never anything from the PC or the user.
export function lineIcon(shapes, cls) {
  const wrap = document.createElement("span");
  wrap.innerHTML = '<svg class="' + (cls || "i") + '" viewBox="0 0 24 24" aria-hidden="true">' + shapes + "</svg>";
  return wrap.firstChild;
}
