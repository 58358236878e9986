// The tokenised form of a text that scoring works on. Internal to the package:
// Score and Search prepare both sides themselves.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/fuzzy/fuzzy.h"

namespace veltrano::fuzzy {

// For each ASCII character, the positions where it occurs in a short ASCII
// text: the bit-parallel edit distance compares any text against it in one
// pass.
struct Pattern {
  std::array<std::uint64_t, 128> peq{};
  std::size_t len = 0;
};
inline constexpr std::size_t kMaxPattern = 64;

// One token: a slice of Prepared::spaced.
struct Token {
  std::uint32_t off = 0;
  std::uint32_t len = 0;    // bytes
  std::uint32_t chars = 0;  // code points
  std::uint64_t mask = 0;   // one bit per kind of character it holds (see CharBit)
  int pattern = -1;         // index into Prepared::patterns, or -1
  std::uint32_t hash = 0;   // of the token's text, for looking it up in a SimTable
};

struct Prepared {
  std::string spaced;  // the tokens joined with single spaces
  std::vector<Token> tokens;
  std::string squashed;  // the tokens joined without separator
  std::uint32_t squashedChars = 0;
  std::uint64_t squashedMask = 0;
  int squashedPattern = -1;
  std::vector<Pattern> patterns;

  // Scratch space kept between uses so that a reused object does not allocate.
  std::string raw;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> fields;

  std::string_view text(const Token& t) const { return {spaced.data() + t.off, t.len}; }
};

// A candidate's tokens as scoring reads them, wherever they are kept: in a
// Prepared, or in the pools of an Index.
struct Text {
  std::string_view spaced;
  const Token* tokens = nullptr;
  std::size_t count = 0;
  std::string_view squashed;
  std::uint32_t squashedChars = 0;
  std::uint64_t squashedMask = 0;

  Text() = default;
  Text(const Prepared& p)  // NOLINT(google-explicit-constructor): a view of it
      : spaced(p.spaced),
        tokens(p.tokens.data()),
        count(p.tokens.size()),
        squashed(p.squashed),
        squashedChars(p.squashedChars),
        squashedMask(p.squashedMask) {}

  std::string_view text(const Token& t) const { return spaced.substr(t.off, t.len); }
};

// The prepared name and aliases of an Item, with the texts they came from.
struct PreparedItem {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<Prepared> texts;  // the name, then each alias

  bool BelongsTo(const Item& item) const { return item.Name == name && item.Aliases == aliases; }
};

// The weights of the scoring rules that the index's bounds repeat, so that a
// rule and its bound cannot drift apart.
// Token similarities below kTokenFloor never count anywhere.
inline constexpr double kTokenFloor = 0.72;
// Mixed initials take a candidate token at least this similar as the word.
inline constexpr double kSameWord = 0.9;
// Coverage of m matched tokens: (kCoverQuery m / nq + kCoverCandidate m / nc
// + kCoverBase) times the mean of their similarities.
inline constexpr double kCoverQuery = 0.62;
inline constexpr double kCoverCandidate = 0.26;
inline constexpr double kCoverBase = 0.04;
// The score of mixed initials.
inline constexpr double kMixedInitials = 0.85;
// The edit-ratio rule: this times the ratio of the squashed texts.
inline constexpr double kEditWeight = 0.9;

// Fills p with the tokens of text and their joined forms. With `patterns`
// set, also the bit masks of the ASCII texts up to kMaxPattern bytes, worth
// building for a query that is compared with many candidates.
void Prepare(std::string_view text, bool patterns, Prepared& p);

// The token similarities that count (kTokenFloor or more; 0 stands for
// anything less) of every query token against a candidate token, remembered per
// distinct candidate token text. A catalog repeats its words many times over,
// so a search over it works each pair out once.
class SimTable {
 public:
  explicit SimTable(const Prepared& query);

  // Writes the similarities of every query token against each token of
  // `candidate` into out, query-major: out[i * tokens + j].
  void Fill(const Text& candidate, std::vector<double>& out);

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t off = 0;  // of the text in keys_
    std::uint32_t len = 0;
    std::uint32_t row = 0;  // 0 = empty, else 1 + the row in sims_
  };
  const double* Row(const Text& candidate, const Token& token);
  void Grow();

  const Prepared& query_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
  std::string keys_;
  std::vector<double> sims_;
};

// Score of a prepared query against a prepared candidate. Steps that cannot
// reach `floor` may be skipped: the result equals Score when Score is `floor`
// or more, and is below `floor` otherwise. `sims`, when given, holds the
// token similarities as SimTable::Fill writes them.
double ScorePrepared(const Prepared& query, const Text& candidate, double floor = 0,
                     const double* sims = nullptr);

// The edit-ratio rule of ScorePrepared alone: 0.9 times the ratio of the
// squashed texts.
double EditScore(const Prepared& query, const Text& candidate);

// The mixed-acronym rule: query tokens consumed left to right against the
// candidate's, each by a similar token or as initials, initials at least once.
bool MixedAcronym(const Prepared& query, const Text& candidate, const double* sims = nullptr);

// tokenSim of the query token qt against the candidate token ct when it is
// `floor` or more, else 0.
double TokenSimAtLeast(const Prepared& q, const Token& qt, const Text& c, const Token& ct,
                       double floor);

// CharBit of a character: its bit in Token::mask.
std::uint64_t CharBit(char32_t cp);
// Without a target flag for the instruction the library call is much slower
// than this.
inline std::size_t PopCount(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
  return static_cast<std::size_t>((x * 0x0101010101010101ULL) >> 56);
}

// True when two texts of na and nb characters, holding the kinds of
// characters in ma and mb, cannot have a ratio of `floor` or more. Their
// distance is at least the difference of their lengths and at least the
// number of kinds of characters that one holds and the other lacks. The
// margin only ever lets a hopeless pair through, never stops a good one.
// Inline: a search over a big catalog asks it of every name.
inline bool BelowFloor(std::size_t na, std::uint64_t ma, std::size_t nb, std::uint64_t mb,
                       double floor) {
  const double room = static_cast<double>(na > nb ? na : nb) * (1.0 - floor) + 1e-9;
  if (static_cast<double>(na > nb ? na - nb : nb - na) > room) return true;
  return static_cast<double>(PopCount(ma & ~mb)) > room ||
         static_cast<double>(PopCount(mb & ~ma)) > room;
}

// Levenshtein distance in code points by the two-row programme, and by the
// bit-parallel method against a pattern (b must be ASCII).
std::size_t DistanceRows(std::string_view a, std::string_view b);
std::size_t DistanceBits(const Pattern& a, std::string_view b);
Pattern MakePattern(std::string_view ascii);

// ratio(a, b): 1 minus the edit distance over the longer length, in code
// points; na and nb are the character counts of a and b, pattern the bit
// masks of a when it has them.
double Ratio(std::string_view a, std::size_t na, const Pattern* pattern, std::string_view b,
             std::size_t nb);

}  // namespace veltrano::fuzzy
