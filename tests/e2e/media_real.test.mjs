// The phone's media strip against the real thing: mpv with its MPRIS
// plug-in playing tagged tones on a private session bus, into a private
// PulseAudio's null sink, and the program built with its media backends
// following both. Skipped where any of them is missing.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { PC, launchBrowser, openDeck, reported, expectToast, until, button, page, profile } from './harness.mjs';
import { MediaServices, missing } from './realmedia.mjs';

const program = path.resolve(process.env.VELTRANO_BIN || new URL('../../build/veltrano', import.meta.url).pathname);
const why = missing(program);

let media;
let pc;
let browser;
let phone;

before(async () => {
  if (why) return;
  pc = await PC.start({ env: {} });
  await pc.stop();
  media = new MediaServices(pc.root);
  await media.start([
    { title: 'Loopback Tone', artist: 'Veltrano Tests' },
    { title: 'Second Tone', artist: 'Veltrano Tests' },
  ]);
  media.pactl('set-sink-volume', '@DEFAULT_SINK@', '50%');
  media.pactl('set-sink-mute', '@DEFAULT_SINK@', '0');
  pc.extraEnv = media.env;
  await pc.start();
  await pc.setLayout([profile('Desk', [page('Main', [
    button('Mute', { type: 'media', target: 'mute' }, { icon: '🔇' }),
    button('Louder', { type: 'media', target: 'volup' }, { icon: '🔊' }),
  ])])]);
  pc.token = await pc.pairDevice();
  browser = await launchBrowser({ caFile: pc.caFile });
  ({ page: phone } = await openDeck(browser, pc, pc.token));
});

after(async () => {
  await browser?.close();
  await pc?.dispose();
  await media?.stop();
});

const run = (fn) => reported(() => pc, () => phone, fn);
const strip = () => phone.locator('#media');
const sinkVolume = () => Number(/(\d+)%/.exec(media.pactl('get-sink-volume', '@DEFAULT_SINK@'))[1]);
const sinkMuted = () => /yes/.test(media.pactl('get-sink-mute', '@DEFAULT_SINK@'));

test('mpv’s track and the sound server’s volume show on the phone, and the phone drives them', { skip: why || false }, run(async () => {
  await strip().getByText('Loopback Tone').waitFor({ timeout: 10000 });
  await strip().getByText(/Veltrano Tests/).waitFor();
  const vol = strip().getByRole('slider', { name: 'Volume' });
  await until(async () => (await vol.inputValue()) === '50', { what: 'volume 50' });

  // Set on the PC with pactl: the slider follows.
  media.pactl('set-sink-volume', '@DEFAULT_SINK@', '30%');
  await until(async () => (await vol.inputValue()) === '30', { what: 'volume 30 from pactl', timeout: 3000 });

  // The tiles act on the sound server itself, and say what they did.
  await phone.locator('#strip').getByRole('button', { name: 'Louder' }).click();
  await expectToast(phone, 'Volume 35%');
  assert.equal(sinkVolume(), 35);
  await phone.locator('#strip').getByRole('button', { name: 'Mute' }).click();
  await expectToast(phone, 'Sound off');
  assert.equal(sinkMuted(), true);
  await strip().getByText('Muted').waitFor();
  await phone.locator('#strip').getByRole('button', { name: 'Mute' }).click();
  await expectToast(phone, 'Sound on');
  assert.equal(sinkMuted(), false);

  // Pause from the strip: mpv pauses and says so on the bus.
  await strip().getByRole('button', { name: 'Pause' }).click();
  await strip().getByRole('button', { name: 'Play' }).waitFor({ timeout: 5000 });
  await strip().getByRole('button', { name: 'Play' }).click();
  await strip().getByRole('button', { name: 'Pause' }).waitFor({ timeout: 5000 });

  // The next track, from the phone.
  await strip().getByRole('button', { name: 'Next' }).click();
  await strip().getByText('Second Tone').waitFor({ timeout: 5000 });

  // The volume slider sets the level.
  await vol.evaluate((el) => { el.value = '64'; el.dispatchEvent(new Event('input')); el.dispatchEvent(new Event('change')); });
  await until(() => sinkVolume() === 64, { what: 'sink at 64%' });
}));

test('mpv gone mid-track: the strip shows plain keys and the volume', { skip: why || false }, run(async () => {
  media.mpv.kill('SIGKILL');
  await until(async () => (await strip().getByText('Second Tone').count()) === 0, { what: 'the track gone', timeout: 5000 });
  await strip().getByRole('slider', { name: 'Volume' }).waitFor();
  await strip().getByRole('button', { name: 'Play/Pause' }).waitFor();
}));
