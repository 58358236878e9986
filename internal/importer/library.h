// The library: the apps and games that the importers found on the PC, kept
// in library.json in the data folder.
//
// The library knows nothing about where its items come from: each importer
// produces the complete list for its source and Replace swaps out everything
// the library held from that source. Library is safe for concurrent use.
// The items are held as one read-only snapshot in a compact form (texts in
// one pool, the search tokens worked out once); readers take the current
// snapshot under a short read lock and work on it without one. Replace builds
// the next snapshot and writes the file while readers go on with the current
// one, and swaps it in only once it is saved; Replaces take turns. Every
// result is a copy the caller may keep and change.
//
// A library may be opened to load later (OpenLibraryLater): the file is read
// at once and decoded by the first use or by Load, whichever comes first;
// every read waits for that.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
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

  // Number of items, or of items of this Kind.
  std::size_t Size(std::string_view kind = {}) const;

  // At most `limit` items of All(kind), from the offset-th on.
  std::vector<Item> Page(std::string_view kind, std::size_t offset, std::size_t limit) const;

  // The action target of every item, in stored order.
  std::vector<std::string> Targets() const;

  // Every item as a search candidate: ID "lib:" + id, the item's Name, Kind
  // and Platform, no aliases, no boost. Searching goes faster through Search.
  std::vector<fuzzy::Item> FuzzyItems() const;

  // Which items take part in a Search: with a kind, only items of that Kind;
  // with a platform test, only items whose Platform it accepts (asked once
  // per distinct platform).
  struct Filter {
    std::string kind;
    std::function<bool(std::string_view platform)> platform;
  };
  struct Match {
    Item item;
    double score = 0;
  };
  // fuzzy::Search(query, FuzzyItems() that pass the filter, limit, minimum),
  // with the items themselves: the same items, scores and order, at the cost
  // of the matches rather than of the whole library.
  std::vector<Match> Search(std::string_view query, int limit, double minimum,
                            const Filter& filter = {}) const;

  // Whether any item's Platform passes the test.
  bool AnyPlatform(const std::function<bool(std::string_view platform)>& test) const;

  // Decodes a library opened by OpenLibraryLater now, if nothing did yet.
  void Load() const;

  // A game chosen uniformly at random; with a platform, only among the games
  // whose Platform scores above 0.6 against it (the platform is the query).
  std::optional<Item> RandomGame(std::string_view platform) const;

  // Source name -> local time of its last Replace.
  std::map<std::string, Time> Imported() const;

  // A number that changes whenever the items do (a Replace, the deferred
  // load), so that what is worked out from the whole library can be kept
  // until then.
  std::uint64_t Generation() const;

 private:
  friend Result<std::shared_ptr<Library>> OpenLibraryLater(const std::string& path);
  struct Snapshot;

  std::shared_ptr<const Snapshot> snapshot() const;
  Status save(const std::vector<Item>& items, const std::map<std::string, Time>& imported);

  const std::string path_;
  mutable SharedMutex mu_;  // over snap_ and imported_
  mutable std::shared_ptr<const Snapshot> snap_;
  mutable std::map<std::string, Time> imported_;
  mutable std::uint64_t generation_ = 0;  // under mu_
  std::mutex replaceMu_;  // Replaces take turns; held across the save

  // A deferred load: the file's bytes until they are decoded.
  mutable std::mutex loadMu_;
  mutable std::atomic<bool> loaded_{true};
  mutable std::string pending_;

  // The file on disk could not be decoded; it is moved aside before the first
  // save replaces it, so that its contents are never lost silently. Under
  // replaceMu_ once loaded.
  mutable bool brokenFile_ = false;

  mutable std::mutex rngMu_;
  mutable std::mt19937_64 rng_;
};

// Opens the library saved at path. A missing file gives an empty library (the
// file is written by the first Replace); a file that cannot be decoded gives
// an empty library too, and is kept as "library.json.broken-YYYYMMDD-HHMMSS"
// when the first Replace writes a new one. Any other read error is returned.
Result<std::shared_ptr<Library>> OpenLibrary(const std::string& path);

// OpenLibrary that reads the file now and decodes it later: on the first use
// of the library or on Load. The program listens before a big library is
// decoded; requests that need it wait for it rather than see an empty one.
Result<std::shared_ptr<Library>> OpenLibraryLater(const std::string& path);

}  // namespace veltrano::importer
