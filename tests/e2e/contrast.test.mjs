// Text contrast in every theme, computed from the colour table in app.css:
// each pair below is a text colour on the background it is drawn on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

const css = readFileSync(new URL("../../web/app.css", import.meta.url), "utf8");

function decls(body) {
  const out = {};
  for (const m of body.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) out[m[1]] = m[2].trim();
  return out;
}
function themes() {
  const root = decls(css.match(/:root\s*\{([^}]*)\}/)[1]);
  const all = { midnight: root };
  for (const m of css.matchAll(/\[data-theme="([\w-]+)"\]\s*\{([^}]*)\}/g)) all[m[1]] = { ...root, ...decls(m[2]) };
  return all;
}

function rgb(hex) {
  let s = hex.replace("#", "");
  if (s.length === 3) s = [...s].map((c) => c + c).join("");
  assert.match(s, /^[0-9a-f]{6}$/i, "not a plain colour: " + hex);
  return [0, 2, 4].map((i) => parseInt(s.slice(i, i + 2), 16));
}
// A colour as the stylesheet writes it: #hex, var(--x) or
// color-mix(in srgb, A p%, B), mixed channel by channel as sRGB mixes.
function resolve(expr, vars) {
  expr = expr.trim();
  if (expr.startsWith("#")) return rgb(expr);
  let m = expr.match(/^var\((--[\w-]+)\)$/);
  if (m) {
    assert.ok(vars[m[1]], "undefined " + m[1]);
    return resolve(vars[m[1]], vars);
  }
  m = expr.match(/^color-mix\(in srgb,\s*(.+?)\s+(\d+)%,\s*(.+)\)$/);
  if (m) {
    const a = resolve(m[1], vars), b = resolve(m[3], vars), p = Number(m[2]) / 100;
    return a.map((v, i) => Math.round(v * p + b[i] * (1 - p)));
  }
  throw new Error("cannot read colour " + expr);
}
function luminance(c) {
  const lin = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
}
function contrast(a, b) {
  const x = luminance(a), y = luminance(b);
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
}

// [what, text, background]
const PAIRS = [
  ["body text", "var(--text)", "var(--bg)"],
  ["body text on the page's top", "var(--text)", "var(--bg2)"],
  ["card text", "var(--text)", "var(--surface)"],
  ["sheet and button text", "var(--text)", "var(--surface2)"],
  ["muted text", "var(--muted)", "var(--bg)"],
  ["muted text on the page's top", "var(--muted)", "var(--bg2)"],
  ["muted text on a card", "var(--muted)", "var(--surface)"],
  ["muted text in a note", "var(--muted)", "var(--surface2)"],
  ["selected chip, current page, chosen theme", "var(--on-accent)", "var(--accent-fill)"],
  ["primary button, far end of its gradient", "var(--on-accent)", "color-mix(in srgb, var(--accent-fill) 75%, var(--accent2))"],
  ["tile label", "var(--text)", "color-mix(in srgb, var(--accent) 30%, var(--surface))"],
  ["danger button", "var(--bad)", "color-mix(in srgb, var(--bad) 16%, var(--surface2))"],
  ["error toast", "var(--text)", "color-mix(in srgb, var(--bad) 18%, var(--surface2))"],
  ["error toast mark", "var(--bad)", "color-mix(in srgb, var(--bad) 18%, var(--surface2))"],
  ["success toast mark", "var(--good)", "var(--surface2)"],
  ["warning line", "var(--warn)", "var(--surface)"],
  ["link", "var(--accent2)", "var(--surface)"],
];

test("every theme's text stands out at least 4.5:1", () => {
  const all = themes();
  assert.deepEqual(Object.keys(all).sort(), ["arcade", "light", "midnight", "ocean", "oled", "sunset"]);
  const low = [];
  for (const [name, vars] of Object.entries(all)) {
    for (const [what, fg, bg] of PAIRS) {
      const r = contrast(resolve(fg, vars), resolve(bg, vars));
      if (r < 4.5) low.push(`${name}: ${what} ${r.toFixed(2)}:1`);
    }
  }
  assert.deepEqual(low, []);
});
