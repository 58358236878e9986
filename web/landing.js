// The setup page a phone reaches by scanning the pairing QR code over plain
// HTTP. It finds out whether the phone already trusts the PC's own
// certificate authority, helps to trust it once, and hands over to the
// secure app with the pairing token.
import { h } from "./app/dom.js";

const $ = (id) => document.getElementById(id);
const b = (text) => h("b", null, text);

const m = /^\/p\/([A-Za-z0-9_-]{10,64})$/.exec(location.pathname);
const token = m ? m[1] : "";
const ua = navigator.userAgent || "";
const ios = /iPhone|iPad|iPod/.test(ua) || (/Macintosh/.test(ua) && navigator.maxTouchPoints > 1);
const android = /Android/.test(ua);

function show(title, lead, body) {
  $("title").replaceChildren(...[title].flat());
  $("lead").replaceChildren(...[lead].flat());
  $("body").replaceChildren(...[body || []].flat());
}

async function probe(url) {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), 3500);
  try {
    const r = await fetch(url, { mode: "cors", cache: "no-store", credentials: "omit", signal: ctl.signal });
    return r.ok;
  } catch (_) {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

function steps() {
  if (ios) {
    return h("ol", null,
      h("li", null, "Tap ", b("Download certificate"), " below → Allow → Close."),
      h("li", null, "Open Settings → Profile Downloaded (or General → VPN & Device Management) → Veltrano Local CA → Install."),
      h("li", null, "Settings → General → About → Certificate Trust Settings → switch on Veltrano Local CA."),
      h("li", null, "Come back here and tap ", b("Continue"), "."));
  }
  if (android) {
    return h("ol", null,
      h("li", null, "Tap ", b("Download certificate"), " below."),
      h("li", null, "Open Settings → search “CA certificate” (Security → Encryption & credentials → Install a certificate → CA certificate) → Install anyway → pick Veltrano-Local-CA.crt."),
      h("li", null, "Come back here and tap ", b("Continue"), "."));
  }
  return h("p", null, "Download the certificate and add it to your device’s trusted root certificates, then tap ", b("Continue"), ".");
}

async function run() {
  let info;
  try {
    const r = await fetch("/api/landing", { cache: "no-store", credentials: "omit" });
    if (!r.ok) throw new Error("HTTP " + r.status);
    info = await r.json();
  } catch (_) {
    show("Can’t reach Veltrano",
      "Make sure Veltrano is running on your PC and this phone is on the same Wi-Fi.");
    return;
  }
  const host = String(info.host || location.hostname);
  const hostPart = host.includes(":") && !host.startsWith("[") ? "[" + host + "]" : host;
  const origin = "https://" + hostPart + ":" + Number(info.httpsPort);
  const secure = origin + "/" + (token ? "#pair=" + token : "");
  const pc = String(info.pcName || "your PC");
  const go = () => h("a", { class: "btn primary wide", href: secure }, "Continue");

  if (await probe(origin + "/api/ping")) {
    show("Opening Veltrano…", ["Your phone already trusts ", b(pc), "."], go());
    location.replace(secure);
    return;
  }

  const skip = ios ? "Show Details → visit this website" : "Advanced → Proceed";
  const body = [
    h("div", { class: "note good" }, h("p", null, b("Recommended — trust Veltrano once (1 minute)")), steps(),
      h("a", { class: "btn wide", href: "/ca.crt", download: "Veltrano-Local-CA.crt" }, "Download certificate")),
    go(),
    h("p", { class: "note" }, b("Or skip it:"), " tap Continue now and, on the warning page, choose " + skip +
      ". Everything works, including voice — your phone may just ask again later."),
  ];
  if (info.httpControl === true) {
    const plain = "/" + (token ? "#pair=" + token : "");
    body.push(h("p", { class: "note" }, "No voice needed? ", h("a", { href: plain }, "Use Veltrano without voice over plain http"), "."));
  }
  body.push(h("p", { class: "note" }, "🔐 The certificate only covers home-network addresses (like 192.168.x.x) and can’t be used for real websites.",
    h("br"), h("small", { class: "mono" }, "SHA-256 " + String(info.fingerprint == null ? "" : info.fingerprint))));
  show("Connect to " + pc,
    ["For ", b("voice commands"), ", your phone needs a secure (https) link to your PC. Veltrano made its own certificate for that — trust it once and you’re set."],
    body);
}

run();
