// ASCII case rules, for the texts that are ASCII by definition: host names,
// URL schemes, hexadecimal digests, file endings, environment names, HTTP
// header names. Only A-Z and a-z are folded; every other byte, UTF-8 or not,
// stays as it is. (People's words are folded with fuzzy::Lower, which knows
// Unicode.) Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace veltrano::ascii {

constexpr char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string Lower(std::string_view s);

// Whether a and b are equal when A-Z and a-z are taken as the same.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace veltrano::ascii
