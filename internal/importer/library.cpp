#include "internal/importer/library.h"

#include <openssl/evp.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "internal/base/fileio.h"

namespace veltrano::importer {

namespace {

constexpr auto kItemFields = std::tuple{
    wire::Key("id", &Item::ID),
    wire::Key("name", &Item::Name),
    wire::Key("kind", &Item::Kind),
    wire::Key("source", &Item::Source),
    wire::KeyOmitEmpty("platform", &Item::Platform),
    wire::Key("action", &Item::Action),
    wire::KeyOmitEmpty("iconPath", &Item::IconPath),
    wire::KeyOmitEmpty("iconImage", &Item::IconImage),
    wire::KeyOmitEmpty("favorite", &Item::Favorite),
};

}  // namespace

wire::Json ToJSON(const Item& item) { return wire::EncodeRecord(item, kItemFields); }

Status Decode(const wire::Json& j, Item& out, std::string_view path) {
  return wire::DecodeRecord(j, out, path, "Item", kItemFields);
}

std::string MakeID(std::string_view source, std::string_view key) {
  std::string text(source);
  text += '|';
  text += key;
  text = fuzzy::Lower(text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha1(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id(source.substr(0, 2));
  for (int i = 0; i < 8; ++i) {
    id += kHex[digest[i] >> 4];
    id += kHex[digest[i] & 0x0F];
  }
  return id;
}

namespace {

// The file's two members; items are null while the library never held any.
std::string EncodeFile(const std::vector<Item>& items,
                       const std::map<std::string, Time>& imported) {
  wire::Json j = wire::Json::object();
  if (items.empty()) {
    j["items"] = nullptr;
  } else {
    wire::Json arr = wire::Json::array();
    for (const auto& item : items) arr.push_back(ToJSON(item));
    j["items"] = std::move(arr);
  }
  wire::Json times = wire::Json::object();
  for (const auto& [source, t] : imported) times[source] = FormatRFC3339(t);  // map: sorted keys
  j["imported"] = std::move(times);
  return wire::Encode(j, wire::Style::kCompact);
}

Status DecodeFile(std::string_view bytes, std::vector<Item>& items,
                  std::map<std::string, Time>& imported) {
  VT_ASSIGN_OR_RETURN(const wire::Json j, wire::Parse(bytes));
  VT_TRY(wire::ExpectObject(j, "", "library"));
  VT_TRY(wire::Field(j, "items", items, ""));
  const wire::Json* times = wire::Member(j, "imported");
  if (times == nullptr || times->is_null()) return OK();
  if (!times->is_object()) return wire::TypeError(*times, "imported", "object");
  for (const auto& [source, value] : times->items()) {
    Time t{};
    VT_TRY(wire::Decode(value, t, wire::JoinPath("imported", source)));
    imported[source] = t;
  }
  return OK();
}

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

}  // namespace

Library::Library(std::string path) : path_(std::move(path)), rng_(SeededEngine()) {}

void Library::rebuildLocked() {
  byID_.clear();
  byID_.reserve(items_.size());
  // When two items share an id, the later one wins.
  for (std::size_t i = 0; i < items_.size(); ++i) byID_[items_[i].ID] = i;

  // Candidates of items that were already there keep their tokens.
  std::unordered_map<std::string_view, const fuzzy::Item*> old;
  old.reserve(fuzzy_.size());
  for (const auto& f : fuzzy_) old.emplace(f.Name, &f);
  std::vector<fuzzy::Item> next;
  next.reserve(items_.size());
  for (const auto& item : items_) {
    fuzzy::Item f{
        .ID = "lib:" + item.ID, .Name = item.Name, .Kind = item.Kind, .Platform = item.Platform};
    auto it = old.find(item.Name);
    if (it != old.end() && it->second->Prepared != nullptr)
      f.Prepared = it->second->Prepared;
    else
      fuzzy::PrepareItem(f);
    next.push_back(std::move(f));
  }
  fuzzy_ = std::move(next);
}

namespace {

// Moves path aside to path + suffix, or to path + suffix + "-2", "-3" ... when
// that name is taken, so that no earlier copy is replaced. A missing path
// fails with an error that Is(fileio::NotExist()).
Status SetAside(const std::string& path, const std::string& suffix) {
  std::string to = path + suffix;
  for (int n = 2; fileio::Exists(fileio::PathFromUTF8(to)); ++n)
    to = path + suffix + "-" + std::to_string(n);
  return fileio::Rename(fileio::PathFromUTF8(path), fileio::PathFromUTF8(to));
}

}  // namespace

Status Library::saveLocked(const std::vector<Item>& items,
                           const std::map<std::string, Time>& imported) {
  if (path_.empty()) return OK();
  if (brokenFile_) {
    const Status kept = SetAside(path_, ".broken-" + FormatFileStamp(Now()));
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

Status Library::Replace(std::map<std::string, std::vector<Item>> groups) {
  std::unique_lock lock(mu_);
  // The new list is built beside the current one and takes its place only
  // once it is on the disk: an import that was not saved would otherwise show
  // until the next start and then be gone.
  std::vector<Item> merged;
  merged.reserve(items_.size());
  for (const auto& item : items_)
    if (!groups.contains(item.Source)) merged.push_back(item);
  for (auto& [source, items] : groups)
    for (auto& item : items) merged.push_back(std::move(item));

  std::vector<std::string> keys;
  keys.reserve(merged.size());
  for (const auto& item : merged) keys.push_back(fuzzy::Lower(item.Name));
  std::vector<std::size_t> order(merged.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<Item> next;
  next.reserve(merged.size());
  for (std::size_t i : order) next.push_back(std::move(merged[i]));

  std::map<std::string, Time> imported = imported_;
  const Time now = Now();
  for (const auto& [source, _] : groups) imported[source] = now;
  VT_TRY(saveLocked(next, imported));
  items_ = std::move(next);
  imported_ = std::move(imported);
  rebuildLocked();
  return OK();
}

std::optional<Item> Library::Get(std::string_view id) const {
  std::shared_lock lock(mu_);
  auto it = byID_.find(std::string(id));
  if (it == byID_.end()) return std::nullopt;
  return items_[it->second];
}

std::vector<Item> Library::All(std::string_view kind) const {
  std::shared_lock lock(mu_);
  if (kind.empty()) return items_;
  std::vector<Item> out;
  for (const auto& item : items_)
    if (item.Kind == kind) out.push_back(item);
  return out;
}

std::map<std::string, int> Library::Counts() const {
  std::shared_lock lock(mu_);
  std::map<std::string, int> out;
  for (const auto& item : items_) ++out[item.Source];
  return out;
}

std::vector<fuzzy::Item> Library::FuzzyItems() const {
  std::shared_lock lock(mu_);
  return fuzzy_;
}

std::optional<Item> Library::RandomGame(std::string_view platform) const {
  std::vector<Item> games = All("game");
  if (!platform.empty()) {
    std::erase_if(games,
                  [platform](const Item& g) { return fuzzy::Score(platform, g.Platform) <= 0.6; });
  }
  if (games.empty()) return std::nullopt;
  std::size_t pick;
  {
    std::lock_guard lock(rngMu_);
    pick = std::uniform_int_distribution<std::size_t>(0, games.size() - 1)(rng_);
  }
  return std::move(games[pick]);
}

std::map<std::string, Time> Library::Imported() const {
  std::shared_lock lock(mu_);
  return imported_;
}

Result<std::shared_ptr<Library>> OpenLibrary(const std::string& path) {
  auto lib = std::make_shared<Library>(path);
  auto bytes = fileio::ReadFile(fileio::PathFromUTF8(path));
  if (!bytes.ok()) {
    if (bytes.error().Is(fileio::NotExist())) return lib;
    return bytes.error();
  }
  std::vector<Item> items;
  std::map<std::string, Time> imported;
  if (DecodeFile(*bytes, items, imported).ok()) {
    lib->items_ = std::move(items);
    lib->imported_ = std::move(imported);
  } else {
    lib->brokenFile_ = true;
  }
  lib->rebuildLocked();
  return lib;
}

}  // namespace veltrano::importer
