#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/server/app.h"
#include "internal/server/body.h"

namespace veltrano::server {

namespace {

constexpr std::string_view kNoSuchDevice = "no such device";

std::string PeerIP(const httpx::Request& r) {
  auto hp = httpx::SplitHostPort(r.RemoteAddr());
  return hp.ok() ? hp->first : std::string();
}

constexpr std::string_view kControlInName =
    "device name must not contain control characters or line breaks";
constexpr std::string_view kBidiInName =
    "device name must not contain characters that change the direction of the text";

// What is wrong with a device name as it would be stored, or empty. Names
// show up in the log, the settings page and on other phones, where control
// characters could fake lines or hide text, and direction overrides could
// show the name in another order than it is stored.
std::string_view NameFault(std::string_view name) {
  name = utf8::TrimSpace(name);
  std::string_view fault;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t w;
    const char32_t cp = utf8::Decode(name, i, &w);
    if (utf8::IsControl(cp)) return kControlInName;
    if (utf8::IsBidiControl(cp)) fault = kBidiInName;
    i += w;
  }
  return fault;
}

const Error& ErrTooManyDevices() {
  static const Error e = Error::Sentinel(
      "too many paired devices \u2014 remove one in Veltrano settings on your PC");
  return e;
}

struct pairReq {
  std::string token;
  std::string pin;
  std::string name;
};

struct renameReq {
  std::string name;
};

}  // namespace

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

wire::Json App::removedReply() const {
  wire::Json j{{"ok", true}};
  if (!Store->ReadOnly().empty())
    j["message"] =
        "Removed until Veltrano restarts \u2014 this configuration belongs to a newer Veltrano, "
        "so the removal isn\u2019t saved";
  return j;
}

Result<bool> App::removeDevice(const std::string& id) {
  bool removed = false;
  const auto drop = [&](config::Config& c) {
    removed = std::erase_if(c.Devices, [&](const config::Device& d) { return d.ID == id; }) > 0;
    return OK();
  };
  // A lost phone must stop working even while the configuration belongs to
  // a newer Veltrano: there it is dropped in memory, until this program stops.
  if (!Store->ReadOnly().empty()) {
    VT_TRY(Store->UpdateUnsaved(drop));
    if (removed) logf("device {} removed until restart (read-only configuration)", id);
    if (removed) liveSweep();
    return removed;
  }
  // A device whose removal was not stored stays paired, so the failure is
  // the caller's to report.
  VT_TRY(Store->Update(drop));
  if (removed) logf("device {} removed", id);
  // Its live connections end now, not at their next message.
  if (removed) liveSweep();
  return removed;
}

void App::handlePair(httpx::Request& r, httpx::Response& w) {
  const std::string ip = PeerIP(r);
  if (!pairLimit_.Allow(ip)) return writeErr(w, 429, "too many attempts \u2014 wait a moment");
  auto body = readBody<pairReq>(r, std::tuple{wire::Key("token", &pairReq::token),
                                               wire::Key("pin", &pairReq::pin),
                                               wire::Key("name", &pairReq::name)});
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  const std::string& token = body->token;
  const std::string& pin = body->pin;
  const std::string& name = body->name;
  // Refused before the window is used up, so the phone can try another name.
  if (auto fault = NameFault(name); !fault.empty()) return writeErr(w, 400, fault);
  // A phone that could not be stored would get a token that opens nothing.
  if (!Store->ReadOnly().empty()) return writeErr(w, 403, Store->ReadOnly());
  Status ok = Pairer->Check(token, pin);
  if (!ok.ok()) {
    const Error& e = ok.error();
    bool wrong = e.Is(auth::ErrWrongPIN());
    logf("pairing refused from {}: {}", ip, wrong ? auth::ErrWrongPIN().message() : e.message());
    return writeErr(w, wrong ? 401 : 410, e.message());
  }
  auto made = auth::NewDevice(name, ip, now());
  const config::Device& dev = made.first;
  const std::string& devToken = made.second;
  Status saved = Store->Update([&](config::Config& c) -> Status {
    if (c.Devices.size() >= static_cast<std::size_t>(auth::kMaxDevices)) return ErrTooManyDevices();
    c.Devices.push_back(dev);
    return OK();
  });
  if (!saved.ok()) return writeErr(w, saveFailure(saved.error(), 409), saved.error().message());
  logf("paired new device {} ({}) from {}", Quote(dev.Name), dev.ID, ip);
  notePhone(r, doctor::Step::paired);
  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["token"] = devToken;
  j["deviceId"] = dev.ID;
  j["name"] = dev.Name;
  writeJSON(w, 200, j);
}

void App::handleForget(httpx::Request& r, httpx::Response& w) {
  if (auto removed = removeDevice(who(r).deviceID); !removed.ok())
    return writeErr(w, saveFailure(removed.error(), 500), removed.error().message());
  writeJSON(w, 200, removedReply());
}

void App::handlePairStart(httpx::Request& r, httpx::Response& w) {
  // No phone could be stored: a window would only lead to a refusal.
  if (!Store->ReadOnly().empty()) return writeErr(w, 403, Store->ReadOnly());
  // {"reuse": true} (a visit of the pair tab) keeps a window that is still
  // open, so its PIN stays the one on screen; without it a new window opens.
  struct startReq {
    bool reuse = false;
  };
  auto body = readOptionalBody<startReq>(r, std::tuple{wire::Key("reuse", &startReq::reuse)});
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  const bool reuse = body->reuse;
  config::Config c = Store->Get();
  std::optional<auth::Session> open = reuse ? Pairer->Current() : std::nullopt;
  const bool fresh = !open;
  auth::Session s = open ? *open : Pairer->Start();
  wire::Json urls = wire::Json::array();
  std::vector<netutil::LANAddr> addrs = LANAddrs ? LANAddrs() : std::vector<netutil::LANAddr>{};
  for (const auto& a : addrs) {
    std::string url = fmt::format("http://{}:{}/p/{}", a.IP, c.Settings.HTTPPort, s.Token);
    std::string secure = fmt::format("https://{}:{}/#pair={}", a.IP, c.Settings.HTTPSPort, s.Token);
    auto png = auth::QRCodePNG(url);
    if (!png.ok()) continue;
    wire::Json e = wire::Json::object();
    e["ip"] = a.IP;
    e["interface"] = a.Interface;
    e["virtual"] = a.Virtual;
    e["url"] = url;
    e["secure"] = secure;
    e["qr"] = "data:image/png;base64," + auth::Base64(*png);
    urls.push_back(std::move(e));
  }
  if (fresh) logf("pairing window opened ({} addresses)", urls.size());
  {
    std::lock_guard lk(mu_);
    if (urls.empty()) {
      qrSince_.reset();
    } else if (fresh || !qrSince_) {
      qrSince_ = now();
    }
  }
  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["pin"] = s.PIN;
  j["token"] = s.Token;
  j["expires"] = FormatRFC3339(s.Expires);
  j["reused"] = !fresh;
  j["urls"] = urls.empty() ? wire::Json(nullptr) : urls;
  j["fingerprint"] = TLS != nullptr ? TLS->Fingerprint() : std::string();
  j["devices"] = c.Devices.size();
  writeJSON(w, 200, j);
}

void App::handlePairCancel(httpx::Request&, httpx::Response& w) {
  Pairer->Cancel();
  writeJSON(w, 200, wire::Json{{"ok", true}});
}

void App::handleDevices(httpx::Request&, httpx::Response& w) {
  config::Config c = Store->Get();
  wire::Json list = wire::Json::array();
  for (const auto& d : c.Devices) {
    wire::Json e = wire::Json::object();
    e["id"] = d.ID;
    e["name"] = d.Name;
    e["created"] = FormatRFC3339(d.Created);
    e["lastSeen"] = FormatRFC3339(d.LastSeen);
    e["lastIP"] = d.LastIP;
    list.push_back(std::move(e));
  }
  wire::Json j = wire::Json::object();
  j["devices"] = list;
  j["pairing"] = Pairer->Current().has_value();
  writeJSON(w, 200, j);
}

void App::handleDeviceDelete(httpx::Request& r, httpx::Response& w) {
  auto removed = removeDevice(r.PathValue("id"));
  if (!removed.ok())
    return writeErr(w, saveFailure(removed.error(), 500), removed.error().message());
  if (!*removed) return writeErr(w, 404, kNoSuchDevice);
  writeJSON(w, 200, removedReply());
}

void App::handleDeviceRename(httpx::Request& r, httpx::Response& w) {
  constexpr std::string_view kBadName = "name must be 1-40 characters";
  auto body = readBody<renameReq>(r, std::tuple{wire::Key("name", &renameReq::name)});
  if (!body.ok()) return writeErr(w, 400, kBadName);
  const std::string& name = body->name;
  std::string trimmed(utf8::TrimSpace(name));
  if (trimmed.empty() || utf8::Count(name) > auth::kMaxDeviceName)
    return writeErr(w, 400, kBadName);
  if (auto fault = NameFault(trimmed); !fault.empty()) return writeErr(w, 400, fault);
  const std::string id = r.PathValue("id");
  bool found = false;
  Status saved = Store->Update([&](config::Config& c) {
    for (auto& d : c.Devices)
      if (d.ID == id) {
        d.Name = trimmed;
        found = true;
      }
    return OK();
  });
  if (!saved.ok()) return writeErr(w, saveFailure(saved.error(), 500), saved.error().message());
  if (!found) return writeErr(w, 404, kNoSuchDevice);
  writeJSON(w, 200, wire::Json{{"ok", true}});
}

}  // namespace veltrano::server
