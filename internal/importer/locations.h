// Where the importers look: the apps-menu folders, the Steam folder and the
// Epic Games Launcher's manifest folder of the signed-in user. None of these
// changes anything on the PC, and none reports an error: what is not found is
// an empty answer, which the importer turns into its "not installed" message.
//
// Windows reads the environment and the registry. Linux has no Start menu; its
// apps menu is the desktop's application entries in the XDG data folders, and
// Steam keeps its files under the home folder (or the Flatpak's). The Epic
// Games Launcher does not exist there.
//
// The rules themselves are pure functions below, so that both builds test
// both platforms' rules. Everything here is safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::importer {

// Windows: the user's own Start menu, then the one of all users (0 to 2
// folders, not checked). Linux: the "applications" folders of the XDG data
// folders, most important first (not checked).
std::vector<std::string> StartMenuDirs();

// Windows: what PowerShell's Get-StartApps prints as compact JSON (Name and
// AppID of each Start app), within 30 seconds; after that the run is killed
// and the error is "Get-StartApps timed out". Linux has no Store apps and
// always fails.
Result<std::string> StartApps();

// The Steam folder, or empty when Steam is not installed.
std::string SteamRoot();

// The launcher's manifest folder (not checked); empty on Linux.
std::string EpicManifestDir();

// The places where a LaunchBox installation may sit, in the order they are
// tried (not checked).
std::vector<std::string> LaunchBoxCandidates();

// The first candidate that is a LaunchBox folder, or empty.
std::string DetectLaunchBox();

// True when folder is not empty and holds Data\Platforms (a file or folder):
// the mark of a LaunchBox folder.
bool IsLaunchBoxRoot(const std::string& folder);

// ---- The rules, with the environment passed in ----

// Windows: APPDATA and ProgramData (either may be empty), each joined with
// "Microsoft\Windows\Start Menu\Programs".
std::vector<std::string> startMenuDirsFrom(std::string_view appData, std::string_view programData);

// Windows: ProgramData (or "C:\ProgramData") joined with
// "Epic\EpicGamesLauncher\Data\Manifests".
std::string epicManifestDirFrom(std::string_view programData);

// A Windows path with every "/" turned into "\", duplicate separators and
// "." and ".." elements removed.
std::string cleanWindowsPath(std::string_view path);

// Linux: $XDG_DATA_HOME (or ~/.local/share) and then each of $XDG_DATA_DIRS
// (or /usr/local/share and /usr/share), each joined with "applications";
// relative folders are ignored, as the XDG rules say, and none comes twice.
std::vector<std::string> xdgApplicationDirs(std::string_view dataHome, std::string_view home,
                                            std::string_view dataDirs);

// Linux: where Steam may keep its files, in the order they are tried:
// ~/.local/share/Steam, ~/.steam/steam, and the Flatpak's
// ~/.var/app/com.valvesoftware.Steam/.local/share/Steam.
std::vector<std::string> steamCandidates(std::string_view home);

// Windows: the home folder (USERPROFILE, when known) joined with "LaunchBox",
// then for each drive C to H: X:\LaunchBox, X:\Games\LaunchBox and
// X:\Emulation\LaunchBox.
std::vector<std::string> launchBoxCandidatesWindows(std::string_view userProfile);

// Linux, where LaunchBox runs under Wine: ~/LaunchBox, ~/Games/LaunchBox,
// ~/Emulation/LaunchBox, then the user's folder and drive C of the Wine
// prefix ($WINEPREFIX, else ~/.wine): drive_c/users/<user>/LaunchBox,
// drive_c/LaunchBox, drive_c/Games/LaunchBox, drive_c/Emulation/LaunchBox.
std::vector<std::string> launchBoxCandidatesLinux(std::string_view home, std::string_view user,
                                                  std::string_view winePrefix);

// The first candidate that IsLaunchBoxRoot accepts, or empty.
std::string pickLaunchBox(const std::vector<std::string>& candidates);

// Linux: the first candidate that holds a "steamapps" folder, else the first
// that exists, else empty.
std::string pickSteamRoot(const std::vector<std::string>& candidates);

}  // namespace veltrano::importer
