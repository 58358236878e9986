// The phone app at phone sizes: every control is big enough for a finger,
// nothing starts hidden under the command bar, the menu's buttons keep to
// one line, a toast is centred, and lists hold only their rows. Screenshots
// of each screen in three themes at two sizes.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PC, launchBrowser, openDeck, openSettings, phoneContext, reported, screenshot, until, button, page, profile, defaultButtons } from './harness.mjs';

let pc;
let browser;
let current;

before(async () => {
  pc = await PC.start({ settings: { pcName: 'Living room PC' } });
  await pc.setLayout([profile('Home', [page('Home', defaultButtons()),
    page('Games', [button('Alpha', { type: 'keys', target: 'enter' }, { icon: '↩️' })])])]);
  browser = await launchBrowser({ caFile: pc.caFile });
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);
const sheet = (pg, title) => pg.getByRole('dialog', { name: title, exact: true });

async function setTheme(theme) {
  const got = await pc.adminOK('GET', '/api/admin/settings');
  await pc.adminOK('PUT', '/api/admin/settings', { ...got.settings, theme });
}

// Boxes of every visible element that `selector` finds, smaller than 44×44.
async function small(pg, selector) {
  return pg.evaluate((sel) => [...document.querySelectorAll(sel)]
    .filter((e) => e.offsetParent !== null || getComputedStyle(e).position === 'fixed')
    .map((e) => ({ e, r: e.getBoundingClientRect() }))
    .filter(({ r }) => r.width < 43.5 || r.height < 43.5)
    .map(({ e, r }) => `${sel} “${e.getAttribute('aria-label') || e.textContent.trim()}” ${r.width}×${r.height}`), selector);
}

const sizes = [{ width: 390, height: 844 }, { width: 360, height: 640 }];

for (const theme of ['midnight', 'light', 'sunset']) {
  for (const viewport of sizes) {
    const at = `${theme}-${viewport.width}x${viewport.height}`;
    test(`the phone app in ${theme} at ${viewport.width}×${viewport.height}`, run(async () => {
      await setTheme(theme);
      const { context, page: pg } = await openDeck(browser, pc, await pc.pairDevice(), {
        viewport, screen: viewport, reducedMotion: 'reduce',
      });
      current = pg;
      try {
        await until(() => pg.evaluate((t) => document.documentElement.dataset.theme === t, theme), { what: theme });
        await pg.evaluate(() => document.fonts.ready);

        // The deck: header buttons, chips and media keys; the media row is
        // on screen and clear of the command field before any scrolling.
        const tooSmall = [];
        for (const sel of ['header .iconbtn', '#tabs .chip', '#media button', '#mic']) tooSmall.push(...await small(pg, sel));
        const layout = await pg.evaluate(() => {
          const m = document.getElementById('media').getBoundingClientRect();
          const f = document.querySelector('.cmdrow').getBoundingClientRect();
          return { mediaBottom: m.bottom, fieldTop: f.top, height: innerHeight, mediaTop: m.top };
        });
        assert.ok(layout.mediaBottom <= layout.fieldTop && layout.mediaBottom <= layout.height,
          `media strip in view above the command field: ${JSON.stringify(layout)}`);
        // Four rows of tiles clear of the bar at the bottom, and the field's
        // hint whole within the field.
        const room = await pg.evaluate(() => {
          const bar = document.querySelector('.cmdbar').getBoundingClientRect();
          const tiles = [...document.querySelectorAll('#strip .page')][0].querySelectorAll('button.tile');
          const fourth = tiles[9] ? tiles[9].getBoundingClientRect() : null;
          const input = document.getElementById('cmd');
          const s = getComputedStyle(input);
          const ctx = document.createElement('canvas').getContext('2d');
          ctx.font = `${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
          const box = input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
          return { fourthBottom: fourth && fourth.bottom, barTop: bar.top, hint: ctx.measureText(input.placeholder).width, box };
        });
        assert.ok(room.fourthBottom !== null && room.fourthBottom <= room.barTop + 1,
          `the fourth row clear of the command bar: ${JSON.stringify(room)}`);
        assert.ok(room.hint <= room.box, `the hint fits its field: ${JSON.stringify(room)}`);
        await screenshot(pg, `phone-deck-${at}`);

        // A toast: centred, and as wide as its text allows.
        await pg.locator('#cmd').fill('zzqx blorp');
        await pg.locator('#cmd').press('Enter');
        const toast = pg.locator('#toast.show');
        await toast.waitFor();
        await until(async () => (await toast.evaluate((t) => getComputedStyle(t).opacity)) === '1', { what: 'toast shown' });
        const t = await toast.evaluate((el) => {
          const r = el.getBoundingClientRect();
          return { left: r.left, right: innerWidth - r.right, width: r.width, text: el.textContent };
        });
        assert.ok(Math.abs(t.left - t.right) <= 1, `toast centred: ${JSON.stringify(t)}`);
        await screenshot(pg, `phone-toast-${at}`);

        // The menu: its switch is a full target, its buttons one line each.
        await pg.getByRole('button', { name: 'Menu' }).click();
        const menu = sheet(pg, 'Veltrano');
        await menu.waitFor();
        tooSmall.push(...await small(pg, '.sheet .switch'), ...await small(pg, '.sheet .btn'));
        for (const name of ['Unpair this phone', 'Reload']) {
          const lines = await menu.getByRole('button', { name, exact: true }).evaluate((b) => {
            const r = document.createRange();
            r.selectNodeContents(b);
            return new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size;
          });
          assert.ok(lines <= 1, `${name} on one line`);
        }
        await screenshot(pg, `phone-menu-${at}`);
        await pg.keyboard.press('Escape');
        await menu.waitFor({ state: 'detached' });

        // Edit mode with pages added: the profile chip stays in view.
        await pg.getByRole('button', { name: 'Edit deck' }).click();
        const tabs = pg.locator('#tabs');
        const profileChip = tabs.locator('.chip.profile');
        const chipIn = () => profileChip.evaluate((c) => {
          const row = c.parentElement.getBoundingClientRect(), r = c.getBoundingClientRect();
          return r.left >= row.left - 0.5;
        });
        await tabs.getByRole('button', { name: 'Games', exact: true }).click();
        await until(async () => (await tabs.locator('[aria-current="page"]').textContent()) === 'Games', { what: 'Games shown' });
        assert.ok(await chipIn(), 'profile chip in view');
        tooSmall.push(...await small(pg, '#tabs .chip'));
        await screenshot(pg, `phone-edit-${at}`);

        // The picker: an empty library says so beside its list, and the list
        // holds nothing else.
        await pg.getByRole('button', { name: 'Add a button' }).first().click();
        const picker = sheet(pg, 'Choose an app or game');
        await picker.getByText(/Nothing imported yet/).waitFor();
        assert.equal(await picker.getByRole('list').count(), 0, 'an empty list is not shown');
        assert.equal(await picker.locator('[role="listitem"]').count(), 0);
        tooSmall.push(...await small(pg, '.sheet .chip'));
        await screenshot(pg, `phone-picker-${at}`);
        await picker.getByRole('button', { name: 'Something else (website, key, media…)' }).click();

        // The button editor: chips, colour swatches and emoji keys.
        const editor = sheet(pg, 'New button');
        await editor.waitFor();
        tooSmall.push(...await small(pg, '.sheet .chip'), ...await small(pg, '.sheet .swatch'), ...await small(pg, '.sheet .emo'));
        await screenshot(pg, `phone-editor-${at}`);
        assert.deepEqual(tooSmall, []);
      } finally {
        await context.close();
      }
    }));
  }
}

test('a Linux PC is described in its own words everywhere', run(async () => {
  // An unpaired phone, before any state, does not know the PC's system yet:
  // words that hold on every desktop.
  const context = await phoneContext(browser, pc);
  const pg = await context.newPage();
  current = pg;
  try {
    await pg.goto(`${pc.phoneURL}/`);
    await pg.getByRole('heading', { name: 'Connect to your PC' }).waitFor();
    await until(async () => (await pg.locator('.card').textContent()).includes('in the system tray'),
      { what: 'the neutral tray wording' });
  } finally {
    await context.close();
  }

  const { logDir } = await pc.adminOK('GET', '/api/admin/settings');
  assert.ok(logDir);
  const tabs = [
    ['settings', 'Launch Veltrano quietly in the tray when you log in.'],
    ['logs', `(${logDir})`],
    ['help', `:${pc.httpPort}/ca.crt`],
  ];
  for (const [tab, want] of tabs) {
    const { context: c, page: sp } = await openSettings(browser, pc, { tab, viewport: sizes[0] });
    current = sp;
    try {
      await until(async () => ((await sp.locator('main').textContent()) || '').includes(want), { what: `${tab}: ${want}` });
      await sp.getByText(want).first().scrollIntoViewIfNeeded();
      await screenshot(sp, `phone-settings-${tab}-390x844`);
    } finally {
      await c.close();
    }
  }
}));
