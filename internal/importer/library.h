// The library: the apps and games that the importers found on the PC, kept
// in library.json in the data folder.
//
// The library knows nothing about where its items come from: each importer
// produces the complete list for its source and Replace swaps out everything
// the library held from that source. Library is safe for concurrent use: one
// reader-writer lock guards the items, the import times and the index;
// readers run in parallel and Replace holds the write lock across its file
// write. Every result is a copy the caller may keep and change.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/actions/action.h"
#include "internal/base/jsonwire.h"
#include "internal/base/result.h"
#include "internal/base/shared_mutex.h"
#include "internal/base/timefmt.h"
#include "internal/fuzzy/fuzzy.h"

namespace veltrano::importer {

// One library entry; JSON keys in library.json and on the wire in field order.
struct Item {
  std::string ID;          // "id": MakeID of the source and a source-specific key
  std::string Name;        // "name": display name
  std::string Kind;        // "kind": "app" or "game"
  std::string Source;      // "source": "startmenu", "store", "steam", "epic" or "launchbox"
  std::string Platform;    // "platform", left out when empty: "Steam", "Epic", a LaunchBox platform
  actions::Action Action;  // "action": what starting the item does
  std::string IconPath;    // "iconPath", left out when empty
  bool IconImage =
      false;              // "iconImage", left out when false: IconPath is a PNG/JPEG to serve as is
  bool Favorite = false;  // "favorite", left out when false

  bool operator==(const Item&) const = default;
};

wire::Json ToJSON(const Item& item);
Status Decode(const wire::Json& j, Item& out, std::string_view path);

// The stable id of an item: the first two characters of source followed by
// the first 8 bytes, in lower-case hex, of the SHA-1 of the lower-cased
// "source|key". 18 characters; keys differing only in case give the same id.
std::string MakeID(std::string_view source, std::string_view key);

class Library {
 public:
  // An empty library saved to `path`; an empty path keeps it in memory only.
  explicit Library(std::string path);

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Full path of library.json; empty for a library that is never saved.
  const std::string& Path() const { return path_; }

  // Replaces every item of `source` with `items`, re-sorts the whole list by
  // name (case-insensitively, stable), records the import time and saves.
  // The new list takes effect only once it is saved: when saving fails, the
  // library keeps what it held and the error is returned.
  Status Replace(const std::string& source, std::vector<Item> items);
  // The same for several sources at once (an importer that finds items of
  // two sources), in one save: all of them take effect, or none.
  Status Replace(std::map<std::string, std::vector<Item>> groups);

  // The item with this id (without the "lib:" prefix), if any.
  std::optional<Item> Get(std::string_view id) const;

  // All items in stored order, or only those whose Kind is `kind` exactly.
  std::vector<Item> All(std::string_view kind = {}) const;

  // Number of items per source; sources without items are absent.
  std::map<std::string, int> Counts() const;

  // Every item as a search candidate: ID "lib:" + id, the item's Name, Kind
  // and Platform, no aliases, no boost. The candidates carry their tokens
  // worked out ahead (fuzzy::PrepareItem), which keeps searches fast.
  std::vector<fuzzy::Item> FuzzyItems() const;

  // A game chosen uniformly at random; with a platform, only among the games
  // whose Platform scores above 0.6 against it (the platform is the query).
  std::optional<Item> RandomGame(std::string_view platform) const;

  // Source name -> local time of its last Replace.
  std::map<std::string, Time> Imported() const;

 private:
  friend Result<std::shared_ptr<Library>> OpenLibrary(const std::string& path);

  void rebuildLocked();
  Status saveLocked(const std::vector<Item>& items, const std::map<std::string, Time>& imported);

  const std::string path_;
  mutable SharedMutex mu_;
  std::vector<Item> items_;
  std::map<std::string, Time> imported_;
  std::unordered_map<std::string, std::size_t> byID_;
  std::vector<fuzzy::Item> fuzzy_;  // items_ as search candidates, tokens worked out
  // The file on disk could not be decoded; it is moved aside before the first
  // save replaces it, so that its contents are never lost silently.
  bool brokenFile_ = false;

  mutable std::mutex rngMu_;
  mutable std::mt19937_64 rng_;
};

// Opens the library saved at path. A missing file gives an empty library (the
// file is written by the first Replace); a file that cannot be decoded gives
// an empty library too, and is kept as "library.json.broken-YYYYMMDD-HHMMSS"
// when the first Replace writes a new one. Any other read error is returned.
Result<std::shared_ptr<Library>> OpenLibrary(const std::string& path);

}  // namespace veltrano::importer
