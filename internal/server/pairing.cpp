// The pairing group: a phone pairs with the window's token and PIN, forgets
// itself, and the settings page opens and closes windows and lists, renames
// and removes the paired devices.
#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/server/pairing.h"

#include "internal/server/body.h"

namespace veltrano::server {

namespace {

constexpr std::string_view kNoSuchDevice = "no such device";

// Gives an empty string when the address cannot be split, so such callers all reach the pairing
// limit under the same key.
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
    // Remembered and not returned at once, so that a control character further on still wins. A
    // name with a direction override first and a line break later is reported for the line break.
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

wire::Json pairing::removedReply() const {
  wire::Json j{{"ok", true}};
  if (!p_.store->ReadOnly().empty())
    j["message"] =
        "Removed until Veltrano restarts \u2014 this configuration belongs to a newer Veltrano, "
        "so the removal isn\u2019t saved";
  return j;
}

Result<bool> pairing::removeDevice(const std::string& id) {
  bool removed = false;
  const auto drop = [&](config::Config& c) {
    removed = std::erase_if(c.Devices, [&](const config::Device& d) { return d.ID == id; }) > 0;
    return OK();
  };
  // A lost phone must stop working even while the configuration belongs to
  // a newer Veltrano: there it is dropped in memory, until this program stops.
  if (!p_.store->ReadOnly().empty()) {
    VT_TRY(p_.store->UpdateUnsaved(drop));
    if (removed) logf("device {} removed until restart (read-only configuration)", id);
    if (removed) p_.sweepLive();
    return removed;
  }
  // A device whose removal was not stored stays paired, so the failure is
  // the caller's to report.
  VT_TRY(p_.store->Update(drop));
  if (removed) logf("device {} removed", id);
  // Its live connections end now, not at their next message.
  if (removed) p_.sweepLive();
  return removed;
}

void pairing::handlePair(httpx::Request& r, httpx::Response& w) {
  const std::string ip = PeerIP(r);
  if (!p_.pairLimit.Allow(ip)) return writeErr(w, 429, "too many attempts \u2014 wait a moment");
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
  if (!p_.store->ReadOnly().empty()) return writeErr(w, 403, p_.store->ReadOnly());
  Status ok = p_.pairer->Check(token, pin);
  if (!ok.ok()) {
    const Error& e = ok.error();
    bool wrong = e.Is(auth::ErrWrongPIN());
    logf("pairing refused from {}: {}", ip, wrong ? auth::ErrWrongPIN().message() : e.message());
    return writeErr(w, wrong ? 401 : 410, e.message());
  }
  auto made = auth::NewDevice(name, ip, p_.now());
  const config::Device& dev = made.first;
  const std::string& devToken = made.second;
  Status saved = p_.store->Update([&](config::Config& c) -> Status {
    if (c.Devices.size() >= static_cast<std::size_t>(auth::kMaxDevices)) return ErrTooManyDevices();
    c.Devices.push_back(dev);
    return OK();
  });
  if (!saved.ok()) return writeErr(w, saveFailure(saved.error(), 409), saved.error().message());
  logf("paired new device {} ({}) from {}", Quote(dev.Name), dev.ID, ip);
  p_.notePhone(r, doctor::Step::paired);
  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["token"] = devToken;
  j["deviceId"] = dev.ID;
  j["name"] = dev.Name;
  writeJSON(w, 200, j);
}

void pairing::handleForget(httpx::Request& r, httpx::Response& w) {
  if (auto removed = removeDevice(who(r).deviceID); !removed.ok())
    return writeErr(w, saveFailure(removed.error(), 500), removed.error().message());
  writeJSON(w, 200, removedReply());
}

void pairing::handlePairStart(httpx::Request& r, httpx::Response& w) {
  // No phone could be stored: a window would only lead to a refusal.
  if (!p_.store->ReadOnly().empty()) return writeErr(w, 403, p_.store->ReadOnly());
  // {"reuse": true} (a visit of the pair tab) keeps a window that is still
  // open, so its PIN stays the one on screen; without it a new window opens.
  struct startReq {
    bool reuse = false;
  };
  auto body = readOptionalBody<startReq>(r, std::tuple{wire::Key("reuse", &startReq::reuse)});
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  const bool reuse = body->reuse;
  config::Config c = p_.store->Get();
  std::optional<auth::Session> open = reuse ? p_.pairer->Current() : std::nullopt;
  const bool fresh = !open;
  auth::Session s = open ? *open : p_.pairer->Start();
  wire::Json urls = wire::Json::array();
  std::vector<netutil::LANAddr> addrs =
      p_.lanAddrs ? p_.lanAddrs() : std::vector<netutil::LANAddr>{};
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
    std::lock_guard lk(qrMu_);
    if (urls.empty()) {
      qrSince_.reset();
    } else if (fresh || !qrSince_) {
      qrSince_ = p_.now();
    }
  }
  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["pin"] = s.PIN;
  j["token"] = s.Token;
  j["expires"] = FormatRFC3339(s.Expires);
  j["reused"] = !fresh;
  j["urls"] = urls.empty() ? wire::Json(nullptr) : urls;
  j["fingerprint"] = p_.tls != nullptr ? p_.tls->Fingerprint() : std::string();
  j["devices"] = c.Devices.size();
  writeJSON(w, 200, j);
}

void pairing::handlePairCancel(httpx::Request&, httpx::Response& w) {
  p_.pairer->Cancel();
  writeJSON(w, 200, wire::Json{{"ok", true}});
}

void pairing::handleDevices(httpx::Request&, httpx::Response& w) {
  config::Config c = p_.store->Get();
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
  j["pairing"] = p_.pairer->Current().has_value();
  writeJSON(w, 200, j);
}

void pairing::handleDeviceDelete(httpx::Request& r, httpx::Response& w) {
  auto removed = removeDevice(r.PathValue("id"));
  if (!removed.ok())
    return writeErr(w, saveFailure(removed.error(), 500), removed.error().message());
  if (!*removed) return writeErr(w, 404, kNoSuchDevice);
  writeJSON(w, 200, removedReply());
}

void pairing::handleDeviceRename(httpx::Request& r, httpx::Response& w) {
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
  Status saved = p_.store->Update([&](config::Config& c) {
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

std::optional<Time> pairing::QRSince() {
  // Asked before the lock: the pairing holder has its own.
  const bool open = p_.pairer->Current().has_value();
  std::lock_guard lk(qrMu_);
  if (!open) qrSince_.reset();
  return qrSince_;
}

void pairing::routes(Routes& rt) {
  rt.Open(listener::phone, "POST", "/api/pair", [this](auto& r, auto& w) { handlePair(r, w); });
  rt.Phone("POST", "/api/device/forget", [this](auto& r, auto& w) { handleForget(r, w); });
  rt.Admin("POST", "/api/admin/pair/start", [this](auto& r, auto& w) { handlePairStart(r, w); });
  rt.Admin("POST", "/api/admin/pair/cancel", [this](auto& r, auto& w) { handlePairCancel(r, w); });
  rt.Admin("GET", "/api/admin/devices", [this](auto& r, auto& w) { handleDevices(r, w); });
  rt.Admin("DELETE", "/api/admin/devices/{id}",
           [this](auto& r, auto& w) { handleDeviceDelete(r, w); });
  rt.Admin("PATCH", "/api/admin/devices/{id}",
           [this](auto& r, auto& w) { handleDeviceRename(r, w); });
}

}  // namespace veltrano::server
