/*
 * Converts text between UTF-8, code points and UTF-16, and tidies names for display. Decode is the
 * one reader of UTF-8: the forward loops call it at an index inside the text and advance by the
 * width it reports, which is at least 1, so they end even on broken input. Append and AppendUTF16
 * are the writers, and both turn surrogates and values above 0x10FFFF into U+FFFD.
 */
#include "internal/base/utf8.h"

namespace veltrano::utf8 {

char32_t Decode(std::string_view s, std::size_t i, std::size_t* width) {
  auto bad = [&] {
    *width = 1;
    return char32_t{0xFFFD};
  };
  // The index is not checked, so i must be below s.size(). The cast keeps bytes from 0x80 up from
  // turning negative where char is signed.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *width = 1;
    return b0;
  }
  int n;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return bad();
  }
  // A sequence cut off by the end of the text is bad at its lead byte; its continuation bytes are
  // then rejected one at a time.
  if (i + n > s.size()) return bad();
  for (int k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return bad();
    cp = (cp << 6) | (b & 0x3F);
  }
  // The min test rejects overlong forms: C0 80 yields 0, below 0x80. E2 82 AC passes, growing from
  // 0x2 to 0x82 to 0x20AC.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad();
  *width = static_cast<std::size_t>(n);
  return cp;
}

void Append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::size_t Count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t w;
    Decode(s, i, &w);
    i += w;
    ++n;
  }
  return n;
}

bool Valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t w;
    char32_t cp = Decode(s, i, &w);
    // A U+FFFD really present in the text is three bytes wide, so width 1 marks a bad byte.
    if (cp == 0xFFFD && w == 1 && static_cast<unsigned char>(s[i]) >= 0x80) return false;
    i += w;
  }
  return true;
}

bool IsSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t w;
    char32_t cp = Decode(s, start, &w);
    if (!IsSpace(cp)) break;
    start += w;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the previous code point.
    std::size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80 && end - p < 4) --p;
    std::size_t w;
    char32_t cp = Decode(s, p, &w);
    // A width that does not reach end means stray bytes at the tail; they are kept and end the
    // trimming.
    if (p + w != end || !IsSpace(cp)) break;
    end = p;
  }
  return s.substr(start, end - start);
}

bool IsControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

bool IsBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

std::string CleanName(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool afterControl = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t w;
    const char32_t cp = Decode(s, i, &w);
    i += w;
    if (IsBidiControl(cp)) continue;
    if (IsControl(cp)) {
      // In "a\n\t b" the newline adds a space, the tab finds it there and the typed space is
      // skipped, giving "a b".
      if (!out.empty() && out.back() != ' ') out += ' ';
      afterControl = true;
      continue;
    }
    if (cp == ' ' && afterControl) continue;
    afterControl = false;
    Append(out, cp);
  }
  return std::string(TrimSpace(out));
}

std::u16string ToUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t width = 1;
    AppendUTF16(out, Decode(s, i, &width));
    i += width;
  }
  return out;
}

void AppendUTF16(std::u16string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp >= 0x10000) {
    // U+1F600 leaves 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200, give
    // 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

std::string FromUTF16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // Only a high surrogate directly followed by a low one is joined, and the extra ++i steps over
    // the second half.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    Append(out, cp);
  }
  return out;
}

}  // namespace veltrano::utf8
