// Edit distance: the two-row programme, the bit-parallel one against a
// pattern, and the ratio of two texts that scoring builds on.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/utf8.h"
#include "internal/fuzzy/prepared.h"

namespace veltrano::fuzzy {

namespace {

// Levenshtein distance over code units of two sequences, two rows.
template <typename A, typename B>
std::size_t Distance(const A& a, std::size_t na, const B& b, std::size_t nb) {
  constexpr std::size_t kInline = 64;
  std::array<std::size_t, 2 * (kInline + 1)> inline_rows;
  std::vector<std::size_t> heap_rows;
  std::size_t* prev;
  // Rows for up to 64 units of b stay on the stack; both live in one buffer, the second starting
  // nb + 1 entries in.
  if (nb <= kInline) {
    prev = inline_rows.data();
  } else {
    heap_rows.resize(2 * (nb + 1));
    prev = heap_rows.data();
  }
  std::size_t* cur = prev + nb + 1;
  for (std::size_t j = 0; j <= nb; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= na; ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= nb; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The swap leaves the finished row in prev. With na == 0 no swap happens and the first row gives
  // nb, all insertions.
  return prev[nb];
}

std::u32string CodePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t w;
    out += utf8::Decode(s, i, &w);
    i += w;
  }
  return out;
}

}  // namespace

// na and nb are the character counts of a and b, and a non-null pattern must be built from a. For
// "kitten" and "sitting" the distance is 3, so the result is 1 - 3/7, about 0.57.
double Ratio(std::string_view a, std::size_t na, const Pattern* pattern, std::string_view b,
             std::size_t nb) {
  if (a == b) return 1;
  if (na == 0 || nb == 0) return 0;
  std::size_t d;
  // A count equal to the byte size means one byte per character, which DistanceBits needs because
  // it takes one step per byte of b.
  if (pattern != nullptr && nb == b.size()) {
    d = DistanceBits(*pattern, b);
  } else if (na == a.size() && nb == b.size()) {
    d = Distance(a, na, b, nb);
  } else {
    const std::u32string ca = CodePoints(a), cb = CodePoints(b);
    d = Distance(ca, ca.size(), cb, cb.size());
  }
  return 1.0 - static_cast<double>(d) / static_cast<double>(std::max(na, nb));
}

// Bit i of peq[ch] is set where byte i is ch: "aba" gives 101 for 'a' and 010 for 'b'. The text
// must fit in 64 bytes, or the shift is undefined.
Pattern MakePattern(std::string_view ascii) {
  Pattern p;
  p.len = ascii.size();
  for (std::size_t i = 0; i < ascii.size(); ++i)
    p.peq[static_cast<unsigned char>(ascii[i]) & 0x7F] |= std::uint64_t{1} << i;
  return p;
}

// Myers' bit-vector algorithm in Hyyrö's form for the distance of two whole
// texts: one machine word holds a column of the programme.
std::size_t DistanceBits(const Pattern& a, std::string_view b) {
  // An empty pattern has no last row, and len - 1 would wrap in the shift below.
  if (a.len == 0) return b.size();
  const std::uint64_t top = std::uint64_t{1} << (a.len - 1);
  // pv and mv mark rows where the column steps up or down by one; the first column, 0, 1, 2 and so
  // on, only steps up.
  std::uint64_t pv = ~std::uint64_t{0}, mv = 0;
  std::size_t score = a.len;
  for (char ch : b) {
    const std::uint64_t eq = a.peq[static_cast<unsigned char>(ch) & 0x7F];
    const std::uint64_t xv = eq | mv;
    const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
    std::uint64_t ph = mv | ~(xh | pv);
    std::uint64_t mh = pv & xh;
    if (ph & top)
      ++score;
    else if (mh & top)
      --score;
    // The 1 shifted in makes the top row grow with each byte of b, so skipping the start of b
    // costs edits.
    ph = (ph << 1) | 1;
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
  }
  return score;
}

std::size_t DistanceRows(std::string_view a, std::string_view b) {
  const std::u32string ca = CodePoints(a), cb = CodePoints(b);
  return Distance(ca, ca.size(), cb, cb.size());
}

}  // namespace veltrano::fuzzy
