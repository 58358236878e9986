// The connection check's endpoints and the notes of what phones did.
#include "internal/server/app.h"

namespace veltrano::server {

// Without a Phones recorder the note is dropped.
void App::notePhone(const httpx::Request& r, doctor::Step step) {
  if (Phones) Phones->Note(r.RemoteAddr(), step);
}

// Asking also forgets: once no pairing is open the stored time is cleared, so the time of a
// finished pairing is not returned later.
std::optional<Time> App::QRSince() {
  // Asked before the lock: the pairing holder has its own.
  const bool open = Pairer->Current().has_value();
  std::lock_guard lk(mu_);
  if (!open) qrSince_.reset();
  return qrSince_;
}

void App::handleDoctor(httpx::Request&, httpx::Response& w) {
  // With no connection check set up the reply is still 200: checked is null, trouble false and
  // findings an empty list rather than a missing key.
  if (!Connection) {
    wire::Json j = wire::Json::object();
    j["checked"] = nullptr;
    j["trouble"] = false;
    j["qr"] = "";
    j["findings"] = wire::Json::array();
    return writeJSON(w, 200, j);
  }
  writeJSON(w, 200, Connection());
}

void App::handleDoctorFix(httpx::Request& r, httpx::Response& w) {
  if (!FixFirewall) return writeErr(w, 404, "there is nothing to fix automatically on this system");
  bool makePrivate = false;
  // The body is optional: with an empty one makePrivate stays false and just the firewall rule is
  // asked for.
  if (auto body = r.ReadBody(); body.ok() && !body->empty()) {
    auto j = readJSON(r);
    if (!j.ok()) return writeErr(w, 400, j.error().message());
    if (!j->is_object()) return writeErr(w, 400, "bad request body: expected an object");
    if (Status st = wire::Field(*j, "private", makePrivate, ""); !st.ok())
      return writeErr(w, 400, "bad request body: " + st.error().message());
  }
  if (Status st = FixFirewall(makePrivate); !st.ok()) {
    logf("firewall fix: {}", st.error().message());
    return writeErr(w, 500, st.error().message());
  }
  logf("firewall rule added{}", makePrivate ? " and network set to private" : "");
  writeJSON(w, 200, wire::Json{{"ok", true}});
}

}  // namespace veltrano::server
