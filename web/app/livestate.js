// What the PC tells the phone over the live connection: a change of the
// deck (loaded and drawn at once), the pause switch, what plays and the
// master volume (drawn by the media strip), and refusals of what was sent.
import { onLive, onLiveState, startLive } from "./live.js";
import { paintStrip } from "./media.js";
import { S } from "./state.js";
import { busy, loadState, paintOnline } from "./sync.js";
import { toast } from "./ui.js";

// While the user is in the middle of something, a told change waits; this
// often it looks (on the phone only: nothing is asked of the PC).
const WAIT_MS = 700;

export function startLiveState() {
  startLive();
  if (S.on.paintStrip) return; // subscribed already
  S.on.paintStrip = paintStrip;
  onLiveState((up) => {
    S.liveUp = up;
    if (!up) {
      // What the strip showed may be stale now: plain buttons until told.
      S.media = null;
      S.volume = null;
      S.libGen = null;
      paintStrip();
    }
  });
  onLive("deck", (m) => {
    if (S.paused !== !!m.paused) {
      S.paused = !!m.paused;
      paintOnline();
    }
    if (S.libGen !== null && m.lib !== S.libGen) S.deckDue.library = true;
    S.libGen = m.lib;
    S.deckDue.rev = m.rev;
    deckChanged();
  });
  onLive("media", (m) => {
    S.media = m.off ? { off: true, players: [] } : { off: false, players: Array.isArray(m.players) ? m.players : [] };
    S.media.at = performance.now();
    paintStrip();
  });
  onLive("volume", (m) => {
    S.volume = m.none ? null : { percent: Number(m.percent) || 0, muted: !!m.muted };
    paintStrip();
  });
  onLive("refused", (m) => toast(m.error || "The PC refused that", "err"));
}

// Loads the deck when it differs from what the PC told last.
function deckChanged() {
  const due = S.deckDue;
  if (!S.state || (S.state.rev === due.rev && !due.library)) return;
  if (busy() || S.unconfirmed) {
    if (due.waiting) return;
    due.waiting = true;
    const look = () => {
      if (busy() || S.unconfirmed) {
        due.timer = setTimeout(look, WAIT_MS);
        return;
      }
      due.waiting = false;
      deckChanged();
    };
    due.timer = setTimeout(look, WAIT_MS);
    return;
  }
  // One load at a time; a change told meanwhile is looked at after it.
  if (due.loading) return;
  due.library = false;
  const before = S.state.rev;
  due.loading = loadState(false).finally(() => {
    due.loading = null;
    // A failed load is not repeated here: the next word of the PC, or the
    // poll once the connection is down, tries again.
    if (S.state && S.state.rev !== before && S.state.rev !== due.rev) deckChanged();
  });
}
