// Splitting an argument text into words the way a POSIX shell would, without
// any of a shell's expansions: no variables, no command substitution, no
// globbing. A button's arguments can therefore never run anything on their
// own. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::proc {

// Words separated by blanks; 'single quotes' keep everything literally;
// "double quotes" keep everything but a backslash before " \ $ or `; a
// backslash outside quotes keeps the next character. An unterminated quote is
// an error.
Result<std::vector<std::string>> SplitArgs(std::string_view text);

}  // namespace veltrano::proc
