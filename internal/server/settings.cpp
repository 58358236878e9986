// The settings page's own endpoints: reading and saving the settings, the
// recent log lines, the operating system's permission pages, and opening the
// data and log folders or the vendor's pages.
//
// A settings save is checked whole before the store is touched; the record
// is then replaced and the revision raised in one store update, so phones
// reload their state. The application's settings hook runs after the store
// has let go of its lock: it may restart listeners in the background, and
// what it could not apply comes back to the settings page as a warning, with
// the settings saved all the same.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "internal/base/utf8.h"
#include "internal/importer/locations.h"
#include "internal/server/settings.h"
#include "internal/server/body.h"
#include "internal/server/vendor.h"

namespace veltrano::server {

namespace {

constexpr std::array<std::string_view, 6> kThemes = {"midnight", "oled",   "arcade",
                                                     "ocean",    "sunset", "light"};
constexpr std::size_t kMaxPCName = 40;
constexpr int kLogLines = 300;

constexpr std::string_view kBadPorts =
    "ports must be three different numbers between 1024 and 65535";
constexpr std::string_view kNoLaunchBox =
    "that folder doesn't contain LaunchBox (no Data\\Platforms folder)";

bool PortsValid(const config::Settings& s) {
  auto inRange = [](std::int64_t p) { return p >= 1024 && p <= 65535; };
  return inRange(s.HTTPSPort) && inRange(s.HTTPPort) && inRange(s.AdminPort) &&
         s.HTTPSPort != s.HTTPPort && s.HTTPSPort != s.AdminPort && s.HTTPPort != s.AdminPort;
}

// One text member of a small request body; an unreadable body, a missing
// member or one of another type all leave it empty.
std::string TextMember(httpx::Request& r, std::string_view key) {
  auto body = readBody<std::string>(r, [key](const wire::Json& j, std::string& out) -> Status {
    if (j.is_object() && !wire::Field(j, key, out, "").ok()) out.clear();
    return OK();
  });
  return body.ok() ? *body : std::string();
}

wire::Json OK200() { return wire::Json{{"ok", true}}; }

void handleSettingsGet(settingsPage& s, httpx::Request&, httpx::Response& w) {
  const settingsPage::Parts& p = s.p;
  const config::Config c = p.store->Get();
  wire::Json counts = wire::Json::object();
  wire::Json imported = wire::Json::object();
  if (p.lib != nullptr) {
    for (const auto& [source, n] : p.lib->Counts()) counts[source] = n;
    for (const auto& [source, t] : p.lib->Imported())
      imported[source] = FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t));
  }
  wire::Json themes = wire::Json::array();
  for (auto t : kThemes) themes.push_back(std::string(t));

  wire::Json j = wire::Json::object();
  j["settings"] = config::ToJSON(c.Settings);
  j["themes"] = std::move(themes);
  j["dataDir"] = p.dataDir;
  j["fingerprint"] = p.tls != nullptr ? p.tls->Fingerprint() : std::string();
  j["version"] = p.version;
  j["libraryCounts"] = std::move(counts);
  j["imported"] = std::move(imported);
  j["os"] = p.os;
  j["logDir"] = p.logDir;
  writeJSON(w, 200, j);
}

void handleSettingsPut(settingsPage& s, httpx::Request& r, httpx::Response& w) {
  const settingsPage::Parts& p = s.p;
  // Members the body leaves out stay empty: the page sends the whole record.
  auto body = readBody<config::Settings>(
      r, [](const wire::Json& j, config::Settings& out) { return config::Decode(j, out, ""); });
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  config::Settings next = std::move(*body);

  if (!PortsValid(next)) return writeErr(w, 400, kBadPorts);
  next.PCName = std::string(utf8::TrimSpace(next.PCName));
  if (utf8::Count(next.PCName) > kMaxPCName) return writeErr(w, 400, "PC name is too long");
  if (std::find(kThemes.begin(), kThemes.end(), next.Theme) == kThemes.end())
    return writeErr(w, 400, "unknown theme");
  next.LaunchBoxRoot = std::string(utf8::TrimSpace(next.LaunchBoxRoot));
  if (!next.LaunchBoxRoot.empty() && !importer::IsLaunchBoxRoot(next.LaunchBoxRoot))
    return writeErr(w, 400, kNoLaunchBox);

  // A change that cannot be applied (a port another program holds) is not
  // stored: the running listeners stay as they are.
  if (p.trySettings) {
    if (Status can = p.trySettings(p.store->Snapshot()->Settings, next); !can.ok())
      return writeErr(w, 400, can.error().message());
  }

  config::Settings old;
  Status saved = p.store->Update([&](config::Config& c) {
    old = c.Settings;
    c.Settings = next;
    ++c.Rev;
    return OK();
  });
  if (!saved.ok()) return writeErr(w, saveFailure(saved.error(), 500), saved.error().message());
  // Paused, or phone input turned off: live connections end at once.
  if (next.Paused || !next.AllowPhoneInput) p.sweepLive();

  if (p.onSettings) {
    if (Status applied = p.onSettings(old, next); !applied.ok()) {
      const std::string& problems = applied.error().message();
      p.log("applying settings: " + problems);
      wire::Json j = OK200();
      j["warning"] = problems;
      return writeJSON(w, 200, j);
    }
  }
  p.log("settings updated");
  writeJSON(w, 200, OK200());
}

void handleLogs(settingsPage& s, httpx::Request&, httpx::Response& w) {
  wire::Json j = wire::Json::object();
  j["lines"] = s.p.logTail ? wire::Array(s.p.logTail(kLogLines)) : wire::Json(nullptr);
  writeJSON(w, 200, j);
}

void handlePermissions(settingsPage& s, httpx::Request&, httpx::Response& w) {
  // A reply built from a map: its members in ascending key order.
  std::map<std::string, wire::Json> members{{"os", s.p.os}};
  if (s.p.permissions)
    for (auto& [name, value] : s.p.permissions()) members[name] = std::move(value);
  wire::Json j = wire::Json::object();
  for (auto& [name, value] : members) j[name] = std::move(value);
  writeJSON(w, 200, j);
}

void handlePermissionOpen(settingsPage& s, httpx::Request& r, httpx::Response& w) {
  const std::string which = TextMember(r, "which");
  if (!s.p.openPermission) return writeErr(w, 400, "not needed on this computer");
  if (Status st = s.p.openPermission(which); !st.ok())
    return writeErr(w, 400, st.error().message());
  writeJSON(w, 200, OK200());
}

void handleOpen(settingsPage& s, httpx::Request& r, httpx::Response& w) {
  const std::string target = TextMember(r, "target");
  std::string where;
  if (target == "download") {
    where = kDownloadPage;
  } else if (target == "help") {
    where = kHelpPage;
  } else if (target == "logs") {
    where = s.p.logDir;
  } else if (target == "data") {
    where = s.p.dataDir;
  } else {
    return writeErr(w, 400, "unknown link");
  }
  // Folders go to the same opener as addresses: the desktop's file manager
  // takes them.
  if (s.p.extras)
    if (Status st = s.p.extras->OpenBrowser(where); !st.ok())
      return writeErr(w, 500, st.error().message());
  writeJSON(w, 200, OK200());
}

}  // namespace

void settingsPage::routes(Routes& rt) {
  auto on = [this](void (*handler)(settingsPage&, httpx::Request&, httpx::Response&)) {
    return [this, handler](httpx::Request& r, httpx::Response& w) { handler(*this, r, w); };
  };
  rt.Admin("GET", "/api/admin/settings", on(handleSettingsGet));
  rt.Admin("PUT", "/api/admin/settings", on(handleSettingsPut));
  rt.Admin("GET", "/api/admin/logs", on(handleLogs));
  rt.Admin("GET", "/api/admin/permissions", on(handlePermissions));
  rt.Admin("POST", "/api/admin/permissions/open", on(handlePermissionOpen));
  rt.Admin("POST", "/api/admin/open", on(handleOpen));
}

}  // namespace veltrano::server
