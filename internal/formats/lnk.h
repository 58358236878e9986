// Windows shortcut files (".lnk", the shell-link format): what a shortcut
// starts and which icon it shows.
//
// The reader is portable and never reads outside the bytes it is given,
// whatever the sizes, counts and offsets inside them say. The icon extractor
// uses it to find the icon behind a shortcut; references such as
// %ProgramFiles% are left in the texts for ExpandWinEnv. Pure functions, safe
// from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace veltrano::formats {

inline constexpr std::string_view kNotShellLink = "not a shell link";

struct Shortcut {
  std::string target;      // the program or document, possibly with %NAME% references
  std::string arguments;
  std::string workingDir;
  std::string iconLocation;
  std::int32_t iconIndex = 0;
};

// Reads a shortcut file's contents. Any structural problem fails with "not a
// shell link". Texts are UTF-8; 8-bit texts of the file are taken byte for
// byte (no code-page conversion).
Result<Shortcut> ParseLnk(std::string_view data);

// The 8-bit text at `offset` up to the first zero byte or the end; empty when
// the offset lies outside the bytes.
std::string cstring(std::string_view data, std::size_t offset);

// The UTF-16LE text at `offset` up to the first zero unit (or until fewer than
// two bytes remain), as UTF-8 with unpaired surrogates as U+FFFD; empty when
// the offset lies outside the bytes.
std::string wcstring(std::string_view data, std::size_t offset);

// Expands %NAME% references through `lookup`: a non-empty name that the
// lookup finds is replaced by its value (even an empty one); unknown names,
// "%%" and a lone "%" stay as written.
std::string ExpandWinEnv(std::string_view text,
                         const std::function<std::optional<std::string>(const std::string&)>& lookup);

}  // namespace veltrano::formats
