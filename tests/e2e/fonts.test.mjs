// Every character the client writes, and every icon of the deck a new
// installation starts with, has a glyph in a font the Debian package depends
// on or recommends: a character no installed font has shows as a box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { execFileSync } from 'node:child_process';

const repo = new URL('../../', import.meta.url);
const read = (p) => readFileSync(new URL(p, repo), 'utf8');
// Every script and page the client is made of, its modules in their folders too.
const webSources = () => readdirSync(new URL('web/', repo), { recursive: true })
  .filter((p) => /\.(js|html)$/.test(p)).map((p) => read(`web/${p}`));

// fonts-* packages named in the control file's Depends and Recommends.
function fontPackages() {
  const script = read('scripts/make-deb');
  const names = [];
  for (const m of script.matchAll(/^(?:Depends|Recommends):(.*)$/gm)) {
    for (const alt of m[1].split(/[,|]/)) {
      const name = alt.trim().split(/\s/)[0];
      if (name.startsWith('fonts-')) names.push(name);
    }
  }
  return names;
}

// Code points of a source text, C++ escapes (\uXXXX, \UXXXXXXXX, \xHH UTF-8
// bytes) read as the compiler reads them.
function codePoints(text) {
  text = text
    .replace(/\\U([0-9a-fA-F]{8})|\\u([0-9a-fA-F]{4})/g, (_, a, b) => String.fromCodePoint(parseInt(a || b, 16)))
    .replace(/(?:\\x[0-9a-fA-F]{2})+/g, (s) => Buffer.from(s.split('\\x').slice(1).map((h) => parseInt(h, 16))).toString('utf8'));
  const out = new Set();
  for (const ch of text) {
    const cp = ch.codePointAt(0);
    // Joiners, variation selectors and skin tones draw nothing of their own.
    if (cp < 0x80 || cp === 0x200d || (cp >= 0xfe00 && cp <= 0xfe0f) || (cp >= 0x1f3fb && cp <= 0x1f3ff)) continue;
    out.add(cp);
  }
  return out;
}

function defaultDeckIcons() {
  const src = read('internal/config/config.cpp');
  const icons = [...src.matchAll(/DefaultButton\(\s*"[^"]*",\s*"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
  assert.ok(icons.length >= 6, 'found the default deck in config.cpp');
  return icons.join(' ');
}

test('the fonts the package recommends draw every character of the client and the default deck', () => {
  const packages = fontPackages();
  assert.ok(packages.includes('fonts-noto-color-emoji'), `font packages: ${packages}`);
  const files = new Set();
  for (const pkg of packages) {
    for (const f of execFileSync('dpkg', ['-L', pkg], { encoding: 'utf8' }).split('\n')) {
      if (/\.(ttf|otf|ttc)$/.test(f)) files.add(f);
    }
  }
  const sources = webSources();
  const cps = codePoints(sources.join('\n') + defaultDeckIcons());
  assert.ok(cps.size > 20);
  const missing = [];
  for (const cp of cps) {
    const hex = cp.toString(16);
    const having = execFileSync('fc-list', [`:charset=${hex}`, 'file'], { encoding: 'utf8' })
      .split('\n').map((l) => l.replace(/:\s*$/, '').trim()).filter(Boolean);
    if (!having.some((f) => files.has(f))) missing.push(`${String.fromCodePoint(cp)} U+${hex.toUpperCase()}`);
  }
  assert.deepEqual(missing, []);
});
