// Reading freedesktop application entries (".desktop" files), so that a button
// can start the application an entry names without going through a shell.
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::formats {

struct XdgEntry {
  std::string type;  // "Application", "Link", ...
  std::string name;
  std::string exec;  // the Exec line, unescaped at the key level
  std::string path;  // working folder the entry asks for
  std::string url;   // target of a "Link" entry
  std::string icon;
  // What a menu of applications reads besides.
  std::vector<std::pair<std::string, std::string>> localNames;  // "Name[de_CH]": {"de_CH", value}
  std::string tryExec;  // a program that must be installed for the entry to show
  bool noDisplay = false;
  bool hidden = false;  // the entry counts as deleted
  std::vector<std::string> onlyShowIn;
  std::vector<std::string> notShowIn;
};

// Parses the [Desktop Entry] group of an entry file's contents. `location`
// names the file in messages.
Result<XdgEntry> ParseXdgEntry(std::string_view contents, std::string_view location);

// The entry's name in the language of a POSIX locale ("de_CH.UTF-8@euro"):
// the best of Name[lang_COUNTRY@MODIFIER], Name[lang_COUNTRY],
// Name[lang@MODIFIER] and Name[lang], else the plain Name.
std::string XdgLocalName(const XdgEntry& entry, std::string_view locale);

// The program and arguments that start an application entry. The caller's
// arguments fill the entry's file and URL field codes (%f %u take the first,
// %F %U all of them); when the Exec line has none, they are appended. Other
// field codes are dropped, except %c (the name), %k (the location), %i (the
// icon) and %% (a percent sign).
Result<std::vector<std::string>> XdgCommand(const XdgEntry& entry,
                                            const std::vector<std::string>& args,
                                            std::string_view location);

}  // namespace veltrano::formats
