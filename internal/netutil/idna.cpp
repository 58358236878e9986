/*
 * Turns a host name into the ASCII form that DNS carries, one label at a time. HostToASCII checks
 * the whole name as UTF-8, cuts it at the dots, puts the code points past Refused and hands a
 * label to Punycode only when it holds something beyond ASCII. Punycode copies the label's ASCII
 * characters first, then writes each remaining code point as a variable-length base-36 number that
 * holds both its value and its position, with Adapt resetting the digit thresholds after each one.
 * Failures come back as Result errors.
 */
#include "internal/netutil/idna.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "internal/base/ascii.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace veltrano::netutil {
namespace {

// The parameters of RFC 3492, section 5.
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 0x80;

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 253;

// Takes d from 0 to 35: 0-25 give 'a'-'z' and 26-35 give '0'-'9', so 29 gives '3'.
char Digit(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// points is at least 1, since the caller passes h + 1, so the division is defined. For the first
// delta of "bücher", 745 / 700 = 1, plus 1 / 6 = 0, and the new bias is 36 * 1 / 39 = 0.
std::uint32_t Adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

Result<std::vector<char32_t>> CodePoints(std::string_view s) {
  if (!utf8::Valid(s)) return Error("not valid UTF-8");
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t w;
    out.push_back(utf8::Decode(s, i, &w));
    i += w;
  }
  return out;
}

// Why a code point cannot be part of a host name, or nullptr.
const char* Refused(char32_t cp) {
  if (cp < 0x80) {
    const bool ok = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
                    (cp >= '0' && cp <= '9') || cp == '-' || cp == '_';
    if (ok) return nullptr;
    if (cp < 0x20 || cp == 0x7F) return "a control character";
    if (cp == ' ') return "white space";
    return "punctuation";
  }
  if (cp <= 0x9F) return "a control character";
  if (utf8::IsSpace(cp)) return "white space";
  if (cp == 0xFFFD) return "an unreadable character";
  return nullptr;
}

}  // namespace

Result<std::string> Punycode(std::string_view label) {
  VT_ASSIGN_OR_RETURN(std::vector<char32_t> input, CodePoints(label));
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  std::string out;
  for (char32_t c : input)
    if (c < 0x80) out += static_cast<char>(c);
  const auto basic = static_cast<std::uint32_t>(out.size());
  // A label without ASCII characters gets no separator and starts directly with digits.
  if (basic > 0) out += '-';

  std::uint32_t n = kInitialN, bias = kInitialBias, h = basic;
  std::uint64_t delta = 0;
  while (h < input.size()) {
    std::uint32_t m = std::numeric_limits<std::uint32_t>::max();
    for (char32_t c : input)
      if (c >= n && c < m) m = c;
    // Each code point value passed over costs h + 1, one for each place where it could have been
    // inserted. The sum is kept in 64 bits so that crossing the 32-bit limit is seen instead of
    // wrapping.
    delta += static_cast<std::uint64_t>(m - n) * (h + 1);
    if (delta > kMax) return Error("label too long to encode");
    n = m;
    for (char32_t c : input) {
      if (c < n && ++delta > kMax) return Error("label too long to encode");
      if (c != n) continue;
      auto q = static_cast<std::uint32_t>(delta);
      // Digits go out lowest first, and one below its threshold t ends the number. For "bücher"
      // delta is 124 * 6 + 1 = 745 and bias is 72: k = 36 gives 1 + 744 % 35 = 10, 'k'; k = 72
      // gives 1 + 20 = 21, 'v'; at k = 108 q is 0, below 26, so 'a' ends it.
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
        if (q < t) break;
        out += Digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += Digit(q);
      bias = Adapt(static_cast<std::uint32_t>(delta), h + 1, h == basic);
      delta = 0;
      ++h;
    }
    ++delta;
    ++n;
  }
  return out;
}

Result<std::string> HostToASCII(std::string_view name) {
  auto fail = [name](std::string_view why) {
    return Errorf("host name {} cannot be written as a DNS name: {}", Quote(name), why);
  };
  if (!utf8::Valid(name)) return fail("it is not valid UTF-8");
  if (name.empty()) return fail("it is empty");
  std::string out;
  std::size_t start = 0;
  for (;;) {
    // After the last dot find answers npos, which min turns into the end of the name; that also
    // ends the loop below. A name with a final dot leaves an empty last label and fails.
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    if (label.empty()) return fail("it has an empty label");
    bool ascii = true;
    for (std::size_t i = 0; i < label.size();) {
      std::size_t w;
      const char32_t cp = utf8::Decode(label, i, &w);
      if (const char* why = Refused(cp)) return fail(fmt::format("it holds {}", why));
      ascii = ascii && cp < 0x80;
      i += w;
    }
    std::string written = ascii::Lower(label);
    if (!ascii) {
      auto code = Punycode(written);
      if (!code.ok()) return fail(code.error().message());
      written = "xn--" + *code;
    }
    // Measured on the written form, so the "xn--" prefix and the digits count toward the limit.
    if (written.size() > kMaxLabel) return fail("a label is longer than 63 characters");
    out += written;
    if (dot == name.size()) break;
    out += '.';
    start = dot + 1;
  }
  if (out.size() > kMaxName) return fail("it is longer than 253 characters");
  return out;
}

}  // namespace veltrano::netutil
