// The connection check's endpoints, and the server object's notes of what
// phones did.
#include "internal/server/doctor.h"

#include "internal/server/app.h"
#include "internal/server/body.h"

namespace veltrano::server {

void App::notePhone(const httpx::Request& r, doctor::Step step) {
  if (Phones) Phones->Note(r.RemoteAddr(), step);
}

// Both handlers capture this, so the group must outlive the routes it registers.
void connectionCheck::routes(Routes& rt) {
  rt.Admin("GET", "/api/admin/doctor", [this](auto& r, auto& w) { handleDoctor(r, w); });
  rt.Admin("POST", "/api/admin/doctor/fix", [this](auto& r, auto& w) { handleDoctorFix(r, w); });
}

void connectionCheck::handleDoctor(httpx::Request&, httpx::Response& w) {
  // Without a connection callback the page still gets a 200 with an empty report, so it can read
  // findings as an array either way.
  if (!p_.connection) {
    wire::Json j = wire::Json::object();
    j["checked"] = nullptr;
    j["trouble"] = false;
    j["qr"] = "";
    j["findings"] = wire::Json::array();
    return writeJSON(w, 200, j);
  }
  writeJSON(w, 200, p_.connection());
}

void connectionCheck::handleDoctorFix(httpx::Request& r, httpx::Response& w) {
  if (!p_.fixFirewall)
    return writeErr(w, 404, "there is nothing to fix automatically on this system");
  struct fixReq {
    bool makePrivate = false;
  };
  // An absent body leaves makePrivate false; {"private":"yes"} is the wrong type and ends in 400
  // before the firewall is touched.
  auto body = readOptionalBody<fixReq>(r, std::tuple{wire::Key("private", &fixReq::makePrivate)});
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  const bool makePrivate = body->makePrivate;
  // A failure puts the same text in the log and the 500 reply.
  if (Status st = p_.fixFirewall(makePrivate); !st.ok()) {
    p_.log("firewall fix: " + st.error().message());
    return writeErr(w, 500, st.error().message());
  }
  p_.log(makePrivate ? "firewall rule added and network set to private"
                     : "firewall rule added");
  writeJSON(w, 200, wire::Json{{"ok", true}});
}

}  // namespace veltrano::server
