/*
 * Turns a text into a double-quoted form that can be shown on one line without losing what was in
 * it. Quote walks the bytes through utf8::Decode and gives each code point its short escape, its
 * own UTF-8 form or a numeric escape, with Printable choosing between the last two.
 */
#include "internal/base/quote.h"

#include <fmt/format.h>

#include "internal/base/utf8.h"

namespace veltrano {
namespace {

// Code points that are shown escaped: controls, format characters, separators
// other than the plain space, surrogates, private use and non-characters.
bool Printable(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
  if (cp == 0xA0 || cp == 0xAD || cp == 0x1680 || cp == 0x180E) return false;
  if ((cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F)) return false;
  if ((cp >= 0x205F && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F)) return false;
  if (cp == 0x3000 || cp == 0xFEFF || cp == 0x061C || (cp >= 0xFFF9 && cp <= 0xFFFB)) return false;
  if (cp >= 0xE000 && cp <= 0xF8FF) return false;
  // The mask catches the last two code points of every plane, such as U+FFFE and U+1FFFF.
  if ((cp & 0xFFFE) == 0xFFFE || (cp >= 0xFDD0 && cp <= 0xFDEF)) return false;
  if (cp >= 0xF0000) return false;
  if (cp >= 0xE0000 && cp <= 0xE007F) return false;
  return true;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    std::size_t w;
    char32_t cp = utf8::Decode(s, i, &w);
    // A real U+FFFD in the text is three bytes wide, so a width of 1 marks an invalid byte; the
    // byte itself is shown, 0xFF as \xff.
    if (cp == 0xFFFD && w == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    i += w;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (Printable(cp)) {
      utf8::Append(out, cp);
    } else if (cp < 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if (cp < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
    }
  }
  out += '"';
  return out;
}

}  // namespace veltrano
