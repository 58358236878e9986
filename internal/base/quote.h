// Quoting of texts in the "%q" form: a double-quoted string with Go-style
// escapes (\n, \t, \", \\, \xNN for invalid bytes, \uNNNN for unprintable
// code points). Messages that show a user's text use this one helper.
#pragma once

#include <string>
#include <string_view>

namespace veltrano {

std::string Quote(std::string_view s);

}  // namespace veltrano
