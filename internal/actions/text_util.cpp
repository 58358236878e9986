/*
 * Changes letter case without consulting a locale: Lower handles ASCII bytes directly and sends
 * other characters through utf8::Decode, LowerRune and utf8::Append, while UpperFirst looks at the
 * first byte alone.
 */
#include "internal/actions/text_util.h"

#include "internal/base/utf8.h"

namespace veltrano::actions::detail {
namespace {

char32_t LowerRune(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  // Must come before the next range, which would turn 0x130 into 0x131, the dotless i.
  if (c == 0x130) return 'i';
  // Capitals and small letters alternate here. Capitals are even in this range (0x100 becomes
  // 0x101) but odd from 0x139 to 0x148 and from 0x179 to 0x17E.
  if (c >= 0x100 && c <= 0x137) return (c % 2 == 0) ? c + 1 : c;
  if (c >= 0x139 && c <= 0x148) return (c % 2 == 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return (c % 2 == 0) ? c + 1 : c;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c % 2 == 1) ? c + 1 : c;
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 0x25;
  if (c == 0x38C) return 0x3CC;
  if (c >= 0x38E && c <= 0x38F) return c + 0x3F;
  // 0x3A2 is unassigned; adding 0x20 would make it 0x3C2, the final sigma.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c == 0x212A) return 'k';   // Kelvin sign
  if (c == 0x212B) return 0xE5;  // Angstrom sign
  return c;
}

}  // namespace

std::string Lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for ASCII without the
    // cast.
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    std::size_t w = 1;
    const char32_t cp = utf8::Decode(s, i, &w);
    utf8::Append(out, LowerRune(cp));
    i += w;
  }
  return out;
}

std::string UpperFirst(std::string_view s) {
  std::string out(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

}  // namespace veltrano::actions::detail
