/*
 * Compares the last release manifest fetched with the running version, tells the settings page the
 * result, and on request downloads the matching file and hands it to the install function. Check
 * is what stores a manifest; the information, the available version and the install all read the
 * stored one, so nothing installs before a check has succeeded. One mutex guards this state and is
 * released during transfers. Methods ending in Locked, and matchingFile when given the stored
 * manifest, need it held by the caller.
 */
#include "internal/server/update.h"

#include <thread>

#include "internal/server/app.h"
#include "internal/server/vendor.h"

namespace veltrano::server {

namespace {

constexpr auto kCheckLimit = std::chrono::seconds(20);
constexpr auto kDownloadLimit = std::chrono::minutes(10);
constexpr auto kInstallDelay = std::chrono::milliseconds(500);

}  // namespace

void updates::routes(Routes& rt) {
  rt.Admin("GET", "/api/admin/update", [this](auto& r, auto& w) { handleGet(r, w); });
  rt.Admin("POST", "/api/admin/update/check", [this](auto& r, auto& w) { handleCheck(r, w); });
  rt.Admin("POST", "/api/admin/update/install", [this](auto& r, auto& w) { handleInstall(r, w); });
}

// Checks may overlap, so they are counted: two at once take `checking_` through 1, 2, 1, 0, where
// a flag would be cleared by the first to end.
Result<update::Manifest> updates::Check(const Context& ctx) {
  {
    std::lock_guard lk(mu_);
    ++checking_;
  }
  Result<update::Manifest> m = p_.updater.Fetch(ctx);
  std::lock_guard lk(mu_);
  // Lowered under the same lock that stores the outcome, so no reader sees the check as done with
  // the old result.
  --checking_;
  checkedAt_ = p_.now();
  if (m.ok()) {
    latest_ = *m;
    latestErr_.clear();
  } else {
    latestErr_ = m.error().message();
  }
  return m;
}

// The first match in manifest order wins, and an empty Arch fits every PC. The pointer leads into
// `m` and lasts only as long as that manifest is unchanged.
const update::File* updates::matchingFile(const update::Manifest& m) const {
  for (const auto& f : m.Files) {
    if (f.Kind == p_.updateKind && (f.Arch.empty() || f.Arch == p_.arch)) return &f;
  }
  return nullptr;
}

// With 1.4.0 running, 1.5.0 counts as newer, 1.4.0 and 1.3.9 do not. The kind "installer" needs no
// matching file here; other kinds do.
bool updates::availableLocked() const {
  if (!latest_ || update::compare(latest_->Version, p_.version) != 1) return false;
  return p_.updateKind == "installer" || matchingFile(*latest_) != nullptr;
}

std::string updates::cannotInstallLocked() const {
  if (!latest_ || matchingFile(*latest_) == nullptr || !p_.installUpdate)
    return "There is no installer for this PC \u2014 use the download page.";
  // Without a key no signature can pass: the install would fail every time.
  if (!p_.updater.HasKey())
    return "This build of Veltrano has no release key, so it can\u2019t verify updates \u2014 "
           "use the download page.";
  if (!p_.installed || !p_.installed())
    return "This copy of Veltrano wasn\u2019t installed by its installer, so it can\u2019t "
           "update itself \u2014 use the download page.";
  if (p_.installMissing) {
    // Runs with `mu_` held, so this function must not call back into this object.
    if (std::string missing = p_.installMissing(); !missing.empty()) return missing;
  }
  return {};
}

wire::Json updates::infoLocked() {
  wire::Json j = wire::Json::object();
  j["current"] = p_.version;
  // The zero time stands for "never checked", which keeps the field a string.
  j["checkedAt"] = checkedAt_ ? FormatRFC3339(*checkedAt_) : std::string("0001-01-01T00:00:00Z");
  j["error"] = latestErr_;
  j["downloadPage"] = std::string(kDownloadPage);
  // A check under way (the tray's, or the one shortly after start): the
  // updates tab asks again until it is done.
  j["checking"] = checking_ > 0;
  if (latest_) {
    const bool available = availableLocked();
    j["latest"] = latest_->Version;
    j["notes"] = latest_->Notes;
    j["date"] = latest_->Date;
    j["available"] = available;
    // A reason is given only for an update that is available; otherwise "canInstall" is false
    // without one.
    const std::string why = available ? cannotInstallLocked() : std::string();
    j["canInstall"] = available && why.empty();
    if (!why.empty()) j["cannotInstall"] = why;
  }
  return j;
}

std::string updates::AvailableVersion() {
  std::lock_guard lk(mu_);
  return availableLocked() ? latest_->Version : std::string();
}

void updates::handleGet(httpx::Request&, httpx::Response& w) {
  std::lock_guard lk(mu_);
  writeJSON(w, 200, infoLocked());
}

void updates::handleCheck(httpx::Request&, httpx::Response& w) {
  // A failed check shows in "error".
  (void)Check(Context::WithTimeout(Context::Background(), kCheckLimit));
  // Check takes and releases the mutex itself, so it can be locked only now.
  std::lock_guard lk(mu_);
  writeJSON(w, 200, infoLocked());
}

void updates::handleInstall(httpx::Request&, httpx::Response& w) {
  update::Manifest m;
  update::File file;
  {
    std::lock_guard lk(mu_);
    if (!availableLocked()) return writeErr(w, 400, "no update available");
    const update::File* f = matchingFile(*latest_);
    if (f == nullptr || !p_.installUpdate)
      return writeErr(w, 400, "no installer for this PC \u2014 use the download page");
    if (!p_.updater.HasKey())
      return writeErr(w, 400, "update not installed: no release key in this build");
    if (p_.installMissing) {
      if (std::string missing = p_.installMissing(); !missing.empty())
        return writeErr(w, 400, missing);
    }
    // Tested and set under one lock, so of two requests at once only one goes on to download.
    if (updating_) return writeErr(w, 409, "the update is already being downloaded");
    updating_ = true;
    // Copied because a check may replace the stored manifest, and what `f` points to, during the
    // download.
    m = *latest_;
    file = *f;
  }
  Result<std::string> path = p_.updater.Download(
      Context::WithTimeout(Context::Background(), kDownloadLimit), m.Version,
      p_.updateDir.empty() ? update::DownloadFolder() : p_.updateDir, p_.allowAnyUpdateHost, file);
  {
    // Cleared before the result is looked at, so a failed download can be tried again.
    std::lock_guard lk(mu_);
    updating_ = false;
  }
  if (!path.ok()) {
    log("update download failed: " + path.error().message());
    return writeErr(w, 400, "update not installed: " + path.error().message());
  }
  log("update " + m.Version + " verified; starting installer");
  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["message"] = "Installing Veltrano " + m.Version + "\u2026";
  writeJSON(w, 200, j);
  // The reply goes out first; the installer may end this program.
  std::thread([install = p_.installUpdate, log = p_.logf, file = *path] {
    // The detached thread works on copies, not on `this`, which it may outlive. With the reply
    // gone, a failure can only be logged.
    std::this_thread::sleep_for(kInstallDelay);
    if (Status s = install(file); !s.ok() && log) log("starting installer: " + s.error().message());
  }).detach();
}

}  // namespace veltrano::server
