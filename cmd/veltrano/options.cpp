/*
 * Parses the arguments from left to right against one table of flags, and prints the usage text
 * from the same table. A new entry in the table shows up in the usage by itself, but a boolean one
 * also needs its own assignment in ParseCommandLine. Flags that take a value all end in the same
 * assignment to DataDir, so a second one would need a branch there.
 */
#include "cmd/veltrano/options.h"

#include <algorithm>
#include <optional>

#include "internal/base/quote.h"

namespace veltrano::cli {
namespace {

struct Flag {
  std::string_view name;
  bool boolean;
  std::string_view help;
};

// Sorted by name: the usage text lists them in this order.
constexpr Flag kFlags[] = {
    {"background", true, "started at sign-in: stay in the tray / menu bar"},
    {"console", true, "also print the log to the console"},
#ifdef _WIN32
    {"data", false, "data folder (default %VELTRANO_DATA%, else %APPDATA%\\Veltrano)"},
#else
    {"data", false,
     "data folder (default $VELTRANO_DATA, else $XDG_CONFIG_HOME/Veltrano or "
     "~/.config/Veltrano)"},
#endif
    {"version", true, "print the version and exit"},
};

const Flag* Find(std::string_view name) {
  for (const auto& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Takes just these spellings: "tRUE", "yes" and an empty value give nullopt, which the caller
// reports as a parse error.
std::optional<bool> ParseBool(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

Parsed Bad(std::string complaint) {
  Parsed p;
  p.outcome = Parsed::Outcome::kBad;
  p.Complaint = std::move(complaint);
  return p;
}

}  // namespace

Parsed ParseCommandLine(const std::vector<std::string>& args) {
  Parsed out;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    // Must come before the syntax check below, which would reject the empty body that "--" leaves.
    // A lone "-" has already ended the loop by its length.
    if (arg == "--") break;
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') {
      return Bad("bad flag syntax: " + std::string(arg));
    }
    std::string_view name = body;
    std::optional<std::string_view> value;
    // Splits at the first "=" only, so "-data=a=b" gives the folder "a=b". With "-data=" the value
    // is empty but present, so the next argument is not taken for it.
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
    }
    const Flag* flag = Find(name);
    if (flag == nullptr) {
      // Help is no table entry, so it is recognised only once the lookup has failed. It ends
      // parsing at once, and later arguments are not checked.
      if (name == "h" || name == "help") {
        out.outcome = Parsed::Outcome::kHelp;
        return out;
      }
      return Bad("flag provided but not defined: -" + std::string(name));
    }
    if (flag->boolean) {
      bool on = true;
      if (value) {
        std::optional<bool> b = ParseBool(*value);
        if (!b) {
          return Bad("invalid boolean value " + Quote(*value) + " for -" + std::string(name) +
                     ": parse error");
        }
        on = *b;
      }
      if (name == "background") out.options.Background = on;
      if (name == "console") out.options.Console = on;
      if (name == "version") out.Version = on;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return Bad("flag needs an argument: -" + std::string(name));
      // Takes the next argument whatever it looks like: "-data -console" makes "-console" the
      // folder, and the increment keeps it from being read as a flag.
      value = args[++i];
    }
    out.options.DataDir = std::string(*value);
  }
  return out;
}

std::string Usage(std::string_view program) {
  std::string out = "Usage of " + std::string(program) + " (options take one dash or two):\n";
  for (const auto& f : kFlags) {
    out += "  -" + std::string(f.name);
    if (!f.boolean) out += " string";
    out += "\n\t" + std::string(f.help) + "\n";
  }
  return out;
}

}  // namespace veltrano::cli
