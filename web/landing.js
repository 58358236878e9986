// The setup page a phone reaches by scanning the pairing QR code over plain
// HTTP. It finds out whether the phone already trusts the PC's own
// certificate authority, helps to trust it once, and hands over to the
// secure app with the pairing token.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const esc = (s) => String(s == null ? "" : s).replace(/[&<>"']/g, (c) =>
    ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

  const m = /^\/p\/([A-Za-z0-9_-]{10,64})$/.exec(location.pathname);
  const token = m ? m[1] : "";
  const ua = navigator.userAgent || "";
  const ios = /iPhone|iPad|iPod/.test(ua) || (/Macintosh/.test(ua) && navigator.maxTouchPoints > 1);
  const android = /Android/.test(ua);

  function show(title, lead, body) {
    $("title").innerHTML = title;
    $("lead").innerHTML = lead;
    $("body").innerHTML = body || "";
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
      return "<ol>" +
        "<li>Tap <b>Download certificate</b> below → Allow → Close.</li>" +
        "<li>Open Settings → Profile Downloaded (or General → VPN &amp; Device Management) → Veltrano Local CA → Install.</li>" +
        "<li>Settings → General → About → Certificate Trust Settings → switch on Veltrano Local CA.</li>" +
        "<li>Come back here and tap <b>Continue</b>.</li></ol>";
    }
    if (android) {
      return "<ol>" +
        "<li>Tap <b>Download certificate</b> below.</li>" +
        "<li>Open Settings → search “CA certificate” (Security → Encryption &amp; credentials → Install a certificate → CA certificate) → Install anyway → pick Veltrano-Local-CA.crt.</li>" +
        "<li>Come back here and tap <b>Continue</b>.</li></ol>";
    }
    return "<p>Download the certificate and add it to your device’s trusted root certificates, then tap <b>Continue</b>.</p>";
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
    const pc = esc(info.pcName || "your PC");

    if (await probe(origin + "/api/ping")) {
      show("Opening Veltrano…", "Your phone already trusts <b>" + pc + "</b>.",
        '<a class="btn primary wide" href="' + esc(secure) + '">Continue</a>');
      location.replace(secure);
      return;
    }

    const skip = ios ? "Show Details → visit this website" : "Advanced → Proceed";
    let body =
      '<div class="note good"><p><b>Recommended — trust Veltrano once (1 minute)</b></p>' + steps() +
      '<a class="btn wide" href="/ca.crt" download="Veltrano-Local-CA.crt">Download certificate</a></div>' +
      '<a class="btn primary wide" href="' + esc(secure) + '">Continue</a>' +
      '<p class="note"><b>Or skip it:</b> tap Continue now and, on the warning page, choose ' + skip +
      ". Everything works, including voice — your phone may just ask again later.</p>";
    if (info.httpControl === true) {
      const plain = "/" + (token ? "#pair=" + token : "");
      body += '<p class="note">No voice needed? <a href="' + esc(plain) +
        '">Use Veltrano without voice over plain http</a>.</p>';
    }
    body += '<p class="note">🔐 The certificate only covers home-network addresses (like 192.168.x.x) and can’t be used for real websites.' +
      '<br><small class="mono">SHA-256 ' + esc(info.fingerprint) + "</small></p>";
    show("Connect to " + pc,
      "For <b>voice commands</b>, your phone needs a secure (https) link to your PC. Veltrano made its own certificate for that — trust it once and you’re set.",
      body);
  }

  run();
})();
