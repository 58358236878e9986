// The settings page's own endpoints: the settings, the recent log lines,
// the operating system's permission pages and the page's links
// (settings.cpp). The handlers are functions of settings.cpp, given this
// group; a new route of the settings page goes there, into routes(), with
// its handler beside it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/server/app.h"
#include "internal/server/routes.h"

namespace veltrano::server {

class settingsPage {
 public:
  // What the handlers use. References are to the server object's fields of
  // the same names, read at each request.
  struct Parts {
    config::Store* const& store;
    importer::Library* const& lib;
    tlsutil::Manager* const& tls;
    const std::shared_ptr<server::Extras>& extras;
    const std::string& version;
    const std::string& os;
    const std::string& dataDir;
    const std::string& logDir;
    const std::function<Status(const config::Settings&, const config::Settings&)>& trySettings;
    const std::function<Status(const config::Settings&, const config::Settings&)>& onSettings;
    const std::function<std::vector<std::string>(int)>& logTail;
    const std::function<std::map<std::string, wire::Json>()>& permissions;
    const std::function<Status(const std::string&)>& openPermission;
    // Ends the live connections that may no longer go on (paused, phone
    // input turned off).
    std::function<void()> sweepLive;
    std::function<void(const std::string&)> log;
  };
  explicit settingsPage(Parts parts) : p(std::move(parts)) {}

  void routes(Routes& rt);

  Parts p;
};

}  // namespace veltrano::server
