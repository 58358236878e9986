// How typed text turns into key presses, shared by every keyboard backend.
//
// Line feeds and tabs become presses of the Enter and Tab keys, so that they
// act in the receiving program the way a person's keys would; every other
// character is typed as a character, whatever the keyboard layout. Pure
// functions, safe from any thread.
#pragma once

#include <string_view>
#include <vector>

namespace veltrano::platform {

struct textStep {
  enum Kind { kEnter, kTab, kChar };
  Kind kind = kChar;
  char32_t ch = 0;  // the character for kChar (U+FFFD for an invalid byte)

  bool operator==(const textStep&) const = default;
};

// Splits UTF-8 text into steps. A carriage return followed by a line feed is
// one Enter; a carriage return on its own is typed as the character U+000D.
std::vector<textStep> textSteps(std::string_view text);

}  // namespace veltrano::platform
