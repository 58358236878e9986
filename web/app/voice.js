// Voice commands: the browser's recognizer or the PC's own, the listening
// screen, the sentence sent to the PC, and the voice help.
import { runCommand } from "./deck.js";
import { h } from "./dom.js";
import { S, UNREACHABLE, store } from "./state.js";
import { buzz, openSheet, toast } from "./ui.js";

export function speechClass() {
  return window.SpeechRecognition || window.webkitSpeechRecognition || null;
}

// Where speech is recognised: "pc" (the audio goes only to Veltrano on the
// PC) or "browser" (the browser's own recognizer, which may send it to its
// maker's servers). Private wherever the browser has none.
export function voiceMode() {
  const saved = store.get("vt_voice", "");
  if (saved === "pc" || !speechClass()) return "pc";
  if (saved === "browser") return "browser";
  return "browser";
}

export function voiceModeName(mode) {
  return mode === "pc" ? "On this PC (private)" : "The browser’s recognizer";
}

export function canRecord() {
  return !!(window.isSecureContext && navigator.mediaDevices && navigator.mediaDevices.getUserMedia &&
    (window.AudioContext || window.webkitAudioContext));
}

export function startVoice() {
  buzz("tap");
  if (voiceMode() === "pc") {
    if (!canRecord()) {
      voiceHelp();
      return;
    }
    startPCVoice();
    return;
  }
  const Rec = speechClass();
  if (!Rec || !window.isSecureContext) {
    voiceHelp();
    return;
  }
  const mic = S.bar && S.bar.mic;
  let cancelled = false;
  let finalText = "";
  const heard = h("p.heard#heard", { "aria-live": "polite" });
  let rec;
  const cancelBtn = h("button.btn", {
    type: "button",
    on: { click: () => { cancelled = true; try { rec.abort(); } catch (_) { /* gone */ } finish(); } },
  }, "Cancel");
  const overlay = h("div.voice#voiceOverlay", { role: "dialog", "aria-modal": "true", "aria-label": "Listening" },
    h("div", null,
      h("div.orb", { "aria-hidden": "true" }),
      h("p.listen", null, "Listening…"),
      h("p.hint", null, "Try “open Spotify”, “volume 30”, “next song”, “launch Rocket League”"),
      h("p.hint.which", null, "Recognized by the browser’s recognizer"),
      heard,
      cancelBtn));
  let finished = false;
  function finish() {
    if (finished) return;
    finished = true;
    overlay.remove();
    if (mic) mic.classList.remove("pulse");
  }
  try {
    rec = new Rec();
    rec.lang = navigator.language || "en-US";
    rec.interimResults = true;
    rec.maxAlternatives = 1;
    rec.continuous = false;
    rec.onresult = (ev) => {
      let all = "";
      let upToFinal = "";
      const results = ev.results || [];
      for (let i = 0; i < results.length; i++) {
        const res = results[i];
        all += (res[0] && res[0].transcript) || "";
        if (res.isFinal) upToFinal = all;
      }
      finalText = upToFinal;
      heard.textContent = all.trim() ? "“" + all.trim() + "”" : "";
    };
    rec.onerror = (ev) => {
      const code = ev && ev.error;
      // Cancel aborts the recognizer itself: that says nothing.
      if (cancelled) return;
      if (code === "not-allowed" || code === "service-not-allowed") cancelled = true;
      toast(browserVoiceError(code), "err");
    };
    rec.onend = () => {
      finish();
      const text = finalText.trim();
      if (!cancelled && text) runCommand(text);
    };
    document.body.append(overlay);
    if (mic) mic.classList.add("pulse");
    cancelBtn.focus();
    rec.start();
  } catch (_) {
    finish();
    voiceHelp();
  }
}

// What an error of the browser's recognizer means to its user, and where
// this phone can record for the PC, the way round it.
function browserVoiceError(code) {
  const pc = canRecord() ? " — or choose “On this PC” under Recognize speech in the menu" : "";
  switch (code) {
    case "not-allowed":
    case "service-not-allowed": return "Microphone access was blocked — allow it in your browser settings";
    case "no-speech": return "Didn’t hear anything";
    case "network": return "Voice recognition needs an internet connection on the phone" + pc;
    case "audio-capture": return "The microphone could not be read — is another app using it?";
    case "aborted": return "Listening was stopped before anything was heard" + pc;
    case "language-not-supported": return "The browser’s recognizer doesn’t know this phone’s language" + pc;
    case "bad-grammar": return "The browser’s recognizer could not start" + pc;
    default: return "The browser’s recognizer stopped" + (code ? " (" + code + ")" : "") + pc;
  }
}

// Voice recognised on the PC: the audio goes over the paired connection,
// and the PC runs what it heard as a typed command and says what that was.
async function startPCVoice() {
  const mic = S.bar && S.bar.mic;
  let cancelled = false;
  let finished = false;
  let stream = null;
  let ctx = null;
  const listen = h("p.listen", null, "Listening…");
  const heard = h("p.heard#heard", { "aria-live": "polite" });
  const cancelBtn = h("button.btn", { type: "button", on: { click: () => { cancelled = true; finish(); } } }, "Cancel");
  const overlay = h("div.voice#voiceOverlay", { role: "dialog", "aria-modal": "true", "aria-label": "Listening" },
    h("div", null,
      h("div.orb", { "aria-hidden": "true" }),
      listen,
      h("p.hint", null, "Try “open Spotify”, “volume 30”, “next song”, “launch Rocket League”"),
      h("p.hint.which", null, "Recognized on this PC (private)"),
      heard,
      cancelBtn));
  function stopRecording() {
    if (stream) for (const t of stream.getTracks()) t.stop();
    stream = null;
    if (ctx) ctx.close().catch(() => {});
    ctx = null;
  }
  function finish() {
    if (finished) return;
    finished = true;
    stopRecording();
    overlay.remove();
    if (mic) mic.classList.remove("pulse");
  }
  document.body.append(overlay);
  if (mic) mic.classList.add("pulse");
  cancelBtn.focus();

  // Made while the tap still counts as the user's: phone browsers start
  // audio only then.
  try {
    const AC = window.AudioContext || window.webkitAudioContext;
    ctx = new AC();
    ctx.resume().catch(() => {});
  } catch (_) {
    finish();
    toast("The microphone could not be read", "err");
    return;
  }
  // The recorder loads while the browser asks for the microphone: a phone
  // that never records from this page never fetches it.
  const recording = import("./pcvoice.js");
  recording.catch(() => {});
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true, autoGainControl: true },
    });
  } catch (err) {
    finish();
    if (err && (err.name === "NotAllowedError" || err.name === "SecurityError")) {
      toast("Microphone access was blocked — allow it in your browser settings", "err");
    } else {
      toast("No microphone found on this phone", "err");
    }
    return;
  }
  if (finished) return stopRecording();

  let pcVoice;
  try {
    pcVoice = await recording;
  } catch (_) {
    finish();
    toast(UNREACHABLE, "err");
    return;
  }
  let samples;
  try {
    samples = await pcVoice.recordSentence(stream, ctx, () => finished);
  } catch (_) {
    finish();
    toast("The microphone could not be read", "err");
    return;
  }
  if (finished) return;
  if (!samples) {
    finish();
    if (!cancelled) toast("Didn’t hear anything", "err");
    return;
  }
  listen.textContent = "Working…";
  const rate = ctx ? ctx.sampleRate : pcVoice.VOICE.rate;
  stopRecording();
  const wav = pcVoice.wavOf(await pcVoice.to16k(samples, rate));
  if (finished) return;
  finish();
  pcVoice.sendVoice(wav);
}

export function voiceHelp() {
  const kids = [];
  if (!window.isSecureContext) {
    const port = (S.state && S.state.httpsPort) || 8765;
    const link = "https://" + location.hostname + ":" + port + "/";
    kids.push(h("p.note.warn", null, "Phone browsers only allow the microphone on a secure (https) page. You opened Veltrano over plain http."));
    kids.push(h("p", null, "Open the secure link instead: ", h("a", { href: link }, link),
      ". The first visit warns about the certificate — that’s Veltrano’s own local certificate. Accept it via Advanced → Proceed, or install it once (see the Help page in Veltrano on the PC)."));
  } else if (!speechClass()) {
    kids.push(h("p", null, "This browser doesn’t offer speech recognition. Chrome on Android and Safari on iPhone (iOS 14.5+) do."));
  }
  if (window.isSecureContext) {
    kids.push(h("p", null, voiceMode() === "pc"
      ? "In use: On this PC (private). Your voice goes only to Veltrano on your PC, which recognizes it offline. Say “play” or “open” before a name from your library. Any name of the library can be said; for a game it does not have, it says it didn’t catch that. Before it starts a program, a game or a script, presses keys or types, and whenever it is unsure, it asks what you meant."
      : "In use: the browser’s recognizer, which may send your voice to its maker’s servers. Choose “On this PC (private)” under Voice in the menu to keep it at home."));
  }
  kids.push(h("p.note", null, h("b", null, "Works everywhere:"), " tap the text box and use the 🎤 key on your phone’s keyboard to dictate — then press Go."));
  let sheet;
  const got = h("button.btn.primary.wide", {
    type: "button",
    on: { click: () => { sheet.close(); if (S.bar) S.bar.input.focus(); } },
  }, "Got it");
  kids.push(got);
  sheet = openSheet("🎙️ Voice commands", kids);
}
