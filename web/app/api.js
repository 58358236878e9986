// Calls to the PC: the request function, its errors and the headers that
// say who is asking.
import { ADMIN, S, UNREACHABLE, boot } from "./state.js";
import { setOnline } from "./sync.js";

export function authHeaders() {
  const hd = {};
  if (ADMIN) {
    if (S.session) hd["X-Veltrano-Session"] = S.session;
  } else if (S.token) {
    hd.Authorization = "Bearer " + S.token;
  }
  return hd;
}

// A failed call: the message, the status and every key of the reply.
function apiError(status, message, reply) {
  const err = new Error(message);
  for (const [k, v] of Object.entries(reply || {})) if (k !== "message") err[k] = v;
  err.reply = reply || {};
  err.status = status;
  return err;
}

// A signal that aborts after ms milliseconds (older Safari lacks
// AbortSignal.timeout).
function timeoutSignal(ms) {
  if (AbortSignal.timeout) return AbortSignal.timeout(ms);
  const ctl = new AbortController();
  setTimeout(() => ctl.abort(), ms);
  return ctl.signal;
}

// The way the client calls the PC's API and reads its JSON replies. Two
// calls fetch on their own: library icons (a picture, retried while the PC
// draws it, in ui.js) and the settings page's trade of a one-time code for
// its session (made before there is a session to send).
//
// opts.timeout: give up after that many milliseconds, as if the PC could
// not be reached. opts.type: the body is sent as it is, with this type,
// instead of as JSON.
export async function api(method, path, body, opts) {
  if (method === "GET") return request(method, path, body, opts);
  S.changesInFlight++;
  try {
    return await request(method, path, body, opts);
  } finally {
    S.changesInFlight--;
  }
}

// Paths that bring their own proof: a 401 there is their answer, not a
// sign that this page lost its pairing or key.
const OWN_PROOF = new Set(["/api/pair"]);

async function request(method, path, body, opts) {
  const headers = authHeaders();
  const type = opts && opts.type;
  if (body !== undefined) headers["Content-Type"] = type || "application/json";
  const isState = method === "GET" && path === "/api/state";
  const sent = isState && S.early && boot.token === S.token ? S.early : null;
  if (isState) S.early = null;
  let res;
  try {
    res = sent ? await sent : await fetch(path, {
      method,
      headers,
      body: body === undefined ? undefined : type ? body : JSON.stringify(body),
      cache: "no-store",
      credentials: "omit",
      signal: opts && opts.timeout ? timeoutSignal(opts.timeout) : undefined,
    });
  } catch (_) {
    setOnline(false);
    throw apiError(0, UNREACHABLE, {});
  }
  setOnline(true);
  let data = {};
  try {
    data = await res.json();
  } catch (_) {
    data = {};
  }
  if (data === null || typeof data !== "object" || Array.isArray(data)) data = {};
  if (res.status === 401 && !OWN_PROOF.has(path)) S.on.unauthorized();
  if (res.status < 200 || res.status > 299) {
    const msg = data.error || data.message || "HTTP " + res.status;
    throw apiError(res.status, msg, data);
  }
  return data;
}

// The text to show for a failed call.
export function failureText(err, fallback) {
  return (err && (err.error || (err.reply && err.reply.message) || err.message)) || fallback;
}
