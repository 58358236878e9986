// Small text helpers shared by the action files; not part of the package API.
#pragma once

#include <string>
#include <string_view>

namespace veltrano::actions::detail {

// Lower case the way people's input is compared here: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic capitals are folded; invalid UTF-8 bytes
// become U+FFFD so that a message quoting the result stays well-formed.
std::string Lower(std::string_view s);

// The text with its first ASCII letter upper-cased ("shutdown" -> "Shutdown").
std::string UpperFirst(std::string_view s);

}  // namespace veltrano::actions::detail
