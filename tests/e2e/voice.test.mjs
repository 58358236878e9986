// Voice recognised on the PC: Chromium's microphone is a WAV file that
// espeak-ng speaks at test time; the phone records it, finds the end of the
// sentence, sends the audio, and the PC asks before it runs the script the
// sentence names; a tap runs it, Cancel runs nothing. Also what the phone
// says when the browser's own recognizer fails (a recognizer stubbed in
// the page), and when the microphone brings no samples at all.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import {
  PC, launchBrowser, openDeck, reported, expectToast, until, recordRequests, screenshot,
  button, page, profile, sleep,
} from './harness.mjs';

let pc;
let browser;
let current;
let outFile;

// espeak-ng's words with a second of silence before and after: a person
// presses the button, speaks, and stops.
function spokenWAV(file, words) {
  const raw = file + '.raw.wav';
  execFileSync('espeak-ng', ['-v', 'en-us', '-w', raw, '--', words]);
  const src = readFileSync(raw);
  assert.equal(src.toString('latin1', 0, 4), 'RIFF');
  const rate = src.readUInt32LE(24);
  let at = 12;
  while (src.toString('latin1', at, at + 4) !== 'data') at += 8 + src.readUInt32LE(at + 4);
  const data = src.subarray(at + 8);
  const pad = Buffer.alloc(rate * 2);
  const body = Buffer.concat([pad, data, pad, pad]);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'latin1');
  head.writeUInt32LE(36 + body.length, 4);
  head.write('WAVEfmt ', 8, 'latin1');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36, 'latin1');
  head.writeUInt32LE(body.length, 40);
  writeFileSync(file, Buffer.concat([head, body]));
}

before(async () => {
  pc = await PC.start();
  outFile = path.join(pc.root, 'backup.txt');
  await pc.setLayout([profile('Desk', [page('Main', [
    button('Backup notes', { type: 'command', target: `printf said > '${outFile}'`, shell: 'cmd' }, { icon: '💾' }),
    button('Alpha', { type: 'none' }),
  ])])]);
  const wav = path.join(pc.root, 'mic.wav');
  spokenWAV(wav, 'open backup notes');
  browser = await launchBrowser({
    caFile: pc.caFile,
    args: ['--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${wav}%noloop`],
  });
  const opened = await openDeck(browser, pc, await pc.pairDevice(), { permissions: ['microphone'] });
  current = opened.page;
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
});

const run = (fn) => reported(() => pc, () => current, fn);

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// axe's serious and critical findings, one line each.
async function axeFindings(pg) {
  await pg.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
  if (!(await pg.evaluate(() => typeof window.axe === 'object'))) await pg.evaluate(axeSource);
  return pg.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }).then((r) =>
    r.violations.flatMap((v) => v.nodes.filter((n) => ['serious', 'critical'].includes(n.impact))
      .map((n) => `${v.id} ${n.target.join(' ')}`))));
}

test('a spoken script button asks first: Cancel runs nothing, the sentence tapped runs it', run(async () => {
  // Private is the default only where the browser has no recognizer.
  const own = await current.evaluate(() => !!(window.SpeechRecognition || window.webkitSpeechRecognition));
  await current.getByRole('button', { name: 'Menu' }).click();
  const choice = current.getByRole('combobox', { name: 'Recognize speech' });
  assert.equal(await choice.inputValue(), own ? 'browser' : 'pc');
  await choice.selectOption({ label: 'On this PC (private)' });
  await current.getByText('On this PC (private) — tap the mic button').waitFor();
  await current.keyboard.press('Escape');
  await current.getByRole('dialog', { name: 'Veltrano' }).waitFor({ state: 'hidden' });

  const sent = recordRequests(current, '/api/voice');
  const commands = recordRequests(current, '/api/command');
  const overlay = current.locator('#voiceOverlay');
  const question = current.getByRole('dialog', { name: 'Did you mean “open backup notes”?' });
  const said = question.getByRole('button', { name: '“open backup notes”' });

  // First time: the question, and Cancel.
  await current.locator('button#mic').click();
  await overlay.getByText('Recognized on this PC (private)').waitFor();
  await screenshot(current, 'voice-listening');
  await question.waitFor({ timeout: 20000 });
  await overlay.waitFor({ state: 'hidden' });
  assert.deepEqual(await axeFindings(current), []);
  await screenshot(current, 'voice-did-you-mean');
  await question.getByRole('button', { name: 'Cancel' }).click();
  await question.waitFor({ state: 'hidden' });
  assert.equal(commands.length, 0);
  assert.equal(existsSync(outFile), false);
  // Asked because a script cannot be taken back, or because the recognizer
  // was not sure enough of the words: the phone asks alike.
  assert.match(await pc.log(), /command by .* -> Opening Backup notes \(409\)|voice by .* unsure \(1 choices\)/);

  // Second time: the sentence tapped goes back as a confirmed command.
  await current.locator('button#mic').click();
  await said.waitFor({ timeout: 20000 });
  await said.click();
  await until(() => existsSync(outFile), { timeout: 20000, what: outFile });
  assert.equal(readFileSync(outFile, 'utf8'), 'said');
  await expectToast(current, 'Opening Backup notes · “open backup notes”');
  assert.equal(sent.length, 2);
  assert.equal(commands.length, 1);
  const tapped = commands[0].body;
  assert.equal(tapped.text, 'open backup notes');
  assert.equal(tapped.confirm, true);
  await screenshot(current, 'voice-done');
  assert.match(await pc.log(), /command by .* -> Opening Backup notes \(200\)/);
  rmSync(outFile);
}));

// The PC's other answers, given by a stand-in for /api/voice: a replaced
// recording shows nothing; not caught names the nearest sentence; an
// unsure one offers every sentence, and the one tapped is what runs.
test('the phone shows what the PC made of a recording', run(async () => {
  const replies = [
    [409, { ok: false, error: 'replaced by a newer recording', replaced: true }],
    [200, { ok: false, error: 'Didn’t catch that', heard: '', hint: 'volume 30' }],
    [409, { ok: false, message: 'Did you mean “open backup notes”?', needsConfirm: true,
      heard: 'open backup notes', choices: ['open backup notes', 'open alpha'] }],
  ];
  await current.route('**/api/voice*', (route) => {
    const [status, body] = replies.shift();
    route.fulfill({ status, contentType: 'application/json', body: JSON.stringify(body) });
  });
  const commands = recordRequests(current, '/api/command');
  const mic = current.locator('button#mic');
  const overlay = current.locator('#voiceOverlay');
  try {
    await mic.click();
    await until(() => replies.length === 2, { timeout: 20000, what: 'the first answer' });
    await overlay.waitFor({ state: 'hidden' });
    await sleep(300);
    assert.equal(await current.getByRole('dialog').count(), 0);
    assert.equal((await current.locator('#toast').textContent()).includes('replaced'), false);

    await mic.click();
    await expectToast(current, 'Didn’t catch that — try “volume 30”', { timeout: 20000 });

    await mic.click();
    const question = current.getByRole('dialog', { name: 'Did you mean “open backup notes”?' });
    await question.waitFor({ timeout: 20000 });
    assert.deepEqual(await question.getByRole('button').allTextContents(),
      ['“open backup notes”', '“open alpha”', 'Cancel']);
    await screenshot(current, 'voice-choices');
    await question.getByRole('button', { name: '“open alpha”' }).click();
    await expectToast(current, 'Opening Alpha · “open alpha”');
    assert.equal(existsSync(outFile), false);
    assert.equal(commands.length, 1);
    assert.equal(commands[0].body.text, 'open alpha');
    assert.equal(commands[0].body.confirm, true);
  } finally {
    await current.unroute('**/api/voice*');
  }
}));

// A page of the same phone with `script` run before the app: the browser's
// recognizer or its audio replaced by a stub.
async function stubbedPage(script, arg) {
  const pg = await current.context().newPage();
  await pg.addInitScript(script, arg);
  await pg.goto(`${pc.phoneURL}/`);
  await pg.locator('button.tile').first().waitFor({ state: 'visible' });
  return pg;
}

test('every error of the browser’s recognizer has its own message', run(async () => {
  const pg = await stubbedPage(() => {
    localStorage.setItem('vt_voice', JSON.stringify('browser'));
    // A recognizer that fails at once with the error the test sets.
    class Failing {
      start() {
        setTimeout(() => {
          this.onerror && this.onerror({ error: window.voiceError });
          this.onend && this.onend();
        }, 30);
      }
      abort() {}
      stop() {}
    }
    window.SpeechRecognition = Failing;
    window.webkitSpeechRecognition = Failing;
  });
  const pcWay = ' — or choose “On this PC” under Recognize speech in the menu';
  const cases = [
    ['not-allowed', 'Microphone access was blocked — allow it in your browser settings'],
    ['no-speech', 'Didn’t hear anything'],
    ['network', 'Voice recognition needs an internet connection on the phone' + pcWay],
    ['audio-capture', 'The microphone could not be read — is another app using it?'],
    ['aborted', 'Listening was stopped before anything was heard' + pcWay],
    ['language-not-supported', 'The browser’s recognizer doesn’t know this phone’s language' + pcWay],
    ['bad-grammar', 'The browser’s recognizer could not start' + pcWay],
    ['something-new', 'The browser’s recognizer stopped (something-new)' + pcWay],
  ];
  for (const [code, message] of cases) {
    await pg.evaluate((c) => { window.voiceError = c; }, code);
    await pg.locator('button#mic').click();
    await expectToast(pg, message);
    await pg.locator('#voiceOverlay').waitFor({ state: 'hidden' });
  }
  await pg.close();
}));

test('recording for the PC ends on the clock when the microphone brings no samples', run(async () => {
  const commands = [];
  const pg = await stubbedPage(() => {
    localStorage.setItem('vt_voice', JSON.stringify('pc'));
    // An audio context that stays suspended, as on a phone that never let
    // it run: no frame reaches the recorder.
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      constructor(...a) { super(...a); super.suspend(); }
      resume() { return Promise.resolve(); }
    };
  });
  pg.on('request', (r) => { if (r.url().includes('/api/voice')) commands.push(r.url()); });
  await pg.locator('button#mic').click();
  const overlay = pg.locator('#voiceOverlay');
  await overlay.getByText('Listening…').waitFor();
  await expectToast(pg, 'The microphone could not be read', { timeout: 12000 });
  await overlay.waitFor({ state: 'hidden' });
  assert.equal(commands.length, 0);
  await pg.close();
}));
