// Voice recognised on the PC: Chromium's microphone is a WAV file that
// espeak-ng speaks at test time; the phone records it, finds the end of the
// sentence, sends the audio, and the button it names runs on the PC.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  PC, launchBrowser, openDeck, reported, expectToast, until, recordRequests, screenshot,
  button, page, profile,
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

test('a spoken button label runs the button on the PC, recognised there', run(async () => {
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
  await current.locator('button#mic').click();
  const overlay = current.locator('#voiceOverlay');
  await overlay.getByText('Recognized on this PC (private)').waitFor();
  await screenshot(current, 'voice-listening');

  await until(() => existsSync(outFile), { timeout: 20000, what: outFile });
  assert.equal(readFileSync(outFile, 'utf8'), 'said');
  await expectToast(current, 'Opening Backup notes · “open backup notes”');
  await overlay.waitFor({ state: 'hidden' });
  assert.equal(sent.length, 1);
  assert.equal(sent[0].method, 'POST');
  assert.equal(commands.length, 0);
  await screenshot(current, 'voice-done');
  assert.match(await pc.log(), /command by .* -> Opening Backup notes \(200\)/);
}));
