// The Steam import: the games installed through Steam, read from Steam's own
// files without asking Steam.
//
// Steam lists its library folders in steamapps/libraryfolders.vdf (members
// that are plain paths in older files, objects with a "path" member in newer
// ones) and keeps one steamapps/appmanifest_<id>.acf per installed app.
// Artwork comes from the picture cache under appcache/librarycache. Starting
// an item opens "steam://rungameid/<id>", which Steam handles on Windows and,
// through the desktop's opener, on Linux too.
//
// Pure functions over files, safe from any thread. Broken files are skipped
// one by one; the import itself never fails.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/importer/library.h"

namespace veltrano::importer {

// The importer's failure when no Steam folder is known.
inline constexpr std::string_view kSteamNotInstalled = "Steam isn\u2019t installed on this computer";

// The "steam" importer over the Steam folder that the platform found (empty:
// not installed); logf, when set, receives a line per skipped manifest.
Result<std::vector<Item>> SteamImport(const std::string& steamRoot,
                                      const std::function<void(const std::string&)>& logf = {});

// The "steamapps" folders: the Steam folder's own first, then those that
// libraryfolders.vdf names, each once.
std::vector<std::string> SteamLibraries(const std::string& steamRoot);

// One item per installed game, each app id once. A manifest whose app id is
// not a decimal number is skipped, with a line to logf when it is set.
std::vector<Item> SteamGames(const std::string& steamRoot,
                              const std::function<void(const std::string&)>& logf = {});

// App ids are decimal numbers that fit in 32 bits; longer digit runs are no
// app of Steam's.
inline constexpr std::size_t kMaxAppIDDigits = 10;
bool steamAppID(std::string_view id);

// The cached picture of an app, or empty; never a path outside the cache.
std::string steamArt(const std::string& steamRoot, std::string_view appID);

// True when a game of this name is left out (redistributables, tools,
// soundtracks and the like).
bool steamFiltered(std::string_view name);

}  // namespace veltrano::importer
