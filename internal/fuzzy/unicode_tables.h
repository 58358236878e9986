// Character classes and case mapping used by tokenisation, kept in our own
// tables so that results do not depend on the C library's locale.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltrano::fuzzy::unicode {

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

}  // namespace veltrano::fuzzy::unicode
