// How the program fits into the user's desktop: where its data lives, that
// only one copy runs on it, whether it starts at sign-in, what
// the PC is called, and a plain message box for errors at start.
//
// Free functions without state of their own; each backend (desktop_linux.cpp,
// desktop_windows.cpp) implements all of them. They are safe to call from any
// thread, though the entry point is their main user.
#pragma once

#include <functional>
#include <string>

#include "internal/base/result.h"

namespace veltrano::platform {

// The default data folder: VELTRANO_DATA when set and not empty, otherwise
// "Veltrano" inside the user's application-data folder (%APPDATA% on Windows,
// $XDG_CONFIG_HOME or ~/.config on Linux), or the relative path "Veltrano" when
// that folder is unknown. The folder is not created.
std::string DataDir();

// The single-instance lock of one data folder.
struct InstanceLock {
  // True when no other copy holds the lock, and also when the lock could not
  // be made at all: the program then runs as if it were alone.
  bool first = true;
  // Gives the lock up; harmless to call more than once, and a no-op when this
  // copy is not the holder.
  std::function<void()> release;
};

// Takes the lock of the data folder dataDir, so that two starts on the same
// data are one copy however they were started (from the desktop, ssh or
// cron). On Linux it is a file lock on "veltrano.lock" in the folder, which
// is created when missing; on Windows a session-local named mutex, whose name
// for the default folder under %APPDATA% is the one every version has used.
// The holder keeps it until release() or the end of the process; the
// operating system drops it with the process.
InstanceLock SingleInstance(const std::string& dataDir);

// Adds (enable) or removes the sign-in auto-start entry, which starts
// `programPath` quoted and followed by "--background". Removing an entry that
// does not exist succeeds.
Status SetAutoStart(bool enable, const std::string& programPath);

// Whether the sign-in auto-start entry is present; every error reads as "no".
bool AutoStartEnabled();

// The PC's host name (without a domain), or empty when it cannot be found.
std::string PCName();

// Whether there is a desktop to open a browser on: always on Windows; on
// Linux when DISPLAY or WAYLAND_DISPLAY is set, or VELTRANO_BROWSER names the
// program to use.
bool CanOpenBrowser();

// Hands target (a page's path or an address) to the user's browser without
// waiting for it. On Linux VELTRANO_BROWSER, when set, names the program to
// run instead of xdg-open (it receives target as its only argument). The
// browser inherits nothing of ours but the standard streams.
Status OpenInBrowser(const std::string& target);

// Shows a modal information box and returns once the user has closed it.
// Where no box can be shown, the title and message go to standard error.
void ShowMessage(const std::string& title, const std::string& message);

}  // namespace veltrano::platform
