#include "internal/importer/steam.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <filesystem>
#include <set>

#include "internal/base/ascii.h"
#include "internal/base/fileio.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"
#include "internal/importer/files.h"
#include "internal/importer/vdf.h"

namespace veltrano::importer {

namespace {

namespace fs = std::filesystem;

// The shared redistributables package, whatever its name says.
constexpr std::string_view kRedistributables = "228980";

const RE2& SteamFilter() {
  static const RE2 re(
      "(?i)(redistributable|steamworks|proton|steam linux runtime|steamvr|dedicated "
      "server|soundtrack|sdk$|benchmark)");
  return re;
}

// The path without trailing separators, with "." and ".." worked out; on
// Windows also lower-cased, as its file names are.
std::string FolderKey(const fs::path& p) {
  std::string s = pathText(p.lexically_normal());
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
#ifdef _WIN32
  return ascii::Lower(s);
#else
  return s;
#endif
}

}  // namespace

bool steamFiltered(std::string_view name) {
  return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), SteamFilter());
}

std::vector<std::string> SteamLibraries(const std::string& steamRoot) {
  const fs::path root = fileio::PathFromUTF8(steamRoot);
  const fs::path first = root / "steamapps";
  std::vector<std::string> out{pathText(first)};
  std::set<std::string> seen{FolderKey(first)};

  auto text = readForeign(first / "libraryfolders.vdf");
  if (!text.ok()) return out;
  auto doc = ParseVDF(*text);
  if (!doc.ok()) return out;
  const VDFObject* folders = doc->Object("libraryfolders");
  if (folders == nullptr) return out;

  // Members come in no particular order; the numbered ones are sorted so
  // that the list is the same on every run.
  std::vector<std::pair<std::string, const VDFValue*>> members;
  for (const auto& [key, value] : folders->members) members.emplace_back(key, &value);
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    if (a.first.size() != b.first.size()) return a.first.size() < b.first.size();
    return a.first < b.first;
  });
  for (const auto& [key, value] : members) {
    std::string path;
    if (value->object) {
      if (const std::string* p = value->object->Text("path")) path = *p;
    } else {
      path = value->text;
    }
    // Older files hold other texts beside the numbered folders
    // ("contentstatsid"); only what looks like a folder is taken.
    if (path.empty() || !(value->object || path.find_first_of("/\\") != std::string::npos))
      continue;
    const fs::path lib = fileio::PathFromUTF8(path) / "steamapps";
    if (seen.insert(FolderKey(lib)).second) out.push_back(pathText(lib));
  }
  return out;
}

namespace {

// The picture of an app among the cache's files, best first; `file` answers
// whether a file by that path below the cache exists.
template <typename File>
std::string PickArt(const std::string& id, const File& file) {
  const std::string candidates[] = {
      id + "_library_600x900.jpg", id + "/library_600x900.jpg", id + "_header.jpg",
      id + "/header.jpg",          id + "_icon.jpg",
  };
  for (const auto& c : candidates)
    if (file(c)) return c;
  return {};
}

fs::path ArtCache(const std::string& steamRoot) {
  return fileio::PathFromUTF8(steamRoot) / "appcache" / "librarycache";
}

// A candidate's path: "570_header.jpg" or "570/header.jpg" below the cache.
fs::path Below(const fs::path& cache, const std::string& rel) {
  const auto slash = rel.find('/');
  if (slash == std::string::npos) return cache / fileio::PathFromUTF8(rel);
  return cache / fileio::PathFromUTF8(rel.substr(0, slash)) /
         fileio::PathFromUTF8(rel.substr(slash + 1));
}

// The picture's path when it stays inside the cache, else empty: the icon
// route serves whatever path an item names, so a name that climbs out of the
// cache must never become one.
std::string InsideCache(const fs::path& cache, const fs::path& picture) {
  const fs::path normal = picture.lexically_normal();
  const fs::path rel = normal.lexically_relative(cache.lexically_normal());
  if (rel.empty() || rel.is_absolute() || rel.has_root_name()) return {};
  for (const auto& part : rel)
    if (part == ".." || part == ".") return {};
  return pathText(normal);
}

// The picture cache listed once for a whole import: a few thousand file
// tests become one listing.
class artIndex {
 public:
  explicit artIndex(fs::path cache) : cache_(std::move(cache)) {
    std::error_code ec;
    fs::directory_iterator it(cache_, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code fe;
      std::string name = pathText(it->path().filename());
      if (it->is_regular_file(fe)) {
        files_.insert(std::move(name));
      } else if (it->is_directory(fe)) {
        folders_.insert(std::move(name));
      }
    }
  }

  std::string find(const std::string& id) const {
    const std::string rel = PickArt(id, [&](const std::string& c) {
      const auto slash = c.find('/');
      if (slash == std::string::npos) return files_.contains(c);
      return folders_.contains(c.substr(0, slash)) && isFile(Below(cache_, c));
    });
    return rel.empty() ? rel : InsideCache(cache_, Below(cache_, rel));
  }

 private:
  fs::path cache_;
  std::set<std::string> files_, folders_;
};

}  // namespace

std::string steamArt(const std::string& steamRoot, std::string_view appID) {
  const fs::path cache = ArtCache(steamRoot);
  const std::string rel =
      PickArt(std::string(appID), [&](const std::string& c) { return isFile(Below(cache, c)); });
  return rel.empty() ? rel : InsideCache(cache, Below(cache, rel));
}

bool steamAppID(std::string_view id) {
  if (id.empty() || id.size() > kMaxAppIDDigits) return false;
  for (char c : id)
    if (c < '0' || c > '9') return false;
  return true;
}

std::vector<Item> SteamGames(const std::string& steamRoot,
                              const std::function<void(const std::string&)>& logf) {
  std::vector<Item> items;
  std::set<std::string> taken;
  const artIndex art(ArtCache(steamRoot));
  for (const std::string& lib : SteamLibraries(steamRoot)) {
    for (const fs::path& file : listFiles(fileio::PathFromUTF8(lib), "appmanifest_", ".acf")) {
      auto text = readForeign(file);
      if (!text.ok()) continue;
      auto doc = ParseVDF(*text);
      if (!doc.ok()) continue;
      const VDFObject* state = doc->Object("appstate");
      if (state == nullptr) continue;
      const std::string* appID = state->Text("appid");
      const std::string* rawName = state->Text("name");
      if (appID == nullptr || rawName == nullptr || appID->empty()) continue;
      const std::string name = utf8::CleanName(*rawName);
      if (name.empty()) continue;
      // The id becomes a link and a file name; anything but digits could
      // change what either points at.
      if (!steamAppID(*appID)) {
        if (logf)
          logf(fmt::format("steam: skipped {}: the app id {} is not a number",
                           pathText(file.filename()), Quote(*appID)));
        continue;
      }
      if (*appID == kRedistributables || taken.contains(*appID) || steamFiltered(name)) continue;
      taken.insert(*appID);

      Item it;
      it.ID = MakeID("steam", *appID);
      it.Name = name;
      it.Kind = "game";
      it.Source = "steam";
      it.Platform = "Steam";
      it.Action.Type = "url";
      it.Action.Target = "steam://rungameid/" + *appID;
      it.IconPath = art.find(*appID);
      it.IconImage = !it.IconPath.empty();
      items.push_back(std::move(it));
    }
  }
  return items;
}

Result<std::vector<Item>> SteamImport(const std::string& steamRoot,
                                      const std::function<void(const std::string&)>& logf) {
  if (steamRoot.empty()) return Error(std::string(kSteamNotInstalled));
  return SteamGames(steamRoot, logf);
}

}  // namespace veltrano::importer
