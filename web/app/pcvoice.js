// Voice recognised on the PC, once the microphone is open: the page
// records, finds the end of speech itself, sends 16 kHz mono WAV of the
// sentence, and asks which sentence was meant when the PC is unsure.
import { api } from "./api.js";
import { runDone, runFailed } from "./deck.js";
import { h } from "./dom.js";
import { selectedProfile } from "./state.js";
import { buzz, openSheet } from "./ui.js";

export const VOICE = {
  rate: 16000,
  frameMs: 20,
  preRollMs: 300, // kept from before the voice starts, for its first sound
  speechMs: 120, // this much loud sound starts speech
  hangMs: 450, // this much quiet after speech ends it
  tailMs: 150, // quiet kept after the words
  waitMs: 6000, // nothing said by then: give up
  maxMs: 8000, // the PC takes at most 10 seconds
  lateMs: 1500, // the samples this far behind the clock: the microphone is not being read
};

// Records until the end of speech: a frame's loudness against the room's
// own level, speech after a little loud sound, its end after a pause.
// Resolves with the samples (Float32Array at the context's rate), or null
// when nothing was said.
export function recordSentence(stream, ctx, gone) {
  return new Promise((resolve, reject) => {
    const rate = ctx.sampleRate;
    const frameLen = Math.round(rate * VOICE.frameMs / 1000);
    const chunks = [];
    let total = 0;
    let frame = 0;
    let acc = 0;
    let accN = 0;
    let floor = -1;
    let loudMs = 0;
    let quietMs = 0;
    let speechAt = -1; // sample index where speech began
    let endAt = -1;
    let done = false;
    // The limits above count samples; a context that never runs (no
    // audio device, suspended on a phone) brings none, so the clock
    // limits the wait and the sentence too.
    const began = Date.now();
    let spokeAt = 0;
    const finishWith = (v, failed) => {
      if (done) return;
      done = true;
      clearInterval(clock);
      if (failed) reject(failed);
      else resolve(v);
    };
    const clock = setInterval(() => {
      if (gone()) return finishWith(null);
      const now = Date.now();
      if (spokeAt ? now - spokeAt > VOICE.maxMs + VOICE.lateMs : now - began > VOICE.waitMs + VOICE.lateMs)
        finishWith(null, new Error("no samples from the microphone"));
    }, 250);
    const onFrame = (buf) => {
      if (done) return;
      if (gone()) return finishWith(null);
      chunks.push(new Float32Array(buf));
      for (let i = 0; i < buf.length; i++) {
        acc += buf[i] * buf[i];
        if (++accN < frameLen) continue;
        const rms = Math.sqrt(acc / accN);
        acc = 0;
        accN = 0;
        frame++;
        const at = total + i;
        // The room's level: the quiet frames' own, dropping at once to a
        // quieter one. Speech never raises it.
        if (floor < 0) floor = rms;
        const loud = rms > Math.max(floor * 3, 0.01);
        if (rms < floor) floor = rms;
        else if (!loud) floor = floor * 0.95 + rms * 0.05;
        if (speechAt < 0) {
          loudMs = loud ? loudMs + VOICE.frameMs : 0;
          if (loudMs >= VOICE.speechMs) {
            speechAt = Math.max(0, at - Math.round(rate * (loudMs + VOICE.preRollMs) / 1000));
            spokeAt = Date.now();
          }
          if (frame * VOICE.frameMs >= VOICE.waitMs) return finishWith(null);
        } else {
          quietMs = loud ? 0 : quietMs + VOICE.frameMs;
          if (quietMs >= VOICE.hangMs || (at - speechAt) / rate * 1000 >= VOICE.maxMs) {
            endAt = at - Math.round(rate * (quietMs - VOICE.tailMs) / 1000);
            break;
          }
        }
      }
      total += buf.length;
      if (endAt < 0) return;
      const all = new Float32Array(total);
      let off = 0;
      for (const c of chunks) { all.set(c, off); off += c.length; }
      finishWith(all.subarray(speechAt, Math.max(speechAt + 1, Math.min(endAt, total))));
    };
    const source = ctx.createMediaStreamSource(stream);
    const viaScript = () => {
      // Browsers without AudioWorklet.
      const node = ctx.createScriptProcessor(2048, 1, 1);
      node.onaudioprocess = (e) => onFrame(e.inputBuffer.getChannelData(0));
      source.connect(node);
      node.connect(ctx.destination);
    };
    const start = ctx.audioWorklet
      ? ctx.audioWorklet.addModule("/mic-worklet.js").then(() => {
        const node = new AudioWorkletNode(ctx, "vt-mic");
        node.port.onmessage = (e) => onFrame(e.data);
        const mute = ctx.createGain();
        mute.gain.value = 0;
        source.connect(node);
        node.connect(mute);
        mute.connect(ctx.destination);
      }, viaScript)
      : Promise.resolve(viaScript());
    start.then(() => ctx.resume()).catch((err) => finishWith(null, err));
  });
}

// Samples brought to 16 kHz by the browser's own resampler, with a plain
// averaging one where that is missing.
export async function to16k(samples, rate) {
  if (rate === VOICE.rate) return samples;
  const OAC = window.OfflineAudioContext || window.webkitOfflineAudioContext;
  const len = Math.max(1, Math.ceil(samples.length * VOICE.rate / rate));
  if (OAC) {
    try {
      const off = new OAC(1, len, VOICE.rate);
      const buf = off.createBuffer(1, samples.length, rate);
      buf.copyToChannel ? buf.copyToChannel(samples, 0) : buf.getChannelData(0).set(samples);
      const src = off.createBufferSource();
      src.buffer = buf;
      src.connect(off.destination);
      src.start();
      const out = await off.startRendering();
      return out.getChannelData(0);
    } catch (_) { /* fall through */ }
  }
  const out = new Float32Array(len);
  const step = rate / VOICE.rate;
  for (let i = 0; i < len; i++) {
    const a = Math.floor(i * step);
    const b = Math.min(samples.length, Math.max(a + 1, Math.floor((i + 1) * step)));
    let sum = 0;
    for (let k = a; k < b; k++) sum += samples[k];
    out[i] = b > a ? sum / (b - a) : 0;
  }
  return out;
}

// A WAV file of 16-bit mono samples at 16 kHz.
export function wavOf(samples) {
  const buf = new ArrayBuffer(44 + samples.length * 2);
  const v = new DataView(buf);
  const text = (at, t) => { for (let i = 0; i < t.length; i++) v.setUint8(at + i, t.charCodeAt(i)); };
  text(0, "RIFF");
  v.setUint32(4, 36 + samples.length * 2, true);
  text(8, "WAVEfmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, VOICE.rate, true);
  v.setUint32(28, VOICE.rate * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  text(36, "data");
  v.setUint32(40, samples.length * 2, true);
  for (let i = 0; i < samples.length; i++) {
    const x = Math.max(-1, Math.min(1, samples[i]));
    v.setInt16(44 + i * 2, x < 0 ? x * 0x8000 : x * 0x7fff, true);
  }
  return buf;
}

function voiceAPI(wav, profileId) {
  return api("POST", "/api/voice?profileId=" + encodeURIComponent(profileId), wav, { type: "audio/wav" });
}

// Sends the sentence. What the PC was sure of runs there; otherwise it
// asks which sentence was meant, and the one tapped goes back as a typed
// command with confirm, so that the PC resolves those words again.
export async function sendVoice(wav) {
  const prof = selectedProfile();
  const profileId = prof ? prof.id : "";
  // The toast of a run says what the PC heard.
  const say = (r) => {
    if (r && r.heard && (r.ok === true || r.pageId)) r.message = (r.message || "Done") + " · “" + r.heard + "”";
    return r;
  };
  let reply;
  try {
    reply = await voiceAPI(wav, profileId);
  } catch (err) {
    const r = err.reply || {};
    // A newer recording from this phone took its place: that one answers.
    if (r.replaced) return;
    const choices = Array.isArray(r.choices) && r.choices.length ? r.choices : r.heard ? [r.heard] : [];
    if (!err.needsConfirm || !choices.length) return runFailed(err);
    const text = await choiceDialog(r.message || "Did you mean…?", choices);
    if (!text) return;
    try {
      reply = await api("POST", "/api/command", { text, profileId, confirm: true });
    } catch (err2) {
      return runFailed(err2);
    }
  }
  if (reply.ok !== true && !reply.pageId && reply.hint) {
    reply.error = (reply.error || "Didn’t catch that") + " — try “" + reply.hint + "”";
  }
  runDone(say(reply));
}

// The question of a spoken command: one button per sentence it may have
// been, the likeliest first, and Cancel. Resolves with the sentence
// tapped, or null.
function choiceDialog(question, choices) {
  return new Promise((resolve) => {
    let answer = null;
    const pick = (text, i) => h(i === 0 ? "button.btn.primary" : "button.btn", {
      type: "button",
      on: { click: () => { answer = text; buzz("tap"); sheet.close(); } },
    }, "“" + text + "”");
    const buttons = choices.map(pick);
    const cancel = h("button.btn", { type: "button", on: { click: () => sheet.close() } }, "Cancel");
    const sheet = openSheet(question, h("div.actions.choices", null, buttons, cancel), () => resolve(answer));
    buttons[0].focus();
  });
}
