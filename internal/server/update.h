// The update endpoints of the settings page: what the last check found, a
// fresh check, and the download and hand-over of a verified update to the
// application's installer.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "internal/base/jsonwire.h"
#include "internal/base/result.h"
#include "internal/base/context.h"
#include "internal/base/timefmt.h"
#include "internal/server/routes.h"
#include "internal/update/update.h"

namespace veltrano::server {

class updates {
 public:
  // The server object's fields of the same names, read at each request.
  struct Parts {
    const std::string& version;
    const std::string& arch;
    const std::string& updateKind;
    update::Checker& updater;
    const std::string& updateDir;
    const bool& allowAnyUpdateHost;
    const std::function<Status(const std::string&)>& installUpdate;
    const std::function<std::string()>& installMissing;
    const std::function<bool()>& installed;
    const std::function<void(const std::string&)>& logf;
    std::function<Time()> now;
  };
  explicit updates(Parts parts) : p_(std::move(parts)) {}

  void routes(Routes& rt);

  // Fetches the manifest and keeps the outcome: a failure keeps the last
  // manifest and records the error.
  Result<update::Manifest> Check(const Context& ctx);
  // The version of an available update, or "" when none is known.
  std::string AvailableVersion();

 private:
  void handleGet(httpx::Request& r, httpx::Response& w);
  void handleCheck(httpx::Request& r, httpx::Response& w);
  void handleInstall(httpx::Request& r, httpx::Response& w);
  void log(const std::string& line) const {
    if (p_.logf) p_.logf(line);
  }
  // The settings page's update information; called with mu_ held.
  wire::Json infoLocked();
  bool availableLocked() const;
  // Why an available update cannot be installed from the settings page, or
  // empty when it can.
  std::string cannotInstallLocked() const;
  const update::File* matchingFile(const update::Manifest& m) const;

  Parts p_;
  // Never held across a network transfer.
  std::mutex mu_;  // guards the five below
  // The last manifest fetched, the last check's error and time; whether an
  // update is being downloaded (a second one would share its ".part" file).
  std::optional<update::Manifest> latest_;
  std::string latestErr_;
  std::optional<Time> checkedAt_;
  int checking_ = 0;  // update checks under way
  bool updating_ = false;
};

}  // namespace veltrano::server
