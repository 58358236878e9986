// Who is asking: a paired device's token on the phone listener, the
// settings page's session or the administrator key on the settings
// listener, and the record of when each phone was last seen.
#include "internal/server/app.h"

namespace veltrano::server {

httpx::Handler App::phoneAuth(httpx::Handler next) {
  return [this, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
    auto token = auth::BearerToken(r.Header().Get("Authorization"));
    if (!token.ok()) return writeErr(w, 401, kNotPaired);
    const auto c = Store->Snapshot();
    int i = auth::FindDevice(c->Devices, *token);
    if (i < 0) return writeErr(w, 401, kNotPaired);
    const config::Device& d = c->Devices[static_cast<std::size_t>(i)];
    touch(d.ID, r.RemoteAddr());
    notePhone(r, doctor::Step::device);
    if (c->Settings.Paused) return writeErr(w, 423, "Veltrano is paused on the PC");
    r.SetValue("principal", principal{role::phone, d.ID, d.Name});
    next(r, w);
  };
}

bool App::Credentials(const httpx::Request& r) {
  const auto c = Store->Snapshot();
  if (auto token = auth::BearerToken(r.Header().Get("Authorization"));
      token.ok() && auth::FindDevice(c->Devices, *token) >= 0)
    return true;
  return AdminCredentials(r);
}

bool App::AdminCredentials(const httpx::Request& r) {
  const std::string session = r.Header().Get("X-Veltrano-Session");
  if (!session.empty() && Sessions->Check(session)) return true;
  const std::string key = r.Header().Get("X-Veltrano-Admin");
  return !key.empty() && auth::SecretEqual(key, Store->Snapshot()->AdminKey);
}

httpx::Handler App::adminAuth(httpx::Handler next) {
  return [this, next = std::move(next)](httpx::Request& r, httpx::Response& w) {
    if (!AdminCredentials(r)) return writeErr(w, 401, "open Veltrano settings from the tray icon");
    r.SetValue("principal", principal{role::admin, "", "This PC"});
    next(r, w);
  };
}

namespace {
// A phone's last use is written to the configuration at most this often.
constexpr auto kSeenEvery = std::chrono::seconds(300);
}  // namespace

bool App::touchDue(const httpx::Request& r) {
  auto token = auth::BearerToken(r.Header().Get("Authorization"));
  if (!token.ok()) return false;
  const auto c = Store->Snapshot();
  const int i = auth::FindDevice(c->Devices, *token);
  if (i < 0) return false;
  std::lock_guard lk(mu_);
  auto it = lastSeen_.find(c->Devices[static_cast<std::size_t>(i)].ID);
  return it == lastSeen_.end() || now() - it->second >= kSeenEvery;
}

void App::touch(const std::string& deviceID, const std::string& remoteAddr) {
  Time t = now();
  {
    std::lock_guard lk(mu_);
    auto it = lastSeen_.find(deviceID);
    if (it != lastSeen_.end() && t - it->second < kSeenEvery) return;
    lastSeen_[deviceID] = t;
  }
  auto hp = httpx::SplitHostPort(remoteAddr);
  std::string ip = hp.ok() ? hp->first : std::string();
  // A failed write only delays the record; the next use tries again later.
  (void)Store->Update([&](config::Config& c) {
    for (auto& d : c.Devices)
      if (d.ID == deviceID) {
        d.LastSeen = t;
        d.LastIP = ip;
      }
    return OK();
  });
}

}  // namespace veltrano::server
