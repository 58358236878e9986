#include "internal/importer/locations.h"
#include "internal/proc/env.h"

namespace veltrano::importer {

std::vector<std::string> StartMenuDirs() {
  return xdgApplicationDirs(proc::Env("XDG_DATA_HOME"), proc::Env("HOME"),
                            proc::Env("XDG_DATA_DIRS"));
}

std::string SteamRoot() { return pickSteamRoot(steamCandidates(proc::Env("HOME"))); }

std::string EpicManifestDir() { return {}; }

std::vector<std::string> LaunchBoxCandidates() {
  return launchBoxCandidatesLinux(proc::Env("HOME"), proc::Env("USER"), proc::Env("WINEPREFIX"));
}

Result<std::string> StartApps() { return Error("there are no Store apps on this system"); }

}  // namespace veltrano::importer
