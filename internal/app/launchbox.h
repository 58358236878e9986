// The LaunchBox side of the application: loading a LaunchBox library, which
// makes its runner the engine's, and the "launchbox" importer.
//
// A load builds a new library and a new runner; a failed load is logged and
// leaves the previous runner in place. Loads may run on any thread; the
// engine swaps runners atomically.
#pragma once

#include <string>
#include <vector>

#include "internal/app/app.h"
#include "internal/base/result.h"
#include "internal/importer/library.h"
#include "internal/importer/sources.h"

namespace veltrano::app {

// Loads the LaunchBox library in root and installs its runner in the engine;
// the library's items, or the load's error (also written to the log as
// "LaunchBox: %v").
Result<std::vector<importer::Item>> LoadLaunchBox(App& a, const std::string& root);

// The "launchbox" importer: the configured folder, or the one detect()
// finds (which is then saved without raising the revision), else "set your
// LaunchBox folder first".
importer::Importer LaunchBoxImporter(App& a, std::function<std::string()> detect);

}  // namespace veltrano::app
