// Unicode character classes and lower case, kept in our own tables (written
// by gen_unicode_tables.py) so that results do not depend on the C library's
// locale. The name matcher tokenises with them; people's words are folded
// with Lower. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veltrano::unicode {

struct Range {
  char32_t lo;
  char32_t hi;
};

// Every stride-th code point from lo to hi lower-cases to itself plus delta.
struct CaseRun {
  char32_t lo;
  char32_t hi;
  std::int32_t stride;
  std::int32_t delta;
};

extern const Range kLetters[];
extern const std::size_t kLettersSize;
extern const Range kDigits[];
extern const std::size_t kDigitsSize;
extern const CaseRun kLower[];
extern const std::size_t kLowerSize;

// True for the general categories Lu, Ll, Lt, Lm and Lo.
bool IsLetter(char32_t cp);
// True for the general category Nd.
bool IsDigit(char32_t cp);
// The simple (one code point) lower-case mapping.
char32_t ToLower(char32_t cp);

// Unicode lower-casing of a whole text, one code point at a time (simple case
// mapping); invalid UTF-8 bytes become U+FFFD.
std::string Lower(std::string_view text);

}  // namespace veltrano::unicode
