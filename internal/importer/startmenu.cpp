#include "internal/importer/startmenu.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "internal/base/ascii.h"
#include "internal/base/fileio.h"
#include "internal/base/jsonwire.h"
#include "internal/base/utf8.h"
#include "internal/formats/xdgentry.h"
#include "internal/fuzzy/fuzzy.h"
#include "internal/importer/files.h"
#include "internal/proc/env.h"

namespace veltrano::importer {

namespace {

namespace fs = std::filesystem;

// Menus are shallow; anything deeper is a loop of links or not a menu.
constexpr int kMaxDepth = 16;
// An entry is a few kilobytes; a walk reads at most this many of them.
constexpr std::uintmax_t kMaxEntryBytes = 1u << 20;
constexpr std::size_t kMaxFiles = 50000;

// The pattern is compiled once, on the first call. The word boundaries matter: "Foo Help" matches,
// "Helper" does not.
const RE2& Clutter() {
  static const RE2 re(
      "(?i)\\b(uninstall|uninstaller|readme|read me|help|documentation|docs|manual|website|web "
      "site|license|licence|release notes|changelog|support|about|eula|faq|what'?s "
      "new|homepage|remove)\\b");
  return re;
}

struct entry {
  std::string name;  // the file or folder name, UTF-8
  fs::path path;
  bool folder = false;
};

// The folder's entries in byte order of their names; folders that were seen
// already (through links) are left out.
std::vector<entry> Entries(const fs::path& dir) {
  std::vector<entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  // An error while listing ends the loop and keeps the entries read so far; a folder that cannot
  // be opened gives an empty list.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code fe;
    // is_directory follows links, so a link to a folder is walked like a folder.
    entry e{pathText(it->path().filename()), it->path(), it->is_directory(fe)};
    if (fe) continue;
    out.push_back(std::move(e));
  }
  // Sorting makes the result independent of the file system's own order, and with it which of two
  // equal names is met first.
  std::sort(out.begin(), out.end(), [](const entry& a, const entry& b) { return a.name < b.name; });
  return out;
}

// A walk that enters every real folder once, however links loop.
class walker {
 public:
  // Calls visit(path, name, relative) for each file, depth first.
  template <typename Visit, typename Enter>
  void walk(const fs::path& dir, const std::string& relative, int depth, Visit& visit,
            Enter& enter) {
    if (depth > kMaxDepth || files_ >= kMaxFiles) return;
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(dir, ec);
    // The resolved path is recorded before the folder is listed. A link back to a parent folder
    // therefore resolves to a known path and ends there.
    if (ec || !seen_.insert(pathText(real)).second) return;
    for (const entry& e : Entries(dir)) {
      if (files_ >= kMaxFiles) return;
      const std::string rel = relative.empty() ? e.name : relative + "/" + e.name;
      if (e.folder) {
        // Only the name of a subfolder is put to enter; the top folders given by the caller are
        // walked unasked.
        if (enter(e.name)) walk(e.path, rel, depth + 1, visit, enter);
        continue;
      }
      // Counts files that visit goes on to discard too, so the limit bounds the work and not the
      // number of items. Callers use one walker for all their folders, which makes it a limit on
      // the whole import.
      ++files_;
      visit(e.path, e.name, rel);
    }
  }

 private:
  std::set<std::string> seen_;
  std::size_t files_ = 0;
};

// True when the lists share a name, so an empty list on either side gives false.
bool Listed(const std::vector<std::string>& list, const std::vector<std::string>& names) {
  for (const auto& n : names)
    for (const auto& l : list)
      if (n == l) return true;
  return false;
}

// Empty pieces are dropped: "a::b:" gives "a" and "b". For PATH this means that an empty element
// does not stand for the current folder.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const auto at = s.find(sep);
    if (at != 0) out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) break;
    s.remove_prefix(at + 1);
  }
  return out;
}

bool Executable(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  // Folders carry execute bits as well, so the file type has to be checked first.
  if (ec || !fs::is_regular_file(st)) return false;
  return (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec |
                              fs::perms::others_exec)) != fs::perms::none;
}

// The id comes from the lower-cased name and not from the path, so it stays the same when a
// shortcut moves to another folder. With an icon, the target serves as the icon's path too.
Item AppItem(const std::string& name, const std::string& target, bool icon) {
  Item it;
  it.ID = MakeID("startmenu", fuzzy::Lower(name));
  it.Name = utf8::CleanName(name);
  it.Kind = "app";
  it.Source = "startmenu";
  it.Action.Type = "launch";
  it.Action.Target = target;
  if (icon) it.IconPath = target;
  return it;
}

}  // namespace

bool clutterName(std::string_view name) {
  return RE2::PartialMatch(re2::StringPiece(name.data(), name.size()), Clutter());
}

std::vector<Item> WalkShortcuts(const std::vector<std::string>& folders) {
  std::vector<Item> items;
  std::set<std::string> taken;
  walker w;
  auto enter = [](const std::string& name) { return ascii::Lower(name) != "startup"; };
  auto visit = [&](const fs::path& path, const std::string& file, const std::string&) {
    const auto dot = file.rfind('.');
    if (dot == std::string::npos) return;
    const std::string ext = ascii::Lower(std::string_view(file).substr(dot));
    if (ext != ".lnk" && ext != ".url" && ext != ".appref-ms") return;
    const std::string name = file.substr(0, dot);
    if (clutterName(name) || !taken.insert(fuzzy::Lower(name)).second) return;
    items.push_back(AppItem(name, pathText(path), true));
  };
  for (const auto& f : folders) w.walk(fileio::PathFromUTF8(f), "", 0, visit, enter);
  return items;
}

std::optional<Item> desktopItem(std::string_view contents, const std::string& path,
                                const AppsMenu& menu) {
  auto parsed = formats::ParseXdgEntry(contents, path);
  if (!parsed.ok()) return std::nullopt;
  const formats::XdgEntry& e = *parsed;
  if (e.hidden || e.noDisplay || e.type != "Application" || e.exec.empty()) return std::nullopt;
  if (!e.onlyShowIn.empty() && !Listed(e.onlyShowIn, menu.desktops)) return std::nullopt;
  if (Listed(e.notShowIn, menu.desktops)) return std::nullopt;
  if (!e.tryExec.empty() && menu.programExists && !menu.programExists(e.tryExec))
    return std::nullopt;
  const std::string name = utf8::CleanName(formats::XdgLocalName(e, menu.locale));
  if (name.empty()) return std::nullopt;
  return AppItem(name, path, !e.icon.empty());
}

std::vector<Item> WalkDesktopEntries(const AppsMenu& menu) {
  std::vector<Item> items;
  std::set<std::string> ids;
  std::set<std::string> taken;
  walker w;
  auto enter = [](const std::string&) { return true; };
  auto visit = [&](const fs::path& path, const std::string& file, const std::string& relative) {
    if (!file.ends_with(".desktop")) return;
    std::string id = relative;
    for (char& c : id)
      if (c == '/') c = '-';
    // The id is claimed before the file is read, so a hidden or unreadable entry still masks the
    // same id in later folders. "kde/foo.desktop" and "kde-foo.desktop" share one id.
    if (!ids.insert(id).second) return;
    auto contents = readForeign(path, kMaxEntryBytes);
    if (!contents.ok()) return;
    std::optional<Item> it = desktopItem(*contents, pathText(path), menu);
    // The name is claimed last, so an entry that is not shown does not block another one of that
    // name.
    if (!it || clutterName(it->Name) || !taken.insert(fuzzy::Lower(it->Name)).second) return;
    items.push_back(std::move(*it));
  };
  for (const auto& d : menu.dirs) w.walk(fileio::PathFromUTF8(d), "", 0, visit, enter);
  return items;
}

AppsMenu CurrentAppsMenu(std::vector<std::string> dirs) {
  AppsMenu m;
  m.dirs = std::move(dirs);
  m.desktops = Split(proc::Env("XDG_CURRENT_DESKTOP"), ':');
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    m.locale = proc::Env(name);
    if (!m.locale.empty()) break;
  }
  m.programExists = [path = Split(proc::Env("PATH"), ':')](const std::string& program) {
    if (program.starts_with("/")) return Executable(fileio::PathFromUTF8(program));
    for (const auto& dir : path)
      if (Executable(fileio::PathFromUTF8(dir) / fileio::PathFromUTF8(program))) return true;
    return false;
  };
  return m;
}

namespace {

struct startApp {
  std::string Name;
  std::string AppID;
};

Status Decode(const wire::Json& j, startApp& a, std::string_view path) {
  if (!j.is_object()) return wire::TypeError(j, path, "object");
  VT_TRY(wire::Field(j, "Name", a.Name, path));
  VT_TRY(wire::Field(j, "AppID", a.AppID, path));
  return OK();
}

}  // namespace

Result<std::vector<Item>> ParseStartApps(std::string_view output, const std::vector<Item>& found) {
  const std::string_view text = utf8::TrimSpace(output);
  std::vector<Item> items;
  if (text.empty()) return items;
  VT_ASSIGN_OR_RETURN(wire::Json json, wire::Parse(text));
  std::vector<startApp> apps;
  if (text.front() == '{') {
    VT_TRY(Decode(json, apps.emplace_back(), ""));
  } else {
    if (!json.is_array()) return wire::TypeError(json, "", "array");
    // The index becomes part of the error's path, such as "[3]". One element that cannot be
    // decoded fails the whole list.
    for (std::size_t i = 0; i < json.size(); ++i)
      VT_TRY(Decode(json[i], apps.emplace_back(), fmt::format("[{}]", i)));
  }
  std::set<std::string> taken;
  for (const auto& it : found) taken.insert(fuzzy::Lower(it.Name));
  for (const auto& a : apps) {
    const std::string name = utf8::CleanName(a.Name);
    if (name.empty() || a.AppID.empty() || a.AppID.find('!') == std::string::npos) continue;
    if (taken.contains(fuzzy::Lower(name)) || clutterName(name)) continue;
    taken.insert(fuzzy::Lower(name));
    Item it;
    // Made from the AppID, so a changed display name keeps the item's id.
    it.ID = MakeID("store", a.AppID);
    it.Name = name;
    it.Kind = "app";
    it.Source = "store";
    it.Action.Type = "launch";
    it.Action.Target = "shell:AppsFolder\\" + a.AppID;
    items.push_back(std::move(it));
  }
  return items;
}

Result<std::vector<Item>> ImportShortcuts(const StartMenuSources& sources) {
  if (sources.dirs.empty()) return Error(std::string(kStartMenuWindowsOnly));
  std::vector<Item> items = WalkShortcuts(sources.dirs);
  if (!sources.startApps) return items;
  auto output = sources.startApps();
  if (!output.ok()) {
    if (sources.logf)
      sources.logf(fmt::format("Get-StartApps: {} (Store apps skipped)", output.error().message()));
    return items;
  }
  // An error here is dropped and the shortcuts are returned alone.
  auto store = ParseStartApps(*output, items);
  if (store.ok()) items.insert(items.end(), store->begin(), store->end());
  return items;
}

Result<std::vector<Item>> StartMenuImport(const StartMenuSources& sources) {
#ifdef _WIN32
  return ImportShortcuts(sources);
#else
  // Without folders this gives an empty list, where ImportShortcuts gives an error.
  return WalkDesktopEntries(CurrentAppsMenu(sources.dirs));
#endif
}

}  // namespace veltrano::importer
