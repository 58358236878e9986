// Small UTF-8 helpers shared across packages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrano::utf8 {

// Decodes one code point at s[i]. On invalid input returns 0xFFFD and a width
// of 1, the way a tolerant decoder steps over a bad byte.
char32_t Decode(std::string_view s, std::size_t i, std::size_t* width);

// Appends the UTF-8 form of cp (invalid code points become U+FFFD).
void Append(std::string& out, char32_t cp);

// Number of code points, counting every invalid byte as one.
std::size_t Count(std::string_view s);

// True when s is well-formed UTF-8.
bool Valid(std::string_view s);

// Removes leading and trailing Unicode white space.
std::string_view TrimSpace(std::string_view s);

// True for Unicode white space (the set Go's unicode.IsSpace accepts).
bool IsSpace(char32_t cp);

}  // namespace veltrano::utf8
