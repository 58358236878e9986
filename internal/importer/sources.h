// The importers of the library's sources, as the import endpoint calls them:
// each returns the complete list of items that it found on this PC, or an
// error message for the settings page.
//
//   "startmenu"  the apps menu (Start menu shortcuts; on Linux the desktop's
//                application entries)
//   "steam"      Steam's installed games
//   "epic"       the Epic Games Launcher's installed games
//
// The "launchbox" importer needs the configuration and the engine, so the
// application object makes it (see launchbox.h).
//
// Each importer asks where to look (locations.h) when it is called, so that a
// program installed while Veltrano runs is found by the next import. They
// may run on any thread; the endpoint runs one import at a time.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/importer/library.h"

namespace veltrano::importer {

using Importer = std::function<Result<std::vector<Item>>()>;

// The importers by source name; logf receives their log lines.
std::map<std::string, Importer> Importers(std::function<void(const std::string&)> logf);

}  // namespace veltrano::importer
