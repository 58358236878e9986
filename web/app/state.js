// The one state object of the page, its role, and local storage. Every
// field of the state is declared here; no other module keeps state.

const roleMeta = document.querySelector('meta[name="veltrano-role"]');
const ROLE = (roleMeta && roleMeta.content) || "phone";
export const ADMIN = ROLE === "admin";

// What boot.js left for the page: the state request it sent while the
// modules loaded, the token it was sent with, and whether it drew the
// last deck's picture.
export const boot = window.veltranoBoot || {};

// Local storage, JSON-encoded. A storage that throws (private browsing)
// reads as empty and ignores writes.
export const store = {
  get(key, fallback) {
    try {
      const raw = window.localStorage.getItem(key);
      return raw == null ? fallback : JSON.parse(raw);
    } catch (_) {
      return fallback;
    }
  },
  set(key, value) {
    try { window.localStorage.setItem(key, JSON.stringify(value)); } catch (_) { /* no storage */ }
  },
  remove(key) {
    try { window.localStorage.removeItem(key); } catch (_) { /* no storage */ }
  },
};

// The settings page's session, kept for this tab alone, so that a reload
// goes on without a new link from the tray. It opens nothing once the
// program stops, so whatever serves this address next learns nothing of
// use from it; the page's local storage holds no secret at all.
export const tabSession = {
  get() {
    try { return window.sessionStorage.getItem("vt_session") || ""; } catch (_) { return ""; }
  },
  set(value) {
    try { window.sessionStorage.setItem("vt_session", value); } catch (_) { /* no storage */ }
  },
  remove() {
    try { window.sessionStorage.removeItem("vt_session"); } catch (_) { /* no storage */ }
  },
};

export const S = {
  state: null,
  token: store.get("vt_token", ""),
  session: ADMIN ? tabSession.get() : "",
  profileId: store.get("vt_profile", ""),
  pageIndex: 0,
  editing: false,
  online: true,
  haptics: store.get("vt_haptics", true) !== false,
  dragging: false,
  // The state on screen is the last one this phone saw, drawn before the
  // PC answered: it is shown, and its tiles work, but it is not yet known
  // to be current.
  unconfirmed: false,
  // When the last drag ended: the click that follows a drop is no press.
  dragEndedAt: 0,
  // The live connection (built by live.js) and the touchpad's screen.
  live: null,
  pad: null,
  // What the PC tells over that connection (livestate.js): whether it is
  // up, the pause switch, the library's generation, what plays ({off} or
  // {players}, null: not told) with the player picked here, the master
  // volume (null: unknown), and the strip's own parts and covers.
  liveUp: false,
  paused: false,
  libGen: null,
  media: null,
  mediaPick: "",
  volume: null,
  strip: null,
  // A change the PC told of that waits for the user to finish (a reload
  // while editing would lose the edit), or is being loaded.
  // rev: the revision told last; library: the library changed since.
  deckDue: { rev: 0, library: false, waiting: false, loading: null, timer: 0 },
  // Open sheets, the newest last.
  sheets: [],
  // The command bar on screen.
  bar: null,
  toastTimer: 0,
  // The settings page's frame: the tab shown, its navigation, its main
  // area and banner, and the pairing countdown; lapsed: the PC refused
  // the page's session.
  admin: { tab: "", timer: 0, nav: null, main: null, banner: null, lapsed: false },
  // The phone's app frame (header and deck host) or the settings page's
  // deck host; null while a card fills the page.
  frame: null,
  // A first load failed and its retry card is up.
  retrying: false,
  // A first load that the poll or the return of the PC started.
  loading: null,
  // The state request boot.js sent, for the first load to take, once, when
  // it was made with the token in use.
  early: null,
  // Requests that change something on the PC and have not been answered: a
  // newer app waits for them before it reloads the page.
  changesInFlight: 0,
  // Library icons (id to a promise of an object URL or null) and library
  // items (id to a promise of the item), each asked for once.
  icons: new Map(),
  items: new Map(),
  // Asking again while the PC is away (sync.js).
  comeback: { active: false, timer: 0, since: 0, wait: 0 },
  // The deck's picture for the next open: one is due after the next paint;
  // none is kept once a newer app is on the PC.
  pictureDue: false,
  shellUpdated: false,
  // The reload a newer app offers is on screen.
  updateOffered: false,
  // What only one role's entry knows how to do, set by phone.js or
  // settings/settings.js, so that the modules both share import neither:
  // draw the page for a new state, and react to a 401 from the PC.
  // paintStrip: the media strip's drawing, once its module is in.
  on: { render: () => {}, unauthorized: () => {}, paintStrip: null },
};
S.early = boot.state && !ADMIN && boot.token === S.token ? boot.state : null;

export const UNREACHABLE = "Can’t reach your PC — is Veltrano running and is this phone on the same Wi-Fi?";

export function selectedProfile() {
  const ps = (S.state && S.state.profiles) || [];
  return ps.find((p) => p.id === S.profileId) || ps[0] || null;
}

export function onLinux() {
  const os = S.state ? S.state.os : store.get("vt_os", "");
  if (os) return os === "linux";
  // The settings page runs on the PC itself: before the PC has said, its
  // browser's platform tells.
  return ADMIN && /Linux/.test(navigator.userAgent) && !/Android/.test(navigator.userAgent);
}
