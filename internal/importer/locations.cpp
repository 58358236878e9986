/*
 * Works out where Start Menu entries, Epic manifests, desktop application entries, Steam and
 * LaunchBox may be found. Most functions only build paths from the folder values passed in, so
 * they give the same result on any platform. The pick functions and IsLaunchBoxRoot then look at
 * the disk. Candidate lists are in order of preference, since the pick functions return the first
 * one that fits.
 */
#include "internal/importer/locations.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "internal/base/fileio.h"

namespace veltrano::importer {

namespace {

constexpr std::string_view kStartMenu = "Microsoft\\Windows\\Start Menu\\Programs";

// Adds a backslash only when dir does not already end in a separator: "C:\" and "X" give "C:\X".
// An empty dir returns rest unchanged.
std::string JoinWindows(std::string_view dir, std::string_view rest) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += rest;
  return out;
}

bool Exists(const std::string& p, bool folder) {
  // With an error_code the filesystem calls do not throw on a failed lookup; an unreadable path
  // simply counts as absent.
  std::error_code ec;
  const std::filesystem::path path = fileio::PathFromUTF8(p);
  return folder ? std::filesystem::is_directory(path, ec) : std::filesystem::exists(path, ec);
}

}  // namespace

std::vector<std::string> startMenuDirsFrom(std::string_view appData, std::string_view programData) {
  std::vector<std::string> out;
  if (!appData.empty()) out.push_back(JoinWindows(appData, kStartMenu));
  if (!programData.empty()) out.push_back(JoinWindows(programData, kStartMenu));
  return out;
}

std::string epicManifestDirFrom(std::string_view programData) {
  return JoinWindows(programData.empty() ? "C:\\ProgramData" : programData,
                     "Epic\\EpicGamesLauncher\\Data\\Manifests");
}

// Works on the text alone and never asks the disk, so links are not resolved.
// "C:/Games/../Apps/./x" becomes "C:\Apps\x".
std::string cleanWindowsPath(std::string_view path) {
  std::string p(path);
  for (char& c : p)
    if (c == '/') c = '\\';
  // The volume: "C:" or "\\server\share".
  std::string volume;
  std::size_t i = 0;
  if (p.size() >= 2 && p[1] == ':') {
    volume = p.substr(0, 2);
    i = 2;
  } else if (p.starts_with("\\\\")) {
    // The volume ends at the backslash after the share name. For "\\server\share\a" it is
    // "\\server\share"; when the server or share has nothing after it, the whole text is the
    // volume.
    const auto server = p.find('\\', 2);
    const auto share = server == std::string::npos ? std::string::npos : p.find('\\', server + 1);
    i = share == std::string::npos ? p.size() : share;
    volume = p.substr(0, i);
  }
  // Tells "C:\x" from "C:x", which Windows takes relative to the drive's current folder. Only the
  // first gets a backslash after the volume.
  const bool rooted = i < p.size() && p[i] == '\\';
  std::vector<std::string> parts;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '\\') ++i;
    const auto end = std::min(p.find('\\', i), p.size());
    const std::string part = p.substr(i, end - i);
    i = end;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." cancels the part before it. With none left it is dropped under a root but kept in a
      // relative path, so "a\..\..\b" becomes "..\b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = volume;
  if (rooted) out += '\\';
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '\\';
    out += parts[k];
  }
  if (out.empty()) return std::string(1, '.');
  return out;
}

std::vector<std::string> xdgApplicationDirs(std::string_view dataHome, std::string_view home,
                                            std::string_view dataDirs) {
  std::vector<std::string> bases;
  // Relative values are ignored, here and in dataDirs. A relative dataHome falls back to the
  // folder under home.
  if (dataHome.starts_with("/")) {
    bases.emplace_back(dataHome);
  } else if (home.starts_with("/")) {
    bases.push_back(std::string(home) + "/.local/share");
  }
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  while (true) {
    const auto colon = dataDirs.find(':');
    // Without a colon, substr gets npos as its length and takes the rest, so the last entry is
    // handled before the loop ends.
    const std::string_view d = dataDirs.substr(0, colon);
    if (d.starts_with("/")) bases.emplace_back(d);
    if (colon == std::string_view::npos) break;
    dataDirs.remove_prefix(colon + 1);
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::string b : bases) {
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    std::string dir = b + "/applications";
    // The set drops repeats while the vector keeps the order of first appearance. Trailing slashes
    // are already cut, so "/usr/share/" and "/usr/share" count as one.
    if (seen.insert(dir).second) out.push_back(std::move(dir));
  }
  return out;
}

std::vector<std::string> steamCandidates(std::string_view home) {
  if (home.empty()) return {};
  const std::string h(home);
  return {h + "/.local/share/Steam", h + "/.steam/steam",
          h + "/.var/app/com.valvesoftware.Steam/.local/share/Steam"};
}

// Two passes, so that a later candidate with a steamapps folder beats an earlier one that merely
// exists. The result is empty when neither pass finds a folder.
std::string pickSteamRoot(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (Exists(c + "/steamapps", true)) return c;
  for (const auto& c : candidates)
    if (Exists(c, true)) return c;
  return {};
}

std::vector<std::string> launchBoxCandidatesWindows(std::string_view userProfile) {
  std::vector<std::string> out;
  if (!userProfile.empty()) out.push_back(JoinWindows(userProfile, "LaunchBox"));
  // Tries three places on each drive from C to H, 18 in all, after the one in the user's profile.
  for (char drive = 'C'; drive <= 'H'; ++drive) {
    for (const char* rest : {"LaunchBox", "Games\\LaunchBox", "Emulation\\LaunchBox"})
      out.push_back(std::string(1, drive) + ":\\" + rest);
  }
  return out;
}

std::vector<std::string> launchBoxCandidatesLinux(std::string_view home, std::string_view user,
                                                  std::string_view winePrefix) {
  std::vector<std::string> out;
  if (!home.empty()) {
    const std::string h(home);
    for (const char* rest : {"/LaunchBox", "/Games/LaunchBox", "/Emulation/LaunchBox"})
      out.push_back(h + rest);
  }
  std::string prefix(winePrefix);
  // A given prefix takes the place of the default under home; the two are not both tried. With
  // neither a prefix nor a home the list stays empty.
  if (prefix.empty() && !home.empty()) prefix = std::string(home) + "/.wine";
  if (!prefix.empty()) {
    if (!user.empty()) out.push_back(prefix + "/drive_c/users/" + std::string(user) + "/LaunchBox");
    for (const char* rest : {"/drive_c/LaunchBox", "/drive_c/Games/LaunchBox",
                             "/drive_c/Emulation/LaunchBox"})
      out.push_back(prefix + rest);
  }
  return out;
}

bool IsLaunchBoxRoot(const std::string& folder) {
  // An empty folder would otherwise turn into the relative path Data/Platforms and be looked up in
  // the current directory.
  if (folder.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(fileio::PathFromUTF8(folder) / "Data" / "Platforms", ec);
}

std::string pickLaunchBox(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (IsLaunchBoxRoot(c)) return c;
  return {};
}

std::string DetectLaunchBox() { return pickLaunchBox(LaunchBoxCandidates()); }

}  // namespace veltrano::importer
