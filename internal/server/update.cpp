// The update endpoints of the settings page: what the last check found, a
// fresh check, and the download and hand-over of a verified update to the
// application's installer. The state lives under mu_, which is never held
// across a network transfer.
#include <thread>

#include "internal/server/app.h"
#include "internal/server/vendor.h"

namespace veltrano::server {

namespace {

constexpr auto kCheckLimit = std::chrono::seconds(20);
constexpr auto kDownloadLimit = std::chrono::minutes(10);
constexpr auto kInstallDelay = std::chrono::milliseconds(500);

}  // namespace

Result<update::Manifest> App::CheckUpdate(const Context& ctx) {
  {
    std::lock_guard lk(mu_);
    ++checking_;
  }
  Result<update::Manifest> m = Updater.Fetch(ctx);
  std::lock_guard lk(mu_);
  --checking_;
  checkedAt_ = now();
  if (m.ok()) {
    latest_ = *m;
    latestErr_.clear();
  } else {
    latestErr_ = m.error().message();
  }
  return m;
}

const update::File* App::matchingFile(const update::Manifest& m) const {
  for (const auto& f : m.Files) {
    if (f.Kind == UpdateKind && (f.Arch.empty() || f.Arch == Arch)) return &f;
  }
  return nullptr;
}

bool App::updateAvailableLocked() const {
  if (!latest_ || update::compare(latest_->Version, Version) != 1) return false;
  return UpdateKind == "installer" || matchingFile(*latest_) != nullptr;
}

std::string App::cannotInstallLocked() const {
  if (!latest_ || matchingFile(*latest_) == nullptr || !InstallUpdate)
    return "There is no installer for this PC \u2014 use the download page.";
  // Without a key no signature can pass: the install would fail every time.
  if (!Updater.HasKey())
    return "This build of Veltrano has no release key, so it can\u2019t verify updates \u2014 "
           "use the download page.";
  if (!Installed || !Installed())
    return "This copy of Veltrano wasn\u2019t installed by its installer, so it can\u2019t "
           "update itself \u2014 use the download page.";
  if (InstallMissing) {
    if (std::string missing = InstallMissing(); !missing.empty()) return missing;
  }
  return {};
}

wire::Json App::updateInfoLocked() {
  wire::Json j = wire::Json::object();
  j["current"] = Version;
  j["checkedAt"] = checkedAt_ ? FormatRFC3339(*checkedAt_) : std::string("0001-01-01T00:00:00Z");
  j["error"] = latestErr_;
  j["downloadPage"] = std::string(kDownloadPage);
  // A check under way (the tray's, or the one shortly after start): the
  // updates tab asks again until it is done.
  j["checking"] = checking_ > 0;
  if (latest_) {
    const bool available = updateAvailableLocked();
    j["latest"] = latest_->Version;
    j["notes"] = latest_->Notes;
    j["date"] = latest_->Date;
    j["available"] = available;
    const std::string why = available ? cannotInstallLocked() : std::string();
    j["canInstall"] = available && why.empty();
    if (!why.empty()) j["cannotInstall"] = why;
  }
  return j;
}

void App::handleUpdateGet(httpx::Request&, httpx::Response& w) {
  std::lock_guard lk(mu_);
  writeJSON(w, 200, updateInfoLocked());
}

void App::handleUpdateCheck(httpx::Request&, httpx::Response& w) {
  // A failed check shows in "error".
  (void)CheckUpdate(Context::WithTimeout(Context::Background(), kCheckLimit));
  std::lock_guard lk(mu_);
  writeJSON(w, 200, updateInfoLocked());
}

void App::handleUpdateInstall(httpx::Request&, httpx::Response& w) {
  update::Manifest m;
  update::File file;
  {
    std::lock_guard lk(mu_);
    if (!updateAvailableLocked()) return writeErr(w, 400, "no update available");
    const update::File* f = matchingFile(*latest_);
    if (f == nullptr || !InstallUpdate)
      return writeErr(w, 400, "no installer for this PC \u2014 use the download page");
    if (!Updater.HasKey())
      return writeErr(w, 400, "update not installed: no release key in this build");
    if (InstallMissing) {
      if (std::string missing = InstallMissing(); !missing.empty()) return writeErr(w, 400, missing);
    }
    if (updating_) return writeErr(w, 409, "the update is already being downloaded");
    updating_ = true;
    m = *latest_;
    file = *f;
  }
  Result<std::string> path = Updater.Download(
      Context::WithTimeout(Context::Background(), kDownloadLimit), m.Version,
      UpdateDir.empty() ? update::DownloadFolder() : UpdateDir, AllowAnyUpdateHost, file);
  {
    std::lock_guard lk(mu_);
    updating_ = false;
  }
  if (!path.ok()) {
    logf("update download failed: {}", path.error().message());
    return writeErr(w, 400, "update not installed: " + path.error().message());
  }
  logf("update {} verified; starting installer", m.Version);
  wire::Json j = wire::Json::object();
  j["ok"] = true;
  j["message"] = "Installing Veltrano " + m.Version + "\u2026";
  writeJSON(w, 200, j);
  // The reply goes out first; the installer may end this program.
  std::thread([install = InstallUpdate, log = Logf, file = *path] {
    std::this_thread::sleep_for(kInstallDelay);
    if (Status s = install(file); !s.ok() && log) log("starting installer: " + s.error().message());
  }).detach();
}

}  // namespace veltrano::server
