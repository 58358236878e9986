// The help tab: the connection check, voice and the secure connection,
// command examples and troubleshooting.
import { api } from "../app/api.js";
import { fill, h } from "../app/dom.js";
import { S, onLinux } from "../app/state.js";
import { connectionCheck } from "./connection.js";
import { head } from "./settings.js";

export async function helpTab(main) {
  let setupPort = 8764;
  try {
    const r = await api("GET", "/api/admin/settings");
    if (r.settings && Number(r.settings.httpPort) > 0) setupPort = Number(r.settings.httpPort);
  } catch (_) { /* the default port then */ }
  if (S.admin.tab !== "help") return;
  const linux = onLinux();
  const p = (...kids) => h("p", null, ...kids);
  const b = (text) => h("b", null, text);
  const examples = [
    ["Apps & sites", "“open Spotify” · “launch Discord” · “open youtube.com”"],
    ["Volume & media", "“volume 30” · “turn it up” · “mute” · “pause” · “next song”"],
    ["Keys & typing", "“press enter” · “press alt f4” · “type see you at 8”"],
    ["Web", "“search for pizza near me” · “lofi beats on YouTube”"],
    ["Deck", "“go to page Games” · or just say a button’s name"],
    ["Games", "“play Rocket League” · “play Sonic on Genesis” · “surprise me” · “resume last game”"],
    ["PC", "“lock the PC” · “screen off” · “shut down” (always asks first)"],
  ];
  const trouble = linux ? [
    p(b("The phone can’t connect."), " Is it on the same Wi-Fi as this PC? Guest networks and “AP isolation” stop devices from seeing each other. If a firewall runs here (ufw, firewalld), allow Veltrano’s phone and setup ports on your home network."),
    p(b("Keys or typing don’t reach a program."), " On a Wayland desktop key presses and typed text go through a virtual keyboard, which needs access to /dev/uinput: the Veltrano package gives it to the person at the screen — log out and in once after installing. Until then key buttons say what is missing. On an X11 desktop they go through the X server."),
    p(b("Typing comes out wrong."), " Veltrano types each character as it is, whatever the keyboard layout or Caps Lock. On a Wayland desktop it can type only what a key of the active layout types: add a layout with the missing characters. If a program still gets other characters, an input method (IBus, Fcitx) is converting them: switch it off there."),
  ] : [
    p(b("The phone can’t connect."), " Is it on the same Wi-Fi as this PC? Guest networks and “AP isolation” stop devices from seeing each other. Windows Firewall must allow Veltrano on private networks, and the network must be set to Private under Settings → Network → Properties."),
    p(b("Keys don’t reach a game or app."), " Windows blocks injected keys into programs running as administrator: run Veltrano as administrator too, or run that program normally."),
    p(b("SmartScreen warns when installing."), " Early builds are not code-signed: choose More info → Run anyway. The SHA-256 of the installer is published on the download page."),
  ];
  const check = h("section.card.connection#doctor", { "aria-label": "Connection" });
  fill(main, ...head("Help", "Quick answers to the usual questions are here; more is on Veltrano’s help page."),
    check,
    h("section.card", null, h("h2", null, "Voice & the secure connection"),
      p("Phone browsers only allow the microphone on secure (https) pages, so Veltrano serves the phone app over https with a certificate it made for itself on this PC."),
      p(b("The quick way:"), " on the warning page tap Advanced → Proceed (Android Chrome) or Show Details → visit this website (iPhone Safari). Some phones ask again after a restart."),
      p(b("The recommended way:"), " install the certificate once, from the pairing page’s Download certificate button or from http://", h("i", null, "this PC’s address"), ":" + setupPort + "/ca.crt. iPhone: Settings → General → VPN & Device Management → Veltrano Local CA → Install, then Settings → General → About → Certificate Trust Settings → turn it on. Android: Settings → Security → Encryption & credentials → Install a certificate → CA certificate → choose the downloaded file."),
      p("The certificate only covers home-network addresses (192.168.x.x, 10.x.x.x, 172.16–31.x.x and .local names), can’t impersonate real web sites, and its private key never leaves this PC."),
      p(b("Where speech is recognized:"), " “On this PC (private)” sends the phone’s recording only to Veltrano on this PC, which recognizes it offline from the names on your deck and in your library. A name from the library follows a verb (“play Sonic”); any name of the library can be said, however big it is, and a game that is not in it is not taken for the nearest one. “The browser’s recognizer” uses the phone browser’s own, which may send your voice to its maker’s servers. Each phone chooses in its menu (⋯ → Recognize speech); phones whose browser has no recognizer, such as Firefox, always use this PC. The listening screen says which one is in use."),
      p("The typing box always works: the microphone key of the phone’s keyboard dictates into it.")),
    h("section.card", null, h("h2", null, "Voice command examples"),
      examples.map(([topic, ex]) => h("div.row", null, h("div.txt", null, h("div.t", null, topic), h("div.s", null, ex))))),
    h("section.card", null, h("h2", null, "Troubleshooting"), trouble));
  connectionCheck(check, false);
}
