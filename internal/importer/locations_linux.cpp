#include <cstdlib>

#include "internal/importer/locations.h"

namespace veltrano::importer {

namespace {

std::string_view Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::vector<std::string> StartMenuDirs() {
  return xdgApplicationDirs(Env("XDG_DATA_HOME"), Env("HOME"), Env("XDG_DATA_DIRS"));
}

std::string SteamRoot() { return pickSteamRoot(steamCandidates(Env("HOME"))); }

std::string EpicManifestDir() { return {}; }

std::vector<std::string> LaunchBoxCandidates() {
  return launchBoxCandidatesLinux(Env("HOME"), Env("USER"), Env("WINEPREFIX"));
}

Result<std::string> StartApps() { return Error("there are no Store apps on this system"); }

}  // namespace veltrano::importer
