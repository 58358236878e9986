/*
 * Classifies and lower-cases code points by binary search in sorted tables of ranges, with ASCII
 * answered first by plain comparisons. Lower runs a whole text through ToLower, decoding and
 * re-encoding one code point at a time.
 */
#include "internal/base/unicode.h"

#include <algorithm>

#include "internal/base/utf8.h"

namespace veltrano::unicode {
namespace {

bool InRanges(const Range* table, std::size_t n, char32_t cp) {
  const Range* end = table + n;
  // First range whose upper end is not below cp.
  const Range* r =
      std::lower_bound(table, end, cp, [](const Range& x, char32_t v) { return x.hi < v; });
  return r != end && r->lo <= cp;
}

}  // namespace

bool IsLetter(char32_t cp) {
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61), so one range test covers both cases.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return InRanges(kLetters, kLettersSize, cp);
}

bool IsDigit(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return InRanges(kDigits, kDigitsSize, cp);
}

char32_t ToLower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const CaseRun* end = kLower + kLowerSize;
  const CaseRun* r =
      std::lower_bound(kLower, end, cp, [](const CaseRun& x, char32_t v) { return x.hi < v; });
  // With lo 0x100 and stride 2, 0x102 is mapped but 0x101, at an odd offset, comes back unchanged.
  if (r == end || r->lo > cp || (cp - r->lo) % static_cast<char32_t>(r->stride) != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + r->delta);
}

std::string Lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t w;
    utf8::Append(out, ToLower(utf8::Decode(text, i, &w)));
    i += w;
  }
  return out;
}

}  // namespace veltrano::unicode
