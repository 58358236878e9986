/*
 * Loads LaunchBox's XML files into a compact table of games and, when asked, into library items
 * with cover pictures. A load reads the emulators, then each platform file, copies the texts into
 * one string pool and last builds a hash table over the game ids, which lookups probe. Records
 * hold offsets into the pool, not pointers, so the pool may move while it grows. Each load
 * replaces the tables of the one before, and neither loading nor lookup takes a lock, so the two
 * must not overlap on one object.
 */
#include "internal/importer/launchbox.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <system_error>
#include <unordered_map>

#include "internal/actions/action.h"
#include "internal/base/ascii.h"
#include "internal/base/fileio.h"
#include "internal/base/memory.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/fuzzy/fuzzy.h"
#include "internal/importer/files.h"
#include "internal/importer/locations.h"

namespace veltrano::importer {

namespace {

namespace fs = std::filesystem;

// A platform file with tens of thousands of games runs to some tens of MiB.
constexpr std::uintmax_t kMaxXMLFile = 256u << 20;
// Art folders are a few levels deep; deeper is a loop of links.
constexpr int kMaxArtDepth = 16;

Error BadFlag(std::string_view field, std::string_view text) {
  return Errorf("{}: {} is not a flag", field, Quote(text));
}

// The text of the first child element `name`, as it stands.
std::string Text(const pugi::xml_node& n, const char* name) { return n.child(name).text().get(); }

// A missing or blank element is false. Spellings outside the two lists, such as "yes" or "TrUe",
// are errors, and out then keeps its value.
Status Flag(const pugi::xml_node& n, const char* name, bool& out) {
  const std::string_view raw = n.child(name).text().get();
  const std::string_view t = utf8::TrimSpace(raw);
  if (t.empty() || t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" ||
      t == "False") {
    out = false;
  } else if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") {
    out = true;
  } else {
    return BadFlag(name, raw);
  }
  return OK();
}

// One folder entry, held back so that the whole folder can be sorted before any of it is indexed.
struct artFile {
  std::string name;
  fs::path path;
  bool folder;
};

// Adds the pictures under dir to index, the first one found for a key winning. The folder is
// sorted by name first, so the same picture wins on each run whatever order the disk lists them
// in.
void WalkArt(const fs::path& dir, int depth, std::set<std::string>& seen,
             std::map<std::string, std::string>& index) {
  if (depth > kMaxArtDepth) return;
  std::error_code ec;
  // Links are resolved before the folder is marked as seen, so a folder reached by two routes is
  // walked once and a loop of links ends at its first repeat.
  const fs::path real = fs::weakly_canonical(dir, ec);
  if (ec || !seen.insert(pathText(real)).second) return;
  std::vector<artFile> entries;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code fe;
    const bool folder = it->is_directory(fe);
    if (fe) continue;
    entries.push_back({pathText(it->path().filename()), it->path(), folder});
  }
  std::sort(entries.begin(), entries.end(),
            [](const artFile& a, const artFile& b) { return a.name < b.name; });
  // A subfolder is walked at its place in the order, so a picture in "A" beats one with the same
  // key in "B.png" beside it.
  for (const auto& e : entries) {
    if (e.folder) {
      WalkArt(e.path, depth + 1, seen, index);
      continue;
    }
    const auto dot = e.name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string ext = ascii::Lower(std::string_view(e.name).substr(dot));
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") continue;
    std::string stem = e.name.substr(0, dot);
    const std::size_t n = stem.size();
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // Cuts a picture number of exactly a dash and two digits: "Sonic-01" becomes "Sonic", while
    // "Sonic-1" and "Sonic-123" stay whole.
    if (n >= 3 && stem[n - 3] == '-' && digit(stem[n - 2]) && digit(stem[n - 1])) stem.resize(n - 3);
    std::replace(stem.begin(), stem.end(), '_', ' ');
    index.try_emplace(artKey(stem), pathText(e.path));
  }
}

}  // namespace

bool isGameLink(std::string_view path) {
  path = utf8::TrimSpace(path);
  const auto colon = path.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(path[0])) return false;
  for (char c : path.substr(1, colon - 1))
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// Sorts the root's children into three lists in document order and skips elements of other names.
// One flag that cannot be read fails the whole file, not just its entry. The texts are copied into
// strings, so the result outlives the parsed document.
Result<lbFile> parseLB(std::string_view xml) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) return Errorf("malformed XML at byte {}: {}", parsed.offset, parsed.description());
  const pugi::xml_node root = doc.document_element();
  lbFile f;
  for (const pugi::xml_node& n : root.children()) {
    const std::string_view name = n.name();
    if (name == "Game") {
      lbGame g;
      g.ID = Text(n, "ID");
      g.Title = Text(n, "Title");
      g.Platform = Text(n, "Platform");
      g.ApplicationPath = Text(n, "ApplicationPath");
      g.CommandLine = Text(n, "CommandLine");
      g.Emulator = Text(n, "Emulator");
      VT_TRY(Flag(n, "Favorite", g.Favorite));
      VT_TRY(Flag(n, "Hide", g.Hide));
      VT_TRY(Flag(n, "Broken", g.Broken));
      f.games.push_back(std::move(g));
    } else if (name == "Emulator") {
      lbEmulator e;
      e.ID = Text(n, "ID");
      e.Title = Text(n, "Title");
      e.ApplicationPath = Text(n, "ApplicationPath");
      e.CommandLine = Text(n, "CommandLine");
      VT_TRY(Flag(n, "NoQuotes", e.NoQuotes));
      VT_TRY(Flag(n, "NoSpace", e.NoSpace));
      f.emulators.push_back(std::move(e));
    } else if (name == "EmulatorPlatform") {
      lbEmuPlatform p;
      p.Emulator = Text(n, "Emulator");
      p.Platform = Text(n, "Platform");
      p.CommandLine = Text(n, "CommandLine");
      VT_TRY(Flag(n, "Default", p.Default));
      f.emuPlatforms.push_back(std::move(p));
    }
  }
  return f;
}

// Allows far larger files than the importers' default of 16 MiB. Only parse errors get the path
// put in front; read errors already name it.
Result<lbFile> readLB(const fs::path& file) {
  VT_ASSIGN_OR_RETURN(std::string xml, readForeign(file, kMaxXMLFile));
  auto parsed = parseLB(xml);
  if (!parsed.ok()) return parsed.error().Wrap(pathText(file) + ": ");
  return parsed;
}

// Game titles and picture names both pass through here, which is how they meet. Texts that differ
// only in spaces share a key.
std::string artKey(std::string_view text) {
  std::string key = fuzzy::Normalize(text);
  std::erase(key, ' ');
  return key;
}

// A missing folder gives an empty index, not an error.
std::map<std::string, std::string> indexArt(const fs::path& folder) {
  std::map<std::string, std::string> index;
  std::set<std::string> seen;
  WalkArt(folder, 0, seen, index);
  return index;
}

// Gives absolute paths back as they stand and joins others to the root. With the root "/lb" on
// Linux, "..\Games\a.exe" becomes "/Games/a.exe".
std::string LaunchBox::resolve(std::string_view path) const {
  if (path.empty()) return {};
  // Drives and network shares are tested by hand because std::filesystem does not see them as
  // absolute on Linux.
  const bool drive = path.size() >= 2 && path[1] == ':';
  const bool network = path.starts_with("\\\\");
  if (drive || network || fileio::PathFromUTF8(std::string(path)).is_absolute())
    return std::string(path);
  std::string relative(path);
#ifdef _WIN32
  std::replace(relative.begin(), relative.end(), '/', '\\');
#else
  // LaunchBox writes Windows paths; here the folder is a Linux one.
  std::replace(relative.begin(), relative.end(), '\\', '/');
#endif
  return pathText((fileio::PathFromUTF8(root_) / fileio::PathFromUTF8(relative)).lexically_normal());
}

Result<std::vector<Item>> LaunchBox::Load() { return load(true); }

Status LaunchBox::LoadGames() {
  VT_TRY(load(false));
  return OK();
}

Result<std::vector<Item>> LaunchBox::load(bool wantItems) {
  if (!IsLaunchBoxRoot(root_))
    return Error("no LaunchBox Data\\Platforms folder found in " + root_);
  // The root was checked first, so a wrong folder leaves the previous load in place. From here the
  // old tables are gone; if the load stops early at the pool's limit, slots_ is still empty and
  // Game finds nothing.
  pool_.clear();
  games_.clear();
  slots_.clear();
  distinct_ = 0;
  emulators_.clear();
  emuPlatforms_.clear();

  // A missing or malformed emulator file is no error: the games still load, with both emulator
  // tables empty. On a repeated key the later entry wins.
  if (auto emus = readLB(Under(root_, {"Data", "Emulators.xml"})); emus.ok()) {
    for (auto& e : emus->emulators) emulators_.insert_or_assign(e.ID, e);
    for (auto& p : emus->emuPlatforms)
      emuPlatforms_.insert_or_assign(p.Emulator + "|" + fuzzy::Lower(p.Platform), p);
  }

  std::unordered_map<std::string, span> shared;  // platforms and emulator ids
  // Appends a text and returns where it lies: with 10 bytes in the pool, "abc" becomes offset 10,
  // length 3. The span is taken before the append, while the pool's size is still the start.
  auto put = [this](std::string_view t) {
    span sp{static_cast<std::uint32_t>(pool_.size()), static_cast<std::uint32_t>(t.size())};
    pool_ += t;
    return sp;
  };
  // Stores a repeated text once: later games on the same platform get the first one's span.
  auto putShared = [&](const std::string& t) {
    auto [at, fresh] = shared.try_emplace(t);
    if (fresh) at->second = put(t);
    return at->second;
  };
  std::vector<Item> items;
  std::map<std::string, std::map<std::string, std::string>> art;  // platform -> index
  for (const fs::path& file : listFiles(Under(root_, {"Data", "Platforms"}), "", ".xml")) {
    auto parsed = readLB(file);
    // A broken platform file costs only its own games.
    if (!parsed.ok()) continue;
    // One file's texts are below its size limit: a pool with room for
    // another file keeps every offset in range.
    if (pool_.size() > std::numeric_limits<std::uint32_t>::max() - kMaxXMLFile)
      return Error("LaunchBox library too large: its game texts pass 4 GiB");
    for (const lbGame& g : parsed->games) {
      const std::string title = utf8::CleanName(g.Title);
      if (g.ID.empty() || title.empty() || g.Hide) continue;
      // The record keeps the title as the file has it, while the item below gets the cleaned one.
      games_.push_back(gameRec{put(g.ID), put(g.Title), putShared(g.Platform),
                               put(g.ApplicationPath), put(g.CommandLine), putShared(g.Emulator)});
      // LoadGames needs only the table, so it ends here and never walks the picture folders.
      if (!wantItems) continue;
      Item it;
      it.ID = MakeID("launchbox", g.ID);
      it.Name = title;
      it.Kind = "game";
      it.Source = "launchbox";
      it.Platform = utf8::CleanName(g.Platform);
      it.Favorite = g.Favorite;
      it.Action.Type = "launchbox";
      it.Action.Target = g.ID;
      auto found = art.find(g.Platform);
      if (found == art.end()) {
        // A platform name is a folder name under Images; one that would
        // leave that folder has no pictures.
        std::map<std::string, std::string> index;
        if (g.Platform.find_first_of("\\/") == std::string::npos && g.Platform != "." &&
            g.Platform != "..")
          // Normal form: the icon route refuses picture paths that climb,
          // and a root written with ".." must keep its pictures.
          index = indexArt(
              Under(root_, {"Images", g.Platform.c_str(), "Box - Front"}).lexically_normal());
        // An empty index is stored too, so a platform without pictures is looked up on disk only
        // once per load.
        found = art.emplace(g.Platform, std::move(index)).first;
      }
      if (auto pic = found->second.find(artKey(g.Title)); pic != found->second.end()) {
        it.IconPath = pic->second;
        it.IconImage = true;
      }
      items.push_back(std::move(it));
    }
  }
  pool_.shrink_to_fit();
  games_.shrink_to_fit();
  // A power of two lets a mask stand in for the modulo, and at least twice as many slots as games
  // keeps half of them empty, so that a probe always meets an empty slot and ends. 100 games need
  // 200 and get 256; no games get 16.
  std::size_t size = 16;
  while (size < 2 * games_.size()) size *= 2;
  // Zero marks an empty slot, so a slot holds the game's index plus one: game 0 is stored as 1.
  slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  // A later game with the same id takes the earlier one's place.
  for (std::uint32_t i = 0; i < games_.size(); ++i) {
    const std::string_view id = text(games_[i].id);
    std::size_t at = std::hash<std::string_view>{}(id) & mask;
    while (slots_[at] != 0 && text(games_[slots_[at] - 1].id) != id) at = (at + 1) & mask;
    // Must come before the slot is filled: it counts the slot only when it was empty. A repeated
    // id stays twice in games_ but counts once here.
    distinct_ += slots_[at] == 0;
    slots_[at] = i + 1;
  }
  // The parsed files are gone; their pages go back to the system, or the
  // program would keep the parse's peak for as long as it runs.
  art.clear();
  shared.clear();
  GiveBackMemory();
  return items;
}

// Probes from the id's hash just as load filled the slots, so the hash, the mask and the step must
// stay the same in both. An empty slot means that the id is unknown.
std::optional<LaunchBoxGame> LaunchBox::Game(std::string_view id) const {
  // Before the first load there are no slots, and the mask below would wrap around.
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = std::hash<std::string_view>{}(id) & mask; slots_[at] != 0;
       at = (at + 1) & mask) {
    const gameRec& g = games_[slots_[at] - 1];
    if (text(g.id) != id) continue;
    // The texts are copied out of the pool, so the result stays valid when a later load replaces
    // it.
    return LaunchBoxGame{std::string(text(g.id)),       std::string(text(g.title)),
                         std::string(text(g.platform)), std::string(text(g.appPath)),
                         std::string(text(g.commandLine)), std::string(text(g.emulator))};
  }
  return std::nullopt;
}

}  // namespace veltrano::importer
