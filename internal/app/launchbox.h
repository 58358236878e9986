// The LaunchBox side of the application: loading a LaunchBox library, which
// makes its runner the engine's, and the "launchbox" importer.
//
// A load builds a new library and a new runner; a failed load is logged and
// leaves the previous runner in place. Loads may run on any thread; the
// engine swaps runners atomically.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/app/app.h"
#include "internal/base/result.h"
#include "internal/importer/launchbox.h"
#include "internal/importer/library.h"
#include "internal/importer/sources.h"

namespace veltrano::app {

// The platform as the LaunchBox runner reaches it. On Linux a ".exe" runs
// under `wine` (a name on the search path, or a path), and LaunchBox's
// command lines are split by Windows' rules, as LaunchBox writes them.
std::shared_ptr<importer::ProcessOps> LaunchBoxProcesses(std::shared_ptr<platform::OS> os,
                                                         std::string wine = "wine");

// Loads the LaunchBox library in root and installs its runner in the engine;
// the library's items (none when only the runner is wanted), or the load's
// error (also written to the log as "LaunchBox: %v").
Result<std::vector<importer::Item>> LoadLaunchBox(App& a, const std::string& root,
                                                  bool items = true);

// The "launchbox" importer: the configured folder, or the one detect()
// finds (which is then saved without raising the revision), else "set your
// LaunchBox folder first".
importer::Importer LaunchBoxImporter(App& a, std::function<std::string()> detect);

}  // namespace veltrano::app
