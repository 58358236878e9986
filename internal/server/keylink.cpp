// The settings page's way in without the administrator key in an address:
// whoever opens the page (the tray, a first start, a second start) takes a
// one-time code and puts only that in the address; the page, once loaded,
// trades the code here for a session that lives as long as this program
// runs. The key itself never reaches the browser: a page that stored it
// would hand it to whoever serves the settings port next, while Veltrano is
// not running.
#include "internal/server/app.h"
#include "internal/server/body.h"

#include <algorithm>

namespace veltrano::server {

namespace {

constexpr std::string_view kSpentLink =
    "this settings link was already used or has expired \u2014 open Veltrano again from its "
    "tray icon";

struct tradeReq {
  std::string code;
};

struct proofReq {
  std::string challenge;
};

}  // namespace

void App::handleKeyTrade(httpx::Request& r, httpx::Response& w) {
  // The guard has refused every other origin already; a request without
  // one does not come from a page at all, and only the page trades.
  if (r.Header().Get("Origin").empty()) return writeErr(w, 403, "cross-site request blocked");
  auto body = readBody<tradeReq>(r, std::tuple{wire::Key("code", &tradeReq::code)});
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  const std::string& code = body->code;
  if (!Codes->Redeem(code)) {
    // Only refusals spend the budget of requests without credentials: the
    // owner's valid code gets through however much another account sent.
    auto hp = httpx::SplitHostPort(r.RemoteAddr());
    if (!adminAnonLimit_.Allow(hp.ok() ? hp->first : std::string()))
      return writeErr(w, 429, "slow down");
    return writeErr(w, 401, kSpentLink);
  }
  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["session"] = Sessions->Open();
  writeJSON(w, 200, j);
}

void App::handleKeyCode(httpx::Request&, httpx::Response& w) {
  wire::Json j = wire::Json::object();
  j["code"] = Codes->Issue();
  j["ok"] = true;
  writeJSON(w, 200, j);
}

// A second start proves that it talks to this program before it sends the
// key: it sends a fresh challenge and checks the answer, which only a holder
// of the key can make. Pages have no business here.
void App::handleKeyProof(httpx::Request& r, httpx::Response& w) {
  if (!r.Header().Get("Origin").empty()) return writeErr(w, 403, "cross-site request blocked");
  auto body = readBody<proofReq>(r, std::tuple{wire::Key("challenge", &proofReq::challenge)});
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  const std::string& challenge = body->challenge;
  const bool hex = std::all_of(challenge.begin(), challenge.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
  if (challenge.size() < 32 || challenge.size() > 128 || !hex)
    return writeErr(w, 400, "bad request body: challenge must be 32 to 128 lower-case hex digits");
  wire::Json j = wire::Json::object();
  j["proof"] = auth::RunningCopyProof(Store->Snapshot()->AdminKey, challenge);
  writeJSON(w, 200, j);
}

}  // namespace veltrano::server
