// Running things: the run-and-confirm flow every press, command and
// suggestion goes through, and how its outcome is shown.
import { api } from "./api.js";
import { showSuggestions } from "./bar.js";
import { goToPageId } from "./deck.js";
import { selectedProfile } from "./state.js";
import { buzz, confirmDialog, toast } from "./ui.js";

export async function perform(call, tile) {
  let reply;
  try {
    reply = await call(false);
  } catch (err) {
    if (!err.needsConfirm) return runFailed(err);
    const question = (err.reply && err.reply.message) || "Are you sure?";
    if (!(await confirmDialog(question))) return;
    try {
      reply = await call(true);
    } catch (err2) {
      return runFailed(err2);
    }
  }
  runDone(reply, tile);
}

function runDone(r, tile) {
  if (r.pageId) {
    goToPageId(r.pageId);
    buzz("tap");
    if (r.message) toast(r.message, "ok");
  } else if (r.ok === true) {
    buzz("ok");
    toast(r.message || "Done", "ok");
    if (tile) {
      tile.classList.remove("flash");
      void tile.offsetWidth;
      tile.classList.add("flash");
      setTimeout(() => tile.classList.remove("flash"), 450);
    }
  } else {
    buzz("err");
    toast(r.error || "Didn’t catch that", "err");
    if (Array.isArray(r.candidates) && r.candidates.length) showSuggestions(r.candidates, "Did you mean…");
  }
}

export function runFailed(err) {
  buzz("err");
  if (err.status === 423) toast("Veltrano is paused on the PC", "err");
  else if (err.status === 401) return;
  else toast(err.error || err.message || "Something went wrong", "err");
}

export function runCommand(text, fromMedia) {
  const prof = selectedProfile();
  const profileId = prof ? prof.id : "";
  if (!fromMedia) buzz("tap");
  return perform((confirm) => api("POST", "/api/command", { text, profileId, confirm }));
}
