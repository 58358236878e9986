// Pages that send the browser on to the settings page.
//
// The address that opens the settings page carries a one-time code, and even
// that must not become a program argument, which other accounts on the PC
// can read while the browser starts. So the browser is handed a small file
// instead, readable by this user only, that forwards it to the address.
//
// Pages live in a folder of the user's own: "veltrano" in $XDG_RUNTIME_DIR
// on Linux, "Veltrano\run" in %LOCALAPPDATA% (else the temporary folder) on
// Windows, and "run" in the data folder where neither exists. Each page gets
// a new name, is created for the owner only from the start (never opened
// through a link or over an existing file), and is removed once it is
// kForwardPageKeep old: when the next page is written, or by its writer.
// The functions keep no state and are safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace veltrano::platform {

inline constexpr std::chrono::seconds kForwardPageKeep{120};

// The folder for forwarding pages (not created here).
std::string ForwardPageDir(const std::string& dataDir);

// Writes a new page that forwards to url into dir, creating dir for the owner
// only when it is missing; a folder that another account owns is refused.
// Returns the page's path.
Result<std::string> WriteForwardPage(const std::string& dir, const std::string& url);

// Removes the pages in dir that are older than `age`.
void SweepForwardPages(const std::string& dir, std::chrono::seconds age = kForwardPageKeep);

// The page's text: it replaces itself with url at once, so that going back
// never lands on it.
std::string ForwardPageHTML(std::string_view url);

// The "file://" address of an absolute path, for people to paste.
std::string FileURL(const std::string& path);

}  // namespace veltrano::platform
