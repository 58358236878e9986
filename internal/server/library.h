// The library group: listing, searching and starting library items, their
// icons, and the settings page's imports and LaunchBox search (library.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "internal/server/app.h"
#include "internal/server/icondrawer.h"
#include "internal/server/routes.h"

namespace veltrano::server {

class library {
 public:
  // What the handlers use. References are to the server object's fields of
  // the same names, read at each request.
  struct Parts {
    importer::Library* const& lib;
    config::Store* const& store;
    const std::shared_ptr<server::Extras>& extras;
    const std::string& dataDir;
    const std::chrono::milliseconds& iconDrawLimit;
    const std::map<std::string, importer::Importer>& importers;
    const std::function<std::string()>& detectLaunchBox;
    // The one road from the API to the engine (App::execute).
    std::function<runReply(bool confirmed, const std::string& label, const actions::Action&)>
        execute;
    // Remembers the game started last (App::setLastGame).
    std::function<void(const std::string& id)> setLastGame;
    // The library changed: the voice's grammar and the phones follow it.
    std::function<void()> changed;
    std::function<void(const std::string&)> log;
  };
  explicit library(Parts parts) : p_(std::move(parts)) {}

  void routes(Routes& rt);

 private:
  void handleLibrary(httpx::Request& r, httpx::Response& w);
  void handleLibraryItem(httpx::Request& r, httpx::Response& w);
  void handleLibraryRun(httpx::Request& r, httpx::Response& w);
  void handleIcon(httpx::Request& r, httpx::Response& w);
  void handleImport(httpx::Request& r, httpx::Response& w);
  void handleLaunchBoxDetect(httpx::Request& r, httpx::Response& w);
  template <typename... Args>
  void logf(fmt::format_string<Args...> f, Args&&... args) {
    if (p_.log) p_.log(fmt::format(f, std::forward<Args>(args)...));
  }

  std::shared_ptr<const std::string> rememberIcon(const std::string& id, std::string png);
  // Keeps a drawing's outcome: the cache file and memory, or a miss.
  void iconDrawn(const std::string& id, Result<std::string> png);

  Parts p_;

  std::mutex importMu_;  // guards importing_
  bool importing_ = false;  // an import runs

  std::mutex iconMu_;
  std::set<std::string> iconMisses_;
  // Cached icons already read from the "icons" folder, so that a cached icon
  // costs little more than a web file; bounded by kIconMemory bytes and
  // dropped with iconMisses_ at each import (the files themselves are never
  // changed by the program).
  std::map<std::string, std::shared_ptr<const std::string>> iconBytes_;
  std::size_t iconBytesTotal_ = 0;
  // Draws icons off the request threads (two workers); made under iconMu_
  // when the first icon is drawn. Last, so that it stops before anything
  // its workers use is gone.
  std::unique_ptr<iconDrawer> iconDrawer_;
};

}  // namespace veltrano::server
