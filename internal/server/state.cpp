// The deck group: deck state, the revision poll, layout saves and button
// runs.
//
// Phones and the settings page draw the deck from GET /api/state, notice
// changes by polling GET /api/rev, press buttons with POST /api/run and send
// edits back whole with PUT /api/layout. A save names the revision its editor started from; the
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
#include "internal/server/deck.h"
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

constexpr std::string_view kButtonNotFound = "button not found \u2014 pull down to refresh";

struct runReq {
  std::string buttonId;
  bool confirm = false;
};

Status DecodeRunReq(const wire::Json& j, runReq& out) {
  if (!j.is_object()) return wire::TypeError(j, "", "object");
  VT_TRY(wire::Field(j, "buttonId", out.buttonId, ""));
  VT_TRY(wire::Field(j, "confirm", out.confirm, ""));
  return OK();
}

// The first button with this id in profile, page and button order. An empty
// id never names a button, even one read from a hand-edited file.
const config::Button* FindButton(const config::Config& c, const std::string& id) {
  if (id.empty()) return nullptr;
  for (const auto& profile : c.Profiles)
    for (const auto& page : profile.Pages)
      for (const auto& b : page.Buttons)
        if (b.ID == id) return &b;
  return nullptr;
}

}  // namespace

void deck::SetNotice(std::string text) {
  std::lock_guard lk(mu_);
  if (!notice_.empty()) notice_ += '\n';
  notice_ += text;
}

std::string deck::TakeNotice() {
  std::lock_guard lk(mu_);
  return std::exchange(notice_, {});
}

namespace {

void handleState(deck& d, httpx::Request& r, httpx::Response& w) {
  const deck::Parts& p = d.p;
  // One snapshot for the whole reply: no copy of the deck, and every member
  // from the same revision.
  const auto snapshot = p.store->Snapshot();
  const config::Config& c = *snapshot;
  const principal asker = who(r);
  const bool admin = asker.role == role::admin;

  std::string name = c.Settings.PCName;
  if (name.empty() && p.pcName) name = p.pcName();
  if (name.empty()) name = "This PC";

  wire::Json counts = wire::Json::object();
  if (p.lib != nullptr)
    for (const auto& [source, n] : p.lib->Counts()) counts[source] = n;

  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["role"] = admin ? "admin" : "phone";
  j["version"] = p.version;
  j["pcName"] = name;
  j["rev"] = c.Rev;
  j["activeProfile"] = c.ActiveProfile;
  j["profiles"] = wire::Array(c.Profiles);
  j["theme"] = c.Settings.Theme;
  j["themes"] = wire::Array(kThemes);
  j["mediaStrip"] = c.Settings.MediaStrip;
  j["canEdit"] = admin || c.Settings.AllowPhoneEdit;
  j["canScripts"] = admin || (c.Settings.AllowPhoneEdit && c.Settings.AllowPhoneScripts);
  wire::PutOmitEmpty(j, "deviceId", asker.deviceID);
  wire::PutOmitEmpty(j, "deviceName", admin ? std::string() : asker.name);
  j["libraryCounts"] = std::move(counts);
  wire::PutOmitEmpty(j, "lastGame", c.LastGame);
  if (admin) wire::PutOmitEmpty(j, "updateVersion", p.updateVersion());
  if (admin) {
    wire::PutOmitEmpty(j, "notice", d.TakeNotice());
    wire::PutOmitEmpty(j, "readOnly", p.store->ReadOnly());
  }
  j["httpsPort"] = c.Settings.HTTPSPort;
  j["launchBoxReady"] = !c.Settings.LaunchBoxRoot.empty();
  j["os"] = p.os;
  writeJSON(w, 200, j, r);
}

void handleRev(deck& d, httpx::Request&, httpx::Response& w) {
  const auto c = d.p.store->Snapshot();
  wire::Json j = wire::Json::object();
  j["paused"] = c->Settings.Paused;
  j["rev"] = c->Rev;
  writeJSON(w, 200, j);
}

// Whether a phone may save these profiles over the current deck.
Status checkPhoneActions(importer::Library* lib, const config::Config& current,
                         const std::vector<config::Profile>& profiles) {
  // Read through the library's own lock while the caller holds the store's;
  // the library never waits for the store, so the two cannot deadlock.
  std::set<std::string> libraryTargets;
  if (lib != nullptr)
    for (const auto& target : lib->Targets()) libraryTargets.insert(TargetKey(target));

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

void handleLayout(deck& d, httpx::Request& r, httpx::Response& w) {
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
  Status saved = d.p.store->Update([&](config::Config& c) -> Status {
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
        if (Status st = checkPhoneActions(d.p.lib, c, req.profiles); !st.ok()) {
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

  d.p.log(fmt::format("layout saved by {} (rev {})", p.name, newRev));
  d.p.changed();
  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["rev"] = newRev;
  writeJSON(w, 200, j);
}

void handleRun(deck& d, httpx::Request& r, httpx::Response& w) {
  auto body = readBody<runReq>(r, DecodeRunReq);
  if (!body.ok()) return writeErr(w, 400, body.error().message());
  const runReq& req = *body;

  // The button is found in one snapshot, kept while it runs: a press copies
  // nothing of the deck but the action.
  const auto snapshot = d.p.store->Snapshot();
  const config::Config& c = *snapshot;
  const config::Button* found = FindButton(c, req.buttonId);
  if (found == nullptr) return writeErr(w, 404, kButtonNotFound);

  if (found->Action.Type == "page") {
    runResult res;
    res.ok = true;
    res.pageId = found->Action.Target;
    return writeJSON(w, 200, ToJSON(res));
  }

  std::string label = found->Label.empty() ? found->Action.Describe() : found->Label;
  runReply rep = d.p.execute(req.confirm, label, found->Action);
  d.p.log(fmt::format("run button {} by {}: {}", Quote(label), who(r).name, rep.status));
  writeJSON(w, rep.status, ToJSON(shownTo(who(r), rep)));
}

}  // namespace

void deck::routes(Routes& rt) {
  auto on = [this](void (*handler)(deck&, httpx::Request&, httpx::Response&)) {
    return [this, handler](httpx::Request& r, httpx::Response& w) { handler(*this, r, w); };
  };
  rt.Shared("GET", "/api/state", on(handleState));
  rt.Shared("GET", "/api/rev", on(handleRev));
  rt.Shared("POST", "/api/run", on(handleRun));
  rt.Shared("PUT", "/api/layout", on(handleLayout));
}

}  // namespace veltrano::server
