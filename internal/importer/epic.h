// The Epic import: the games installed through the Epic Games Launcher, read
// from its install manifests (one JSON ".item" file per installed app).
// Starting an item opens the launcher's "com.epicgames.launcher://" link.
//
// Pure functions over files, safe from any thread. Broken manifests are
// skipped silently; the import itself fails only when the launcher is not
// there at all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/importer/library.h"

namespace veltrano::importer {

inline constexpr std::string_view kEpicNotInstalled =
    "Epic Games Launcher isn\u2019t installed on this computer";

// The "epic" importer over the launcher's manifest folder (empty, or a folder
// that does not exist: not installed).
Result<std::vector<Item>> EpicImport(const std::string& manifestDir);

// One item per installed game, each app name once (the manifest whose file
// name sorts first).
std::vector<Item> EpicGames(const std::string& manifestDir);

}  // namespace veltrano::importer
