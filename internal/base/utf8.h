// Small UTF-8 helpers shared across packages, and the one conversion to and
// from UTF-16, the form Windows's interfaces take text in.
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

// True for C0 and C1 controls, DEL, and the line and paragraph separators:
// characters that break a name shown on one line or written to the log.
bool IsControl(char32_t cp);

// True for the characters that reorder the text around them (Unicode's
// Bidi_Control set: U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069).
// A name holding them shows in another order than it is stored:
// "Right<U+202E>exe.txt" reads as "Righttxt.exe".
bool IsBidiControl(char32_t cp);

// The text with every control character replaced by a space (a run of them
// and the spaces around it by one), every bidi control removed, invalid bytes
// replaced by U+FFFD, and white space trimmed at both ends: a name from
// foreign files as it may be shown.
std::string CleanName(std::string_view s);

// UTF-16 forms. Invalid UTF-8 bytes and unpaired surrogates become U+FFFD.
std::u16string ToUTF16(std::string_view s);
void AppendUTF16(std::u16string& out, char32_t cp);
std::string FromUTF16(std::u16string_view s);

#ifdef _WIN32
// The same over wchar_t, which is UTF-16 on Windows.
inline std::wstring Widen(std::string_view s) {
  const std::u16string u = ToUTF16(s);
  return std::wstring(u.begin(), u.end());
}
inline std::string Narrow(std::wstring_view s) {
  return FromUTF16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}
#endif

}  // namespace veltrano::utf8
