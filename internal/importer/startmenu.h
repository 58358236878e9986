// The "startmenu" source: the apps of the PC's menu of applications.
//
// On Windows these are the shortcut files of the Start menu folders; the
// shortcut itself is the item's launch target, so Windows resolves it when
// the item starts. On Linux they are the desktop's application entries
// (".desktop" files) in the XDG data folders, shown as the desktop's own menu
// shows them; the entry is the launch target, and starting it runs its Exec
// line as an argument vector, never through a shell. Both drop names that look
// like uninstallers, read-me files and similar clutter.
//
// Pure functions over files, safe from any thread. Unreadable folders and
// files are skipped; the walks never fail.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/importer/library.h"

namespace veltrano::importer {

inline constexpr std::string_view kStartMenuWindowsOnly = "Start Menu import only works on Windows";

// True when a display name looks like clutter ("Uninstall Foo", "README",
// "Foo Website") rather than an app.
bool clutterName(std::string_view name);

// The Start menu's shortcuts (".lnk", ".url", ".appref-ms") in these folders,
// depth first in byte order of the names, "Startup" folders left out; a name
// found twice (in any letter case) is taken from its first place.
std::vector<Item> WalkShortcuts(const std::vector<std::string>& folders);

// What decides which application entries a desktop's menu shows.
struct AppsMenu {
  std::vector<std::string> dirs;      // "applications" folders, most important first
  std::vector<std::string> desktops;  // the current desktop's names ($XDG_CURRENT_DESKTOP)
  std::string locale;                 // for localised names ("de_CH.UTF-8")
  // Whether a TryExec program is installed (a path, or a name on the search
  // path); every entry counts as installed when unset.
  std::function<bool(const std::string&)> programExists;
};

// The menu as the environment of this process describes it, over `dirs`.
AppsMenu CurrentAppsMenu(std::vector<std::string> dirs);

// The application entries of the menu. An entry's id is its path below its
// "applications" folder with "/" turned into "-"; an id found in a more
// important folder hides the same id further on, also when it is hidden
// itself. Entries that are hidden, not to be displayed, meant for other
// desktops, whose TryExec program is missing, or that are no applications
// are left out; a name found twice is taken from its first place.
std::vector<Item> WalkDesktopEntries(const AppsMenu& menu);

// The item of one application entry's contents at `path`, or nothing when the
// menu would not show it (the clutter filter is not applied here).
std::optional<Item> desktopItem(std::string_view contents, const std::string& path,
                                const AppsMenu& menu);

// The Store apps in what Get-StartApps printed (one JSON object for a single
// app, an array otherwise) that no item of `found` names already: packaged
// apps only (an AppID with "!"), clutter left out, each name once. Empty
// output gives none; undecodable output is the decoder's error.
Result<std::vector<Item>> ParseStartApps(std::string_view output, const std::vector<Item>& found);

// Where the "startmenu" importer looks and whom it tells about Store apps
// that could not be listed.
struct StartMenuSources {
  std::vector<std::string> dirs;  // the menu folders
  // Windows: the output of Get-StartApps (StartApps); unset where
  // there are no Store apps.
  std::function<Result<std::string>()> startApps;
  std::function<void(const std::string&)> logf;
};

// The Windows import: the shortcuts of the folders (none: "Start Menu import
// only works on Windows") and then the Store apps, which are skipped with a
// log line when they cannot be listed and silently when their list cannot be
// read.
Result<std::vector<Item>> ImportShortcuts(const StartMenuSources& sources);

// The "startmenu" importer: ImportShortcuts on Windows, the application
// entries of the folders on Linux.
Result<std::vector<Item>> StartMenuImport(const StartMenuSources& sources);

}  // namespace veltrano::importer
