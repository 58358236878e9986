// Deck state, the revision poll and layout saves.
//
// Phones and the settings page draw the deck from GET /api/state, notice
// changes by polling GET /api/rev and send edits back whole with
// PUT /api/layout. A save names the revision its editor started from; the
// revision test, the phone permissions and the replacement all happen inside
// one store update, so two saves from the same revision cannot both win.

#include <fmt/format.h>

#include <set>
#include <unordered_map>

#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/config/layout.h"
#include "internal/fuzzy/fuzzy.h"
#include "internal/server/app.h"
#include "internal/server/update.h"
#include "internal/server/body.h"

namespace veltrano::server {

namespace {

constexpr std::string_view kLayoutChanged =
    "the layout changed on another device \u2014 reloaded, please redo your edit";
constexpr std::string_view kPhoneEditOff =
    "editing from phones is turned off in Veltrano settings on the PC";

const std::vector<std::string> kThemes = {"midnight", "oled", "arcade", "ocean", "sunset", "light"};

struct layoutReq {
  std::int64_t baseRev = 0;
  std::string activeProfile;
  std::vector<config::Profile> profiles;
};

Status DecodeLayoutReq(const wire::Json& j, layoutReq& out) {
  if (!j.is_object()) return wire::TypeError(j, "", "object");
  // A misspelt field would otherwise read as revision 0 and come back as
  // another device's change.
  for (const auto& item : j.items()) {
    const std::string& key = item.key();
    if (key != "baseRev" && key != "activeProfile" && key != "profiles")
      return Errorf("unknown field {}", Quote(key));
  }
  if (!j.contains("baseRev")) return Error("missing field \"baseRev\"");
  VT_TRY(wire::Field(j, "baseRev", out.baseRev, ""));
  VT_TRY(wire::Field(j, "activeProfile", out.activeProfile, ""));
  VT_TRY(wire::Field(j, "profiles", out.profiles, ""));
  return OK();
}

// A launch target as the file system compares it: Windows file names match
// without regard to case, Linux ones only exactly, where "/opt/Tool" and
// "/opt/tool" are two different programs.
std::string TargetKey(std::string_view target) {
#ifdef _WIN32
  return fuzzy::Lower(target);
#else
  return std::string(target);
#endif
}

}  // namespace

void App::SetNotice(std::string text) {
  std::lock_guard lk(mu_);
  if (!notice_.empty()) notice_ += '\n';
  notice_ += text;
}

void App::handleState(httpx::Request& r, httpx::Response& w) {
  const config::Config c = Store->Get();
  const principal p = who(r);
  const bool admin = p.role == role::admin;

  std::string name = c.Settings.PCName;
  if (name.empty()) name = pcName();
  if (name.empty()) name = "This PC";

  wire::Json counts = wire::Json::object();
  if (Lib != nullptr)
    for (const auto& [source, n] : Lib->Counts()) counts[source] = n;

  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["role"] = admin ? "admin" : "phone";
  j["version"] = Version;
  j["pcName"] = name;
  j["rev"] = c.Rev;
  j["activeProfile"] = c.ActiveProfile;
  j["profiles"] = wire::Array(c.Profiles);
  j["theme"] = c.Settings.Theme;
  j["themes"] = wire::Array(kThemes);
  j["mediaStrip"] = c.Settings.MediaStrip;
  j["canEdit"] = admin || c.Settings.AllowPhoneEdit;
  j["canScripts"] = admin || (c.Settings.AllowPhoneEdit && c.Settings.AllowPhoneScripts);
  wire::PutOmitEmpty(j, "deviceId", p.deviceID);
  wire::PutOmitEmpty(j, "deviceName", admin ? std::string() : p.name);
  j["libraryCounts"] = std::move(counts);
  wire::PutOmitEmpty(j, "lastGame", c.LastGame);
  if (admin) wire::PutOmitEmpty(j, "updateVersion", updates_->AvailableVersion());
  if (admin) {
    std::string notice;
    {
      std::lock_guard lk(mu_);
      notice.swap(notice_);
    }
    wire::PutOmitEmpty(j, "notice", notice);
    wire::PutOmitEmpty(j, "readOnly", Store->ReadOnly());
  }
  j["httpsPort"] = c.Settings.HTTPSPort;
  j["launchBoxReady"] = !c.Settings.LaunchBoxRoot.empty();
  j["os"] = OS;
  writeJSON(w, 200, j, r);
}

void App::handleRev(httpx::Request&, httpx::Response& w) {
  const auto c = Store->Snapshot();
  wire::Json j = wire::Json::object();
  j["paused"] = c->Settings.Paused;
  j["rev"] = c->Rev;
  writeJSON(w, 200, j);
}

Status App::checkPhoneActions(const config::Config& current,
                              const std::vector<config::Profile>& profiles) const {
  // Read through the library's own lock while the caller holds the store's;
  // the library never waits for the store, so the two cannot deadlock.
  std::set<std::string> libraryTargets;
  if (Lib != nullptr)
    for (const auto& target : Lib->Targets()) libraryTargets.insert(TargetKey(target));

  const auto listed = [&](const std::string& target) {
    return libraryTargets.contains(TargetKey(target));
  };

  std::unordered_map<std::string_view, const actions::Action*> existing;
  for (const auto& profile : current.Profiles)
    for (const auto& page : profile.Pages)
      for (const auto& b : page.Buttons) existing.try_emplace(b.ID, &b.Action);

  for (const auto& profile : profiles)
    for (const auto& page : profile.Pages)
      for (const auto& b : page.Buttons) {
        // Phones may keep, move and relabel whatever the PC set up. An absent
        // and an empty list of steps compare equal here, as they decode alike.
        auto it = existing.find(b.ID);
        if (it != existing.end() && *it->second == b.Action) continue;
        if (actions::PhoneSafe(b.Action, listed)) continue;
        return Errorf(
            "\u201c{}\u201d: commands, files and custom programs can only be set up on the PC "
            "(or allow it in Veltrano settings)",
            b.Label);
      }
  return OK();
}

void App::handleLayout(httpx::Request& r, httpx::Response& w) {
  const principal p = who(r);
  auto body = readBody<layoutReq>(r, DecodeLayoutReq);
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  layoutReq req = std::move(*body);

  for (auto& profile : req.profiles)
    for (auto& page : profile.Pages)
      for (auto& b : page.Buttons) b.Label = std::string(utf8::TrimSpace(b.Label));

  if (Status st = config::ValidateLayout(req.profiles); !st.ok())
    return writeErr(w, 400, st.error().message());

  int refused = 0;  // the status of a refusal inside the update
  std::int64_t newRev = 0;
  Status saved = Store->Update([&](config::Config& c) -> Status {
    if (req.baseRev != c.Rev) {
      refused = 409;
      return Error(std::string(kLayoutChanged));
    }
    if (p.role == role::phone) {
      if (!c.Settings.AllowPhoneEdit) {
        refused = 403;
        return Error(std::string(kPhoneEditOff));
      }
      if (!c.Settings.AllowPhoneScripts) {
        if (Status st = checkPhoneActions(c, req.profiles); !st.ok()) {
          refused = 403;
          return st;
        }
      }
    }
    c.Profiles = std::move(req.profiles);
    c.ActiveProfile = req.activeProfile;
    bool known = false;
    for (const auto& profile : c.Profiles) known = known || profile.ID == c.ActiveProfile;
    if (!known) c.ActiveProfile = c.Profiles.front().ID;
    newRev = ++c.Rev;
    return OK();
  });
  if (!saved.ok())
    return writeErr(w, refused != 0 ? refused : saveFailure(saved.error(), 500),
                    saved.error().message());

  logf("layout saved by {} (rev {})", p.name, newRev);
  voiceChanged();
  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["rev"] = newRev;
  writeJSON(w, 200, j);
}

}  // namespace veltrano::server
