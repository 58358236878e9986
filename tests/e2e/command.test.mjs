// The command bar: live suggestions from the PC while typing, and voice
// through a stand-in speech recognizer that the test drives.

import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import {
  PC, launchBrowser, openDeck, reported, expectText, expectToast, until, recordRequests, sleep,
  button, page, profile,
} from './harness.mjs';

let pc;
let browser;
let current;
let backup;
let outFile;

// The app takes `window.SpeechRecognition`; this one hears what the test
// hands it through `__voice.hear(results)` and ends on `__voice.end()`.
function speechStandIn() {
  const voice = { started: 0 };
  class Recognition {
    constructor() {
      this.lang = ''; this.interimResults = false; this.maxAlternatives = 1; this.continuous = false;
      this.onresult = null; this.onerror = null; this.onend = null; this.onstart = null;
      this.listeners = {};
    }
    addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); }
    removeEventListener(type, fn) { this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn); }
    emit(type, ev) {
      ev.type = type;
      this['on' + type]?.(ev);
      for (const fn of this.listeners[type] || []) fn(ev);
    }
    start() { voice.current = this; voice.started += 1; this.emit('start', {}); }
    stop() { voice.end(); }
    abort() { voice.end(); }
  }
  // results: [[transcript, isFinal], ...], every result heard so far.
  voice.hear = (results) => {
    const list = results.map(([transcript, isFinal]) => {
      const r = [{ transcript, confidence: 0.9 }];
      r.isFinal = isFinal;
      r.item = (i) => r[i];
      return r;
    });
    list.item = (i) => list[i];
    voice.current.emit('result', { results: list, resultIndex: list.length - 1 });
  };
  voice.end = () => {
    const r = voice.current;
    if (!r || r.ended) return;
    r.ended = true;
    r.emit('end', {});
  };
  window.__voice = voice;
  window.SpeechRecognition = Recognition;
  window.webkitSpeechRecognition = Recognition;
}

before(async () => {
  pc = await PC.start();
  outFile = path.join(pc.root, 'backup.txt');
  backup = button('Backup notes', { type: 'command', target: `printf done > '${outFile}'`, shell: 'cmd' }, { icon: '💾' });
  await pc.setLayout([profile('Desk', [page('Main', [
    backup,
    button('Alpha', { type: 'none' }),
  ])])]);
  browser = await launchBrowser({ caFile: pc.caFile });
  const opened = await openDeck(browser, pc, await pc.pairDevice());
  current = opened.page;
  await opened.context.addInitScript(speechStandIn);
  await current.reload();
  await current.locator('button.tile').first().waitFor();
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

beforeEach(() => rmSync(outFile, { force: true }));

const run = (fn) => reported(() => pc, () => current, fn);

test('typing shows the PC’s suggestions and a chosen one runs', run(async () => {
  const runs = recordRequests(current, '/api/run');
  await current.locator('input#cmd').pressSequentially('backu', { delay: 30 });
  const entry = current.locator('#suggest button.sug', { hasText: 'Backup notes' });
  await entry.waitFor({ state: 'visible' });
  await expectText(entry.locator('.sug-name'), 'Backup notes');
  assert.match(await entry.textContent(), /Button/);

  await entry.click();
  await until(() => existsSync(outFile), { what: outFile });
  assert.equal(readFileSync(outFile, 'utf8'), 'done');
  await expectToast(current, 'Backup notes');
  assert.deepEqual(runs.map((r) => r.body), [{ buttonId: backup.id, confirm: false }]);
  assert.equal(await current.locator('input#cmd').inputValue(), '');
  await current.locator('#suggest').waitFor({ state: 'hidden' });
}));

test('Enter on a highlighted suggestion runs that suggestion, not the typed words', run(async () => {
  const runs = recordRequests(current, '/api/run');
  const commands = recordRequests(current, '/api/command');
  const input = current.locator('input#cmd');
  await input.pressSequentially('backu', { delay: 30 });
  const entry = current.locator('#suggest button.sug', { hasText: 'Backup notes' });
  await entry.waitFor({ state: 'visible' });

  await input.press('ArrowDown');
  assert.equal(await entry.evaluate((el) => el === document.activeElement), true);
  await sleep(400); // longer than the input's own blur takes to hide the box
  await entry.waitFor({ state: 'visible' });
  await current.keyboard.press('Enter');

  await until(() => existsSync(outFile), { what: outFile });
  await expectToast(current, 'Backup notes');
  assert.deepEqual(runs.map((r) => r.body), [{ buttonId: backup.id, confirm: false }]);
  assert.deepEqual(commands, []);
  assert.equal(await input.inputValue(), '');
  await current.locator('#suggest').waitFor({ state: 'hidden' });
}));

const voiceCases = [
  {
    name: 'a final sentence runs as a command',
    heard: [[['open back', false]], [['open backup notes', true]]],
    sent: ['open backup notes'],
  },
  {
    name: 'a sentence that never became final runs nothing',
    heard: [[['open back', false]], [['open backup notes', false]]],
    sent: [],
  },
];

for (const c of voiceCases) {
  test(`voice: ${c.name}`, run(async () => {
    const commands = recordRequests(current, '/api/command');
    await current.locator('button#mic').click();
    const overlay = current.locator('#voiceOverlay');
    await overlay.getByText('Listening…').waitFor();
    for (const results of c.heard) {
      await current.evaluate((r) => window.__voice.hear(r), results);
      await expectText(current.locator('#heard'), `“${results.map((r) => r[0]).join('').trim()}”`);
    }
    await current.evaluate(() => window.__voice.end());
    await overlay.waitFor({ state: 'hidden' });

    if (c.sent.length) {
      await until(() => existsSync(outFile), { what: outFile });
      await expectToast(current, 'Opening Backup notes');
    } else {
      await sleep(500); // a command would be on its way by now
      assert.equal(existsSync(outFile), false);
    }
    assert.deepEqual(commands.map((r) => r.body.text), c.sent);
  }));
}
