// The setup page: offers the PC's certificate and leads to the secure app.
"use strict";

(async function () {
  const m = location.pathname.match(/^\/p\/([A-Za-z0-9_-]+)/);
  const pairToken = m ? m[1] : "";
  let info;
  try {
    info = await (await fetch("/api/landing")).json();
  } catch (_) {
    document.getElementById("probe").textContent = "Cannot reach the PC.";
    return;
  }
  document.getElementById("pc").textContent = info.pcName;
  document.getElementById("fp").textContent = info.fingerprint;
  const secure = "https://" + info.host + ":" + info.httpsPort + "/" + (pairToken ? "#pair=" + pairToken : "");
  document.getElementById("go").href = secure;
  const probe = document.getElementById("probe");
  try {
    await fetch("https://" + info.host + ":" + info.httpsPort + "/api/ping", { mode: "cors" });
    probe.textContent = "This phone already trusts the PC.";
  } catch (_) {
    probe.textContent = "Install the certificate first, then open the remote.";
  }
})();
