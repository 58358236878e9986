// The command line of the veltrano executable.
//
// Options may be written with one or two leading dashes; a value option takes
// its value after "=" or as the next argument; a boolean option is true when
// present and also accepts "=true" and "=false". Parsing stops at the first
// argument that is not an option (or after "--"); the rest is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/app/version.h"

namespace veltrano::cli {

// Product name and version of this build: the version line, the message-box
// title, and the version that the web API reports.
inline constexpr std::string_view kProductName = app::kProductName;
inline constexpr std::string_view kVersion = app::kVersion;

// What the command line chooses, handed to the application object.
struct Options {
  std::string DataDir;      // empty until resolved: then the platform's default
  bool Console = false;     // also echo every log line to standard error
  bool Background = false;  // started by the sign-in auto-start entry
};

struct Parsed {
  enum class Outcome {
    kRun,   // go on with Options (and Version)
    kHelp,  // -h, -help or --help: usage to standard error, status 0
    kBad,   // Complaint and usage to standard error, status 2
  };
  Outcome outcome = Outcome::kRun;
  Options options;
  bool Version = false;
  std::string Complaint;  // one line, for kBad
};

// Parses the arguments after the program name.
Parsed ParseCommandLine(const std::vector<std::string>& args);

// "Usage of <program>:" and one entry per option, alphabetically; every line
// ends with a line break.
std::string Usage(std::string_view program);

}  // namespace veltrano::cli
