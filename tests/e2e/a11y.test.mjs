// Every screen of the phone app, the landing page and the settings page, as
// axe-core sees them: no violation of impact serious or critical, in the
// midnight, light and sunset themes. Each screen is also photographed at the
// two phone sizes into screenshots/ to be looked at.
//
// axe is handed to the page through the DevTools protocol (page.evaluate),
// which the page's content security policy does not govern: the program's
// policy stays exactly as it is served.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import {
  PC, launchBrowser, openSettings, desktop, phoneContext, reported, screenshot, until, button, page, profile, defaultButtons,
} from './harness.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let pc;
let browser;
let current;

before(async () => {
  pc = await PC.start({ settings: { pcName: 'Living room PC' } });
  await pc.setLayout([profile('Home', [page('Home', defaultButtons()),
    page('Games', [button('Alpha', { type: 'keys', target: 'enter' }, { icon: '↩️' })])])]);
  // Two apps of the desktop's menu, so that the library lists have rows.
  const apps = path.join(pc.home, '.local/share/applications');
  mkdirSync(apps, { recursive: true });
  for (const name of ['Notes', 'Paint']) {
    writeFileSync(path.join(apps, `vt-e2e-${name.toLowerCase()}.desktop`),
      `[Desktop Entry]\nType=Application\nName=Veltrano ${name}\nExec=true --${name.toLowerCase()}\n`);
  }
  await pc.adminOK('POST', '/api/admin/import', { sources: ['startmenu'] });
  browser = await launchBrowser({ caFile: pc.caFile });
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);
const sheet = (pg, title) => pg.getByRole('dialog', { name: title, exact: true });

// The serious and critical findings of axe on the page as it is now, one
// line each: "screen: rule (impact) selector — what is wrong".
async function axeFindings(pg, screen) {
  // Sheets slide in: wait until nothing moves, so colours are read at rest.
  await pg.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
  if (!(await pg.evaluate(() => typeof window.axe === 'object'))) await pg.evaluate(axeSource);
  const violations = await pg.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] })
    .then((r) => r.violations.map((v) => ({
      id: v.id, impact: v.impact,
      nodes: v.nodes.filter((n) => ['serious', 'critical'].includes(n.impact))
        .map((n) => ({ target: n.target.join(' '), why: n.failureSummary.split('\n').slice(1, 2).join('').trim() })),
    }))));
  return violations.flatMap((v) => v.nodes.map((n) => `${screen}: ${v.id} ${n.target} — ${n.why}`));
}

const themes = ['midnight', 'light', 'sunset'];
const sizes = [{ width: 390, height: 844 }, { width: 360, height: 640 }];

// Looks at one screen: a photograph, and axe's findings unless the same
// layout was checked at a size close by (check false). The settings page's
// tabs are photographed whole.
function looker(at, check, found, fullPage = false) {
  return async (pg, screen) => {
    await pg.evaluate(() => document.fonts.ready);
    await screenshot(pg, `${screen}-${at}`, { fullPage });
    if (check) found.push(...await axeFindings(pg, screen));
  };
}

for (const theme of themes) {
  for (const viewport of sizes) {
    const at = `${theme}-${viewport.width}x${viewport.height}`;
    const opts = { viewport, screen: viewport, reducedMotion: 'reduce' };

    test(`the phone app in ${theme} at ${viewport.width}×${viewport.height}`, run(async () => {
      await pc.setTheme(theme);
      const found = [];
      const look = looker(at, viewport === sizes[0], found);
      const context = await phoneContext(browser, pc, { token: await pc.pairDevice(), ...opts });
      try {
        const pg = current = await context.newPage();
        await pg.goto(`${pc.phoneURL}/`);
        await pg.locator('button.tile').first().waitFor();
        await until(() => pg.evaluate((t) => document.documentElement.dataset.theme === t, theme), { what: theme });
        await look(pg, 'deck');
        // The deck's structure, whatever its impact: one main part, one
        // first-level heading, and nothing outside a landmark.
        if (!(await pg.evaluate(() => typeof window.axe === 'object'))) await pg.evaluate(axeSource);
        const structure = await pg.evaluate(() => window.axe.run(document, {
          runOnly: ['landmark-one-main', 'page-has-heading-one', 'region'],
        }).then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)));
        assert.deepEqual(structure, []);

        await pg.getByRole('button', { name: 'Menu' }).click();
        await sheet(pg, 'Veltrano').waitFor();
        await look(pg, 'menu');
        await sheet(pg, 'Veltrano').getByRole('button', { name: 'Help', exact: true }).click();
        await sheet(pg, '🎙️ Voice commands').waitFor();
        await look(pg, 'voice-help');
        await pg.keyboard.press('Escape');
        await sheet(pg, '🎙️ Voice commands').waitFor({ state: 'detached' });

        await pg.getByRole('button', { name: 'Edit deck' }).click();
        await pg.locator('.tile.add').first().waitFor();
        await look(pg, 'edit');

        await pg.locator('#tabs .chip.profile').click();
        await sheet(pg, 'Profiles').waitFor();
        await look(pg, 'profiles');
        await pg.keyboard.press('Escape');
        await sheet(pg, 'Profiles').waitFor({ state: 'detached' });

        await pg.getByRole('button', { name: '⚙︎ Page' }).click();
        await sheet(pg, 'Page settings').waitFor();
        await look(pg, 'page-settings');
        await sheet(pg, 'Page settings').getByRole('button', { name: 'Delete page' }).click();
        await sheet(pg, 'Delete “Home” and its 12 buttons?').waitFor();
        await look(pg, 'confirm');
        await pg.keyboard.press('Escape');
        await sheet(pg, 'Delete “Home” and its 12 buttons?').waitFor({ state: 'detached' });

        await pg.getByRole('button', { name: 'Add a button' }).first().click();
        const picker = sheet(pg, 'Choose an app or game');
        await picker.getByRole('button', { name: /Veltrano Notes/ }).waitFor();
        await look(pg, 'picker');
        await picker.getByRole('button', { name: 'Something else (website, key, media…)' }).click();
        const editor = sheet(pg, 'New button');
        await editor.waitFor();
        await look(pg, 'editor');
        for (const [choice, screen] of [['🌐 Website', 'editor-website'], ['🧩 Macro', 'editor-macro']]) {
          await editor.getByRole('button', { name: choice, exact: true }).click();
          await until(() => editor.getByRole('button', { name: choice, exact: true }).getAttribute('aria-pressed')
            .then((p) => p === 'true'), { what: choice });
          await look(pg, screen);
        }
        await editor.getByRole('button', { name: 'Save', exact: true }).scrollIntoViewIfNeeded();
        await look(pg, 'editor-bottom');
      } finally {
        await context.close();
      }

      // Before pairing: the unpaired screen, the pairing screen, and the
      // landing page of the QR code for a phone that does not trust the PC
      // yet (the trust probe is refused here, in the browser).
      const fresh = await phoneContext(browser, pc, opts);
      try {
        const pg = current = await fresh.newPage();
        await pg.goto(`${pc.phoneURL}/`);
        await pg.getByRole('heading', { name: 'Connect to your PC' }).waitFor();
        await look(pg, 'unpaired');
        const { token } = await pc.openPairing();
        await pg.goto(`${pc.phoneURL}/#pair=${token}`);
        await pg.reload();
        await pg.getByRole('heading', { name: 'Pair this phone' }).waitFor();
        await look(pg, 'pairing');
        await fresh.route(`${pc.phoneURL}/api/ping`, (r) => r.abort());
        await pg.goto(`${pc.setupURL}/p/${token}`);
        await pg.getByRole('heading', { name: 'Connect to Living room PC' }).waitFor({ timeout: 8000 });
        // The landing page comes before any state, so it has no theme of
        // its own; it is checked in each theme's colours all the same.
        await pg.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
        await look(pg, 'landing');
      } finally {
        await fresh.close();
      }
      assert.deepEqual(found, []);
    }));
  }

  // The settings page at both phone sizes and on the PC's own screen.
  for (const viewport of [...sizes, desktop]) {
    const at = `${theme}-${viewport.width}x${viewport.height}`;
    const opts = { viewport, screen: viewport, reducedMotion: 'reduce' };
    test(`the settings page in ${theme} at ${viewport.width}×${viewport.height}`, run(async () => {
      await pc.setTheme(theme);
      const found = [];
      const look = looker(at, viewport !== sizes[1], found, true);
      const { context, page: pg } = await openSettings(browser, pc, { tab: 'deck', ...opts });
      current = pg;
      try {
        await pg.getByRole('heading', { level: 1, name: 'Your deck' }).waitFor();
        await until(() => pg.evaluate((t) => document.documentElement.dataset.theme === t, theme), { what: theme });
        await look(pg, 'settings-deck');
        const tabs = [
          ['Pair a phone', 'pair', async () => {
            await pg.getByRole('button', { name: 'Show pairing QR code' }).click();
            await pg.locator('.bigpin').waitFor();
          }],
          ['Devices', 'devices', () => pg.locator('.devlist .row').first().waitFor()],
          ['Apps & games', 'library', () => pg.locator('li.librow').first().waitFor()],
          ['Settings', 'settings', () => pg.getByRole('heading', { name: 'Network' }).waitFor()],
          ['Updates', 'updates', () => pg.getByText('Last checked').waitFor()],
          ['Logs', 'logs', () => pg.locator('.logtext, main p.muted').first().waitFor()],
          ['Help', 'help', () => pg.getByRole('heading', { name: 'Troubleshooting' }).waitFor()],
        ];
        for (const [label, name, ready] of tabs) {
          await pg.getByRole('navigation').getByRole('button', { name: label, exact: true }).click();
          await ready();
          await look(pg, `settings-${name}`);
          if (name === 'settings') {
            // A field reached from the keyboard shows the buttons' ring,
            // not only a change of border colour.
            await pg.keyboard.press('Shift+Tab');
            await pg.locator('main input.input').first().focus();
            await pg.keyboard.press('Tab');
            await pg.keyboard.press('Shift+Tab');
            const ring = await pg.evaluate(() => {
              const f = document.activeElement;
              const s = getComputedStyle(f);
              return { tag: f.tagName, style: s.outlineStyle, width: s.outlineWidth };
            });
            assert.deepEqual(ring, { tag: 'INPUT', style: 'solid', width: '2px' });
          }
        }
      } finally {
        await context.close();
      }
      assert.deepEqual(found, []);
    }));
  }
}
