// The default deck at phone size in the midnight and light themes: the theme
// is the PC's setting, applied to the root element and the browser's bar.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PC, launchBrowser, openDeck, reported, screenshot, until } from './harness.mjs';

let pc;
let browser;
let current;

before(async () => {
  pc = await PC.start({ settings: { pcName: 'Living room PC' } });
  browser = await launchBrowser({ caFile: pc.caFile });
  ({ page: current } = await openDeck(browser, pc, await pc.pairDevice()));
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);

// Saves the theme through the settings API, or, where that is not there,
// into config.json while the program is stopped.
async function setTheme(theme) {
  const got = await pc.admin('GET', '/api/admin/settings');
  if (got.status === 200 && got.body?.settings) {
    await pc.adminOK('PUT', '/api/admin/settings', { ...got.body.settings, theme });
    return;
  }
  await pc.stop();
  await pc.editSettings({ theme });
  await pc.start();
}

const themes = [
  { theme: 'midnight', bg: '#0a0c12' },
  { theme: 'light', bg: '#eef1f7' },
];

for (const { theme, bg } of themes) {
  test(`the deck in the ${theme} theme`, run(async () => {
    if ((await pc.state()).theme !== theme) await setTheme(theme);
    await current.reload();
    await current.locator('button.tile').first().waitFor();
    await until(() => current.evaluate((t) => document.documentElement.dataset.theme === t, theme),
      { what: `data-theme ${theme}` });
    const color = await current.locator('meta[name="theme-color"]').getAttribute('content');
    assert.equal(color.toLowerCase(), bg);
    await current.evaluate(() => document.fonts.ready);
    await screenshot(current, `deck-${theme}`);
  }));
}
