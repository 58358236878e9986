/*
 * Holds the item list as an immutable snapshot and serves reads, searches and random picks from
 * it. Readers go through snapshot(), which decodes a deferred file if needed and copies the shared
 * pointer under a short lock. They then work without the lock, and the pointer keeps that snapshot
 * alive even if a newer one replaces it. Replace merges and sorts a new list, saves it, builds a
 * snapshot from it and swaps that in. Locks are taken in the order replaceMu_, loadMu_, mu_.
 */
#include "internal/importer/library.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "internal/base/fileio.h"
#include "internal/base/memory.h"
#include "internal/fuzzy/index.h"
#include "internal/importer/libraryfile.h"

namespace veltrano::importer {

namespace {

std::mt19937_64 SeededEngine() {
  try {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  } catch (...) {
    // No system entropy source: the pick of a random game needs no secrecy.
    return std::mt19937_64(static_cast<std::uint64_t>(Now().time_since_epoch().count()));
  }
}

std::uint32_t HashText(std::string_view s) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

}  // namespace

// The items in a compact form: every text in one pool, the texts that many
// items share (kinds, sources, platforms, action types) once, an open-address
// table from id to position, and the names prepared for searching. Never
// changed once built.
struct Library::Snapshot {
  // Offsets rather than string_views, because the pool may move in memory while Build appends to
  // it.
  struct Span {
    std::uint32_t off = 0, len = 0;
  };
  struct Rec {
    Span id, name, icon, target;
    Span action;  // the whole action as JSON when it holds more than a type and a target
    std::uint32_t kind = 0, source = 0, platform = 0, type = 0;  // into words
    bool iconImage = false, favorite = false;
  };
  std::string pool;
  std::vector<std::string> words;
  std::vector<Rec> recs;
  std::vector<std::uint32_t> slots;  // 1 + position; 0 is free
  std::map<std::string, int> counts;
  fuzzy::Index index;

  // The view points into this snapshot's pool, so a caller must hold the snapshot for as long as
  // it uses the view.
  std::string_view text(Span s) const { return std::string_view(pool).substr(s.off, s.len); }

  // Rebuilds a full Item from its compact record. Action JSON is parsed here on each call, so
  // loops that need only a name or a kind read the record directly.
  Item item(std::size_t i) const {
    const Rec& r = recs[i];
    Item it;
    it.ID = text(r.id);
    it.Name = text(r.name);
    it.Kind = words[r.kind];
    it.Source = words[r.source];
    it.Platform = words[r.platform];
    it.IconPath = text(r.icon);
    it.IconImage = r.iconImage;
    it.Favorite = r.favorite;
    if (r.action.len > 0) {
      auto j = wire::Parse(text(r.action));
      if (j.ok() && actions::Decode(*j, it.Action, "action").ok()) return it;
      // A failed decode may have filled part of the action; it is cleared before falling back to
      // the type and target.
      it.Action = {};
    }
    it.Action.Type = words[r.type];
    it.Action.Target = text(r.target);
    return it;
  }

  // Linear probing from the hash's home slot until the id or a free slot turns up. The mask stands
  // in for a modulo, which works because the table size is a power of two.
  std::optional<std::size_t> find(std::string_view id) const {
    // A default-made snapshot has no table at all; without this check the mask would wrap around
    // and the first probe would read out of bounds.
    if (slots.empty()) return std::nullopt;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = HashText(id) & mask; slots[at] != 0; at = (at + 1) & mask)
      if (text(recs[slots[at] - 1].id) == id) return slots[at] - 1;
    return std::nullopt;
  }

  static std::shared_ptr<const Snapshot> Build(const std::vector<Item>& items) {
    auto s = std::make_shared<Snapshot>();
    std::size_t bytes = 0;
    for (const auto& it : items)
      bytes += it.ID.size() + it.Name.size() + it.IconPath.size() + it.Action.Target.size();
    // Only an estimate: action JSON is not counted and may make the pool grow further. The surplus
    // is trimmed after the loop.
    s->pool.reserve(bytes);
    s->recs.reserve(items.size());
    std::unordered_map<std::string, std::uint32_t> seen;
    // Returns the position of w in words, adding it at its first use. Equal texts get equal
    // numbers, so records can be compared by number.
    auto word = [&](const std::string& w) {
      auto [at, fresh] = seen.try_emplace(w, static_cast<std::uint32_t>(s->words.size()));
      if (fresh) s->words.push_back(w);
      return at->second;
    };
    auto span = [&](std::string_view t) {
      Span sp{static_cast<std::uint32_t>(s->pool.size()), static_cast<std::uint32_t>(t.size())};
      s->pool += t;
      return sp;
    };
    // Puts the empty text at position 0, the value that a fresh Rec has in its word fields.
    word("");
    for (const auto& it : items) {
      Rec r;
      r.id = span(it.ID);
      r.name = span(it.Name);
      r.icon = span(it.IconPath);
      r.target = span(it.Action.Target);
      // An action with nothing beyond a type and a target equals this one and needs no JSON;
      // r.action then keeps length 0, which item() takes as the sign to use those two fields.
      const actions::Action plain{.Type = it.Action.Type, .Target = it.Action.Target};
      if (!(it.Action == plain))
        r.action = span(wire::Encode(actions::ToJSON(it.Action), wire::Style::kCompact));
      r.kind = word(it.Kind);
      r.source = word(it.Source);
      r.platform = word(it.Platform);
      r.type = word(it.Action.Type);
      r.iconImage = it.IconImage;
      r.favorite = it.Favorite;
      s->recs.push_back(r);
      ++s->counts[it.Source];
      // One name is added per record, in record order, because Search uses the index's positions
      // as positions in recs.
      s->index.Add(it.Name);
    }
    s->pool.shrink_to_fit();
    s->index.Finish();
    // At least twice as many slots as items, so a free slot always remains to end a probe. For 100
    // items the size doubles from 16 to 256, the first power of two not below 200.
    std::size_t size = 16;
    while (size < 2 * items.size()) size *= 2;
    s->slots.assign(size, 0);
    const std::size_t mask = size - 1;
    // When two items share an id, the later one wins.
    for (std::uint32_t i = 0; i < s->recs.size(); ++i) {
      const std::string_view id = s->text(s->recs[i].id);
      std::size_t at = HashText(id) & mask;
      // Stops at a free slot or at one holding the same id, which is then overwritten. The earlier
      // duplicate stays in recs and in the counts, but find() no longer reaches it.
      while (s->slots[at] != 0 && s->text(s->recs[s->slots[at] - 1].id) != id)
        at = (at + 1) & mask;
      s->slots[at] = i + 1;
    }
    return s;
  }
};

// Starts with an empty snapshot rather than a null pointer, so readers can use snap_ without a
// check.
Library::Library(std::string path)
    : path_(std::move(path)), snap_(std::make_shared<Snapshot>()), rng_(SeededEngine()) {}

// Double-checked: once loaded, a call costs one atomic read. Threads that arrive during the decode
// wait on loadMu_ and return at the second check.
void Library::Load() const {
  if (loaded_.load(std::memory_order_acquire)) return;
  std::lock_guard lk(loadMu_);
  if (loaded_.load(std::memory_order_relaxed)) return;
  std::vector<Item> items;
  std::map<std::string, Time> imported;
  std::shared_ptr<const Snapshot> built;
  if (DecodeFile(pending_, items, imported).ok()) {
    // Swapping with a temporary frees the buffer; clear() would keep its capacity. The file's
    // bytes are gone before the snapshot is built, which keeps the memory peak down.
    std::string().swap(pending_);
    built = Snapshot::Build(items);
  } else {
    std::string().swap(pending_);
    // DecodeFile can fail after it has stored some of the times, so the partial map is dropped.
    imported.clear();
    brokenFile_ = true;
    built = std::make_shared<Snapshot>();
  }
  std::vector<Item>().swap(items);
  {
    std::unique_lock lock(mu_);
    snap_ = std::move(built);
    imported_ = std::move(imported);
    ++generation_;
  }
  // Set last, with release order: a thread that reads true without the lock also sees the new
  // snapshot and brokenFile_.
  loaded_.store(true, std::memory_order_release);
  GiveBackMemory();
}

std::shared_ptr<const Library::Snapshot> Library::snapshot() const {
  // Must come before the lock: Load takes mu_ exclusively, so calling it with the shared lock held
  // would deadlock.
  Load();
  std::shared_lock lock(mu_);
  return snap_;
}

// Called by Replace with replaceMu_ held, which also guards brokenFile_ here. With an empty path
// it reports success, so the swap goes ahead in memory alone.
Status Library::save(const std::vector<Item>& items, const std::map<std::string, Time>& imported) {
  if (path_.empty()) return OK();
  if (brokenFile_) {
    const Status kept = SetAside(path_, ".broken-" + FormatFileStamp(Now()));
    // A file that has vanished meanwhile leaves nothing to keep, so the save goes on. Any other
    // failure stops it before the old contents are overwritten, and the flag stays set for the
    // next try.
    if (!kept.ok() && !kept.error().Is(fileio::NotExist()))
      return kept.error().Wrap("keep unreadable library file: ");
    brokenFile_ = false;
  }
  return fileio::WriteFileAtomic(fileio::PathFromUTF8(path_), EncodeFile(items, imported));
}

Status Library::Replace(const std::string& source, std::vector<Item> items) {
  std::map<std::string, std::vector<Item>> groups;
  groups[source] = std::move(items);
  return Replace(std::move(groups));
}

// Each key should equal the Source of the items under it, because a later Replace finds the old
// items by their Source. An empty list removes that source's items and still records an import
// time.
Status Library::Replace(std::map<std::string, std::vector<Item>> groups) {
  std::lock_guard turn(replaceMu_);
  std::shared_ptr<const Snapshot> cur = snapshot();
  // The new list is built beside the current one and takes its place only
  // once it is on the disk: an import that was not saved would otherwise show
  // until the next start and then be gone.
  std::vector<Item> merged;
  merged.reserve(cur->recs.size());
  for (std::size_t i = 0; i < cur->recs.size(); ++i)
    if (!groups.contains(cur->words[cur->recs[i].source])) merged.push_back(cur->item(i));
  std::vector<std::string> sources;
  for (auto& [source, items] : groups) {
    // The names are kept apart because groups is cleared before the times are recorded.
    sources.push_back(source);
    for (auto& item : items) merged.push_back(std::move(item));
  }
  groups.clear();

  // Lower-cased names are worked out once per item instead of in each comparison. Positions are
  // sorted, not items: "beta", "Alpha", "alpha" give the order 1, 2, 0, where the stable sort
  // keeps the two equal keys in their merged order.
  std::vector<std::string> keys;
  keys.reserve(merged.size());
  for (const auto& item : merged) keys.push_back(fuzzy::Lower(item.Name));
  std::vector<std::size_t> order(merged.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<std::string>().swap(keys);
  std::vector<Item> next;
  next.reserve(merged.size());
  for (std::size_t i : order) next.push_back(std::move(merged[i]));
  std::vector<Item>().swap(merged);

  // A copy, edited outside mu_. No update can be lost, since replaceMu_ keeps other Replaces out
  // until the swap.
  std::map<std::string, Time> imported = Imported();
  const Time now = Now();
  for (const auto& source : sources) imported[source] = now;
  // Returns here on failure, with the snapshot, the times and the generation untouched.
  VT_TRY(save(next, imported));
  std::shared_ptr<const Snapshot> built = Snapshot::Build(next);
  std::vector<Item>().swap(next);
  {
    std::unique_lock lock(mu_);
    // cur still holds the old snapshot, so this assignment does not destroy it while readers wait
    // for the lock.
    snap_ = std::move(built);
    imported_ = std::move(imported);
    ++generation_;
  }
  cur.reset();  // freed here unless a reader still walks it
  GiveBackMemory();
  return OK();
}

std::optional<Item> Library::Get(std::string_view id) const {
  auto s = snapshot();
  const auto at = s->find(id);
  if (!at) return std::nullopt;
  return s->item(*at);
}

std::vector<Item> Library::All(std::string_view kind) const {
  // The largest size_t serves as "no limit".
  return Page(kind, 0, static_cast<std::size_t>(-1));
}

std::size_t Library::Size(std::string_view kind) const {
  auto s = snapshot();
  if (kind.empty()) return s->recs.size();
  std::size_t n = 0;
  for (const auto& r : s->recs) n += s->words[r.kind] == kind;
  return n;
}

// The offset counts items that pass the kind test, not stored positions. With five matches, offset
// 2 and limit 2, the first two are passed over and the third and fourth returned. An offset past
// the end gives an empty list.
std::vector<Item> Library::Page(std::string_view kind, std::size_t offset,
                                std::size_t limit) const {
  auto s = snapshot();
  std::vector<Item> out;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s->recs.size() && out.size() < limit; ++i) {
    if (!kind.empty() && s->words[s->recs[i].kind] != kind) continue;
    if (seen++ < offset) continue;
    out.push_back(s->item(i));
  }
  return out;
}

std::vector<std::string> Library::Targets() const {
  auto s = snapshot();
  std::vector<std::string> out;
  out.reserve(s->recs.size());
  for (std::size_t i = 0; i < s->recs.size(); ++i) {
    if (s->recs[i].action.len > 0)
      out.push_back(s->item(i).Action.Target);
    else
      out.emplace_back(s->text(s->recs[i].target));
  }
  return out;
}

std::map<std::string, int> Library::Counts() const { return snapshot()->counts; }

std::vector<fuzzy::Item> Library::FuzzyItems() const {
  auto s = snapshot();
  std::vector<fuzzy::Item> out;
  out.reserve(s->recs.size());
  for (const auto& r : s->recs) {
    out.push_back(fuzzy::Item{.ID = "lib:" + std::string(s->text(r.id)),
                              .Name = std::string(s->text(r.name)),
                              .Kind = s->words[r.kind],
                              .Platform = s->words[r.platform]});
  }
  return out;
}

std::vector<Library::Match> Library::Search(std::string_view query, int limit, double minimum,
                                            const Filter& filter) const {
  auto s = snapshot();
  std::vector<Match> out;
  std::optional<std::uint32_t> kind;
  if (!filter.kind.empty()) {
    const auto at = std::find(s->words.begin(), s->words.end(), filter.kind);
    // A kind that is not among the words belongs to no item. The reverse does not hold, as the
    // words also cover sources, platforms and types, so the records are still tested.
    if (at == s->words.end()) return out;
    kind = static_cast<std::uint32_t>(at - s->words.begin());
  }
  std::vector<std::int8_t> platformOK;  // by word: -1 not asked yet
  if (filter.platform) platformOK.assign(s->words.size(), -1);
  // Stays empty when there is no filter, and the index is then searched without a test. Otherwise
  // the lambda refers to locals of this call and must not outlive it.
  std::function<bool(std::uint32_t)> keep;
  if (kind || filter.platform) {
    keep = [&](std::uint32_t pos) {
      const Snapshot::Rec& r = s->recs[pos];
      if (kind && r.kind != *kind) return false;
      if (!filter.platform) return true;
      std::int8_t& ok = platformOK[r.platform];
      if (ok < 0) ok = filter.platform(s->words[r.platform]) ? 1 : 0;
      return ok == 1;
    };
  }
  for (const auto& hit : s->index.Search(query, limit, minimum, keep))
    out.push_back(Match{s->item(hit.pos), hit.score});
  return out;
}

// Marks the platforms in use first, so the test runs at most once for each distinct one and stops
// at the first that passes. Items without a platform put the empty text to the test too.
bool Library::AnyPlatform(const std::function<bool(std::string_view platform)>& test) const {
  auto s = snapshot();
  std::vector<bool> used(s->words.size());
  for (const auto& r : s->recs) used[r.platform] = true;
  for (std::size_t w = 0; w < used.size(); ++w)
    if (used[w] && test(s->words[w])) return true;
  return false;
}

std::optional<Item> Library::RandomGame(std::string_view platform) const {
  auto s = snapshot();
  // Scores are remembered per platform word as in Search: -1 not worked out yet, 0 rejected, 1
  // accepted.
  std::vector<std::int8_t> platformOK(s->words.size(), -1);
  std::vector<std::uint32_t> games;
  for (std::uint32_t i = 0; i < s->recs.size(); ++i) {
    const Snapshot::Rec& r = s->recs[i];
    if (s->words[r.kind] != "game") continue;
    if (!platform.empty()) {
      std::int8_t& ok = platformOK[r.platform];
      if (ok < 0) ok = fuzzy::Score(platform, s->words[r.platform]) > 0.6 ? 1 : 0;
      if (ok == 0) continue;
    }
    games.push_back(i);
  }
  // Needed before the draw: with no games, size() - 1 would wrap around to a huge upper bound.
  if (games.empty()) return std::nullopt;
  std::size_t pick;
  {
    // Drawing a number changes the engine's state, so concurrent callers take turns.
    std::lock_guard lock(rngMu_);
    pick = std::uniform_int_distribution<std::size_t>(0, games.size() - 1)(rng_);
  }
  return s->item(games[pick]);
}

std::map<std::string, Time> Library::Imported() const {
  Load();
  std::shared_lock lock(mu_);
  return imported_;
}

std::uint64_t Library::Generation() const {
  Load();
  std::shared_lock lock(mu_);
  return generation_;
}

Result<std::shared_ptr<Library>> OpenLibraryLater(const std::string& path) {
  auto lib = std::make_shared<Library>(path);
  auto bytes = fileio::ReadFile(fileio::PathFromUTF8(path));
  if (!bytes.ok()) {
    // loaded_ is still true here, so the library counts as loaded and serves its empty snapshot.
    if (bytes.error().Is(fileio::NotExist())) return lib;
    return bytes.error();
  }
  // Plain writes suffice, as no other thread has the library yet. Clearing loaded_ makes the first
  // read decode these bytes.
  lib->pending_ = std::move(*bytes);
  lib->loaded_.store(false);
  return lib;
}

Result<std::shared_ptr<Library>> OpenLibrary(const std::string& path) {
  VT_ASSIGN_OR_RETURN(std::shared_ptr<Library> lib, OpenLibraryLater(path));
  // An undecodable file is no error here: Load notes it in brokenFile_ and leaves the library
  // empty.
  lib->Load();
  return lib;
}

}  // namespace veltrano::importer
