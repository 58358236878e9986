/*
 * Walks the text once from the front, decoding one code point at a time and making each an Enter,
 * Tab or character step.
 */
#include "internal/platform/input/typing.h"

#include "internal/base/utf8.h"

namespace veltrano::platform {

std::vector<textStep> textSteps(std::string_view text) {
  std::vector<textStep> out;
  std::size_t i = 0;
  while (i < text.size()) {
    // Matched before decoding, so "a\r\nb" gives a, one Enter and b.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out.push_back({textStep::kEnter, U'\n'});
      i += 2;
      continue;
    }
    std::size_t width = 1;
    const char32_t cp = utf8::Decode(text, i, &width);
    i += width;
    if (cp == U'\n') {
      out.push_back({textStep::kEnter, cp});
    } else if (cp == U'\t') {
      out.push_back({textStep::kTab, cp});
    } else {
      out.push_back({textStep::kChar, cp});
    }
  }
  return out;
}

}  // namespace veltrano::platform
