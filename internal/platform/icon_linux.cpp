/*
 * Turns a desktop entry or a PNG file into a square PNG of the requested size. An entry is parsed
 * for its icon value, which is looked up in folders gathered afresh from the environment and
 * desktop settings on each call; a PNG path skips that lookup. Both then share one path: bounded
 * read, decode, scale, encode, with the first error returned.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/fileio.h"
#include "internal/platform/icon.h"
#include "internal/platform/xdgentry.h"

namespace veltrano::platform {

namespace {

namespace fs = std::filesystem;

// Entries are a few kilobytes, icons rarely above a few hundred.
constexpr std::uintmax_t kMaxEntry = 1u << 20;
constexpr std::uintmax_t kMaxIconFile = 8u << 20;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The size is checked before reading, so an oversized file is refused without being loaded.
Result<std::string> ReadLimited(const std::string& path, std::uintmax_t limit) {
  const fs::path p = fileio::PathFromUTF8(path);
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec) return Errorf("cannot read {}: {}", path, ec.message());
  if (size > limit) return Errorf("{} is too large", path);
  return fileio::ReadFile(p);
}

std::vector<std::string> DataDirs() {
  std::string dirs = Env("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::vector<std::string> out;
  std::stringstream s(dirs);
  // Empty and relative entries are dropped: "/opt/share::data" yields only "/opt/share".
  for (std::string d; std::getline(s, d, ':');)
    if (!d.empty() && d.front() == '/') out.push_back(d);
  return out;
}

// A failed read becomes empty text, so a missing settings file just names no theme.
std::string Slurp(const std::string& path) {
  auto r = ReadLimited(path, kMaxEntry);
  return r.ok() ? *r : std::string();
}

}  // namespace

iconSearch currentIconSearch() {
  iconSearch s;
  const std::string home = Env("HOME");
  std::string dataHome = Env("XDG_DATA_HOME");
  if (dataHome.empty() && !home.empty()) dataHome = home + "/.local/share";
  std::string configHome = Env("XDG_CONFIG_HOME");
  if (configHome.empty() && !home.empty()) configHome = home + "/.config";
  // Without HOME this is skipped, otherwise the path would become "/.icons" at the root.
  if (!home.empty()) s.baseDirs.push_back(home + "/.icons");
  if (!dataHome.empty()) s.baseDirs.push_back(dataHome + "/icons");
  for (const auto& d : DataDirs()) {
    s.baseDirs.push_back(d + "/icons");
    s.pixmapDirs.push_back(d + "/pixmaps");
  }
  if (!configHome.empty()) {
    const std::string theme = themeFromSettings(Slurp(configHome + "/gtk-3.0/settings.ini"),
                                                Slurp(configHome + "/kdeglobals"));
    if (!theme.empty()) s.themes.push_back(theme);
  }
  return s;
}

Result<std::string> ExtractIconPNG(const std::string& path, int size) {
  // Checked first because scaleTo allocates size * size * 4 bytes, 4 MiB at 1024.
  if (size < 1 || size > 1024) return Error("bad icon size");
  std::string picture;
  if (path.ends_with(".desktop")) {
    VT_ASSIGN_OR_RETURN(std::string contents, ReadLimited(path, kMaxEntry));
    VT_ASSIGN_OR_RETURN(xdgEntry entry, parseXdgEntry(contents, path));
    picture = findThemeIcon(entry.icon, size, currentIconSearch());
  } else if (path.ends_with(".png")) {
    picture = path;
  }
  // Reached by other extensions as well as by failed lookups.
  if (picture.empty()) return Error(std::string(kNoIcon));
  VT_ASSIGN_OR_RETURN(std::string bytes, ReadLimited(picture, kMaxIconFile));
  VT_ASSIGN_OR_RETURN(rgbaImage image, decodePNG(bytes));
  return encodePNG(scaleTo(image, size));
}

}  // namespace veltrano::platform
