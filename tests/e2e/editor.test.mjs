// The deck editor on the settings page and on a phone: buttons, pages and
// profiles are added, changed and deleted; the settings page sets up a
// command that a phone without script rights may not touch; the PC's
// validation and its conflict answer reach the user, who loses nothing.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import {
  PC, launchBrowser, openSettings, openDeck, reported, screenshot, expectToast, until,
  button, page, profile,
} from './harness.mjs';

let pc;
let browser;
let current;
const surfaces = {};

before(async () => {
  pc = await PC.start();
  await pc.setLayout([profile('Desk', [page('Main', [
    button('Alpha', { type: 'keys', target: 'enter' }, { icon: '↩️' }),
    button('Beta', { type: 'media', target: 'mute' }, { icon: '🔇' }),
  ])])]);
  browser = await launchBrowser({ caFile: pc.caFile });
  // Tiles wiggle in edit mode, except for those who ask for less motion.
  const still = { reducedMotion: 'reduce' };

  const { page: admin } = await openSettings(browser, pc, { tab: 'deck', ...still });
  await admin.getByRole('heading', { name: 'Your deck' }).waitFor();
  surfaces.settings = {
    name: 'the settings page',
    page: admin,
    edit: (on) => admin.getByRole('button', { name: on ? '✏️ Edit' : '✓ Done editing' }).click(),
  };
  const { page: phone } = await openDeck(browser, pc, await pc.pairDevice(), still);
  surfaces.phone = {
    name: 'a phone',
    page: phone,
    edit: async (on) => {
      const btn = phone.getByRole('button', { name: 'Edit deck' });
      if ((await btn.getAttribute('aria-pressed')) !== String(on)) await btn.click();
    },
  };
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);
const deckOf = (pg) => pg.locator('#deck');
const tile = (pg, label) => deckOf(pg).locator('#strip').getByRole('button', { name: label, exact: true });
const sheet = (pg, title) => pg.getByRole('dialog', { name: title, exact: true });
const stored = async () => (await pc.state()).profiles;
const labels = async () => (await stored())[0].pages.flatMap((p) => p.buttons.map((b) => b.label));

// The deck as the PC has it now, in edit mode or not.
async function fresh({ page: pg, edit }, editing) {
  await pg.reload();
  await tile(pg, 'Alpha').waitFor();
  if (editing) await edit(true);
}

// Opens the editor for a new button, past the library picker.
async function newButton(pg) {
  await deckOf(pg).getByRole('button', { name: 'Add a button' }).first().click();
  await sheet(pg, 'Choose an app or game').getByRole('button', { name: 'Something else (website, key, media…)' }).click();
  return sheet(pg, 'New button');
}

async function confirm(pg, question, ok) {
  await sheet(pg, question).getByRole('button', { name: ok, exact: true }).click();
}

// A prompt of the browser's own, answered with `answer`.
function answerPrompt(pg, message, answer) {
  pg.once('dialog', (d) => {
    assert.equal(d.message(), message);
    d.accept(answer);
  });
}

for (const key of ['settings', 'phone']) {
  test(`on ${key === 'settings' ? 'the settings page' : 'a phone'}: a button, a page and a profile are added, changed and deleted`, run(async () => {
    const { page: pg, edit } = surfaces[key];
    current = pg;
    await fresh(surfaces[key], true);
    assert.equal(await deckOf(pg).locator('#media').isVisible(), false, 'no media strip while editing');

    // A button.
    const editor = await newButton(pg);
    await editor.getByRole('button', { name: '⌨️ Key / hotkey' }).click();
    await editor.getByRole('button', { name: 'f11', exact: true }).click();
    await editor.getByLabel('Label').fill(`Full screen ${key}`);
    await editor.getByRole('button', { name: '🎬', exact: true }).click();
    await editor.getByRole('button', { name: 'Save' }).click();
    await expectToast(pg, 'Button added');
    let b = (await stored())[0].pages[0].buttons.at(-1);
    assert.deepEqual([b.label, b.icon, b.action], [`Full screen ${key}`, '🎬', { type: 'keys', target: 'f11' }]);

    await tile(pg, `Full screen ${key}`).click();
    const change = sheet(pg, 'Edit button');
    await change.getByLabel('Label').fill(`Big screen ${key}`);
    await change.getByRole('button', { name: '#ff5470' }).click();
    await change.getByRole('button', { name: 'Save' }).click();
    await expectToast(pg, 'Saved');
    b = (await stored())[0].pages[0].buttons.at(-1);
    assert.deepEqual([b.label, b.color], [`Big screen ${key}`, '#ff5470']);

    await tile(pg, `Big screen ${key}`).click();
    await sheet(pg, 'Edit button').getByRole('button', { name: 'Delete', exact: true }).click();
    await confirm(pg, `Delete “Big screen ${key}”?`, 'Delete');
    await expectToast(pg, 'Deleted');
    assert.deepEqual(await labels(), ['Alpha', 'Beta']);

    // A page.
    const tabs = deckOf(pg).locator('#tabs');
    await tabs.getByRole('button', { name: '+ Page' }).click();
    await expectToast(pg, 'Page added');
    assert.deepEqual((await stored())[0].pages.map((p) => p.name), ['Main', 'Page 2']);
    await until(async () => (await tabs.locator('[aria-current="page"]').textContent()) === 'Page 2', { what: 'Page 2 shown' });

    await tabs.getByRole('button', { name: '⚙︎ Page' }).click();
    const settings = sheet(pg, 'Page settings');
    await settings.getByLabel('Page name').fill('Games');
    await settings.getByRole('button', { name: '4', exact: true }).click();
    await settings.getByRole('button', { name: 'Save' }).click();
    await expectToast(pg, 'Saved');
    const games = (await stored())[0].pages[1];
    assert.deepEqual([games.name, games.columns], ['Games', 4]);

    await tabs.getByRole('button', { name: '⚙︎ Page' }).click();
    await sheet(pg, 'Page settings').getByRole('button', { name: 'Delete page' }).click();
    await confirm(pg, 'Delete “Games” and its 0 buttons?', 'Delete');
    await expectToast(pg, 'Page deleted');
    assert.deepEqual((await stored())[0].pages.map((p) => p.name), ['Main']);

    // A profile.
    const chip = tabs.locator('button.chip.profile');
    answerPrompt(pg, 'Name the new profile (e.g. Arcade, Streaming, Work)', `Arcade ${key}`);
    await chip.click();
    await sheet(pg, 'Profiles').getByRole('button', { name: '+ New profile' }).click();
    await expectToast(pg, 'Profile created');
    await until(async () => (await chip.textContent()) === `👤 Arcade ${key} ▾`, { what: 'the new profile chosen' });
    assert.deepEqual((await stored()).map((p) => [p.name, p.pages.map((x) => x.name)]),
      [['Desk', ['Main']], [`Arcade ${key}`, ['Home']]]);

    answerPrompt(pg, 'Profile name', `Couch ${key}`);
    await chip.click();
    const rows = sheet(pg, 'Profiles').locator('.row');
    await rows.filter({ hasText: `✅ Arcade ${key}` }).getByRole('button', { name: 'Rename' }).click();
    await expectToast(pg, 'Renamed');
    assert.deepEqual((await stored()).map((p) => p.name), ['Desk', `Couch ${key}`]);

    // Switching: only the other profile offers "Use".
    await chip.click();
    assert.equal(await rows.filter({ hasText: `✅ Couch ${key}` }).getByRole('button', { name: /^Use / }).count(), 0);
    await sheet(pg, 'Profiles').getByRole('button', { name: 'Use Desk', exact: true }).click();
    await until(async () => (await chip.textContent()) === '👤 Desk ▾', { what: 'Desk in use' });
    await chip.click();
    await sheet(pg, 'Profiles').getByRole('button', { name: `Use Couch ${key}`, exact: true }).click();
    await until(async () => (await chip.textContent()) === `👤 Couch ${key} ▾`, { what: 'Couch in use again' });

    await chip.click();
    await sheet(pg, 'Profiles').getByRole('button', { name: `Delete Couch ${key}` }).click();
    await confirm(pg, 'Delete this profile and all its pages?', 'Delete');
    await expectToast(pg, 'Profile deleted');
    assert.deepEqual((await stored()).map((p) => p.name), ['Desk']);
    await until(async () => (await chip.textContent()) === '👤 Desk ▾', { what: 'back on Desk' });
    await edit(false);
  }));
}

test('a command made on the settings page runs from the deck tab; a phone without script rights is refused', run(async () => {
  const { page: admin, edit } = surfaces.settings;
  current = admin;
  const out = path.join(pc.root, 'command-ran.txt');
  await fresh(surfaces.settings, true);
  const editor = await newButton(admin);
  await editor.getByRole('button', { name: '⚙️ Command' }).click();
  await editor.getByLabel('Command', { exact: true }).fill(`printf ran > '${out}'`);
  await editor.getByLabel('Label').fill('Write file');
  await screenshot(admin, 'editor-command-1280x800');
  await editor.getByRole('button', { name: 'Save' }).click();
  await expectToast(admin, 'Button added');
  await edit(false);
  await tile(admin, 'Write file').click();
  await expectToast(admin, 'Write file');
  await until(() => existsSync(out), { what: out });
  assert.equal(readFileSync(out, 'utf8'), 'ran');

  // The phone may not set up commands: no such choice, and the PC refuses a changed one.
  const { page: phone, edit: phoneEdit } = surfaces.phone;
  current = phone;
  await fresh(surfaces.phone, true);
  await tile(phone, 'Write file').click();
  const change = sheet(phone, 'Edit button');
  const choices = await change.getByRole('group', { name: 'Does what?' }).getByRole('button').allTextContents();
  assert.deepEqual(choices.filter((c) => /Program|File|Command/.test(c)), []);
  await change.getByLabel('Command', { exact: true }).fill('printf other > /dev/null');
  await change.getByRole('button', { name: 'Save' }).click();
  await expectToast(phone, '“Write file”: commands, files and custom programs can only be set up on the PC (or allow it in Veltrano settings)');
  assert.equal(await change.count(), 1, 'the editor stays open');
  const cmd = (await stored())[0].pages[0].buttons.find((b) => b.label === 'Write file');
  assert.equal(cmd.action.target, `printf ran > '${out}'`);
  await phone.keyboard.press('Escape');
  await change.waitFor({ state: 'detached' });
  await phoneEdit(false);
}));

test('a javascript: link gets the PC\'s message and the editor stays to put it right', run(async () => {
  const { page: admin, edit } = surfaces.settings;
  current = admin;
  await fresh(surfaces.settings, true);
  const editor = await newButton(admin);
  await editor.getByRole('button', { name: '🌐 Website' }).click();
  const target = editor.getByLabel('Web address or app link');
  await target.fill('javascript:alert(1)');
  await editor.getByLabel('Label').fill('Sneaky');
  await editor.getByRole('button', { name: 'Save' }).click();
  await expectToast(admin, 'button "Sneaky": the javascript: scheme is not allowed');
  assert.equal(await editor.count(), 1, 'the editor stays open');
  assert.equal((await labels()).includes('Sneaky'), false);

  await target.fill('example.com');
  await editor.getByRole('button', { name: 'Save' }).click();
  await expectToast(admin, 'Button added');
  const b = (await stored())[0].pages[0].buttons.find((x) => x.label === 'Sneaky');
  assert.deepEqual(b.action, { type: 'url', target: 'https://example.com' });
  await edit(false);
}));

test('two saves at once: one wins, the other is told and saves again without losing either', run(async () => {
  const sides = [
    { ...surfaces.settings, button: 'Alpha', label: 'Alpha from the PC' },
    { ...surfaces.phone, button: 'Beta', label: 'Beta from the phone' },
  ];
  for (const s of sides) {
    current = s.page;
    await fresh(s, true);
    await tile(s.page, s.button).click();
    s.editor = sheet(s.page, 'Edit button');
    await s.editor.getByLabel('Label').fill(s.label);
  }
  const toastOf = (pg) => pg.locator('#toast').textContent();
  await Promise.all(sides.map((s) => s.editor.getByRole('button', { name: 'Save' }).click()));
  const conflict = 'the layout changed on another device — reloaded, please redo your edit';
  await until(async () => (await Promise.all(sides.map((s) => toastOf(s.page)))).some((t) => t.endsWith(conflict)),
    { what: 'the conflict message' });
  const texts = await Promise.all(sides.map((s) => toastOf(s.page)));
  const loser = sides[texts.findIndex((t) => t.endsWith(conflict))];
  const winner = sides.find((s) => s !== loser);
  current = loser.page;
  await expectToast(winner.page, 'Saved');
  await winner.editor.waitFor({ state: 'detached' });

  // The loser's deck now shows the winner's change behind its editor,
  // which still holds the loser's edit: saving again keeps both.
  await tile(loser.page, winner.label).waitFor();
  assert.equal(await loser.editor.getByLabel('Label').inputValue(), loser.label);
  await loser.editor.getByRole('button', { name: 'Save' }).click();
  await expectToast(loser.page, 'Saved');
  assert.deepEqual((await labels()).slice(0, 2), ['Alpha from the PC', 'Beta from the phone']);
  for (const s of sides) await s.edit(false);
}));

test('a button moved to another page goes to the end of that page', run(async () => {
  const { page: pg, edit } = surfaces.phone;
  current = pg;
  await pc.setLayout([profile('Desk', [
    page('Main', [button('Alpha', { type: 'keys', target: 'enter' }), button('Beta', { type: 'media', target: 'mute' })]),
    page('Later', [button('Gamma', { type: 'keys', target: 'esc' })]),
  ])]);
  await fresh(surfaces.phone, true);
  await tile(pg, 'Alpha').click();
  const editor = sheet(pg, 'Edit button');
  await editor.getByLabel('Page', { exact: true }).selectOption({ label: 'Later' });
  await editor.getByRole('button', { name: 'Save' }).click();
  await expectToast(pg, 'Saved');
  assert.deepEqual((await stored())[0].pages.map((p) => [p.name, p.buttons.map((b) => b.label)]),
    [['Main', ['Beta']], ['Later', ['Gamma', 'Alpha']]]);
  await edit(false);
}));

test('on the settings page a kind chosen while the library picker is open closes it, and its empty text does not send the user to the PC', run(async () => {
  const { page: pg, edit } = surfaces.settings;
  current = pg;
  await fresh(surfaces.settings, true);
  await deckOf(pg).getByRole('button', { name: 'Add a button' }).first().click();
  const picker = sheet(pg, 'Choose an app or game');
  await picker.waitFor();
  const empty = picker.getByText(/Nothing imported yet/);
  if (await empty.count()) {
    assert.equal(await empty.textContent(), 'Nothing imported yet. Import your apps and games in the Apps & games tab.');
  }
  // The editor's kinds stay within reach beside the picker on a wide page:
  // choosing one puts the picker away, so that it no longer covers Save.
  const editor = sheet(pg, 'New button');
  await editor.getByRole('button', { name: '🌐 Website' }).click();
  await picker.waitFor({ state: 'hidden' });
  await editor.getByRole('button', { name: 'Save' }).waitFor();
  assert.ok(await editor.getByRole('button', { name: 'Save' }).isVisible());
  await pg.keyboard.press('Escape');
  await edit(false);
}));
