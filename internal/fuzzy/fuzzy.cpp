#include "internal/fuzzy/fuzzy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "internal/base/utf8.h"
#include "internal/fuzzy/prepared.h"
#include "internal/fuzzy/unicode_tables.h"

namespace veltrano::fuzzy {
namespace {

constexpr std::array<std::string_view, 3> kStopWords = {"the", "a", "an"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kNumberWords = {{
    {"zero", "0"},     {"one", "1"},       {"two", "2"},       {"three", "3"},
    {"four", "4"},     {"five", "5"},      {"six", "6"},       {"seven", "7"},
    {"eight", "8"},    {"nine", "9"},      {"ten", "10"},      {"eleven", "11"},
    {"twelve", "12"},  {"thirteen", "13"}, {"fourteen", "14"}, {"fifteen", "15"},
    {"sixteen", "16"}, {"twenty", "20"},
}};

// A lone "i" is left alone: it is far more often the word than the numeral.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kRomanNumerals = {{
    {"ii", "2"},
    {"iii", "3"},
    {"iv", "4"},
    {"v", "5"},
    {"vi", "6"},
    {"vii", "7"},
    {"viii", "8"},
    {"ix", "9"},
    {"x", "10"},
    {"xi", "11"},
    {"xii", "12"},
    {"xiii", "13"},
    {"xiv", "14"},
    {"xv", "15"},
    {"xvi", "16"},
}};

template <std::size_t N>
const std::string_view* Lookup(const std::array<std::pair<std::string_view, std::string_view>, N>& t,
                               std::string_view key) {
  for (const auto& [from, to] : t)
    if (from == key) return &to;
  return nullptr;
}

bool IsStopWord(std::string_view s) {
  return std::find(kStopWords.begin(), kStopWords.end(), s) != kStopWords.end();
}

// The folded form of an already lower-cased character: nullptr when the
// character stays as it is, "" when it is removed.
const char* Fold(char32_t cp) {
  switch (cp) {
    case U'é': case U'è': case U'ê': case U'ë':
      return "e";
    case U'á': case U'à': case U'â': case U'ä': case U'ã': case U'å':
      return "a";
    case U'í': case U'ì': case U'î': case U'ï':
      return "i";
    case U'ó': case U'ò': case U'ô': case U'ö': case U'õ':
      return "o";
    case U'ú': case U'ù': case U'û': case U'ü':
      return "u";
    case U'ñ':
      return "n";
    case U'ç':
      return "c";
    case U'ß':
      return "ss";
    case U'™': case U'®': case U'©':
      return "";
    default:
      return nullptr;
  }
}

// Splits text into lower-cased, folded fields of letters and digits.
std::vector<std::string> Fields(std::string_view text) {
  std::vector<std::string> fields;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) fields.push_back(std::move(cur));
    cur.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      cp = b;
      ++i;
    } else {
      std::size_t w;
      cp = utf8::Decode(text, i, &w);  // a bad byte reads as U+FFFD, a separator
      i += w;
    }
    cp = unicode::ToLower(cp);
    if (cp < 0x80) {
      const char c = static_cast<char>(cp);
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
        cur += c;
      } else if (c == '&') {
        flush();
        fields.emplace_back("and");
      } else if (c != '\'') {
        flush();
      }
      continue;
    }
    if (const char* f = Fold(cp)) {
      cur += f;
    } else if (cp == U'\u2019') {
      // dropped, like the ASCII apostrophe: "Assassin’s" matches "assassins"
    } else if (unicode::IsLetter(cp) || unicode::IsDigit(cp)) {
      utf8::Append(cur, cp);
    } else {
      flush();
    }
  }
  flush();
  return fields;
}

// Levenshtein distance over code units of two sequences, two rows.
template <typename A, typename B>
std::size_t Distance(const A& a, std::size_t na, const B& b, std::size_t nb) {
  constexpr std::size_t kInline = 64;
  std::array<std::size_t, 2 * (kInline + 1)> inline_rows;
  std::vector<std::size_t> heap_rows;
  std::size_t* prev;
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
  return prev[nb];
}

bool IsASCII(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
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

// The largest ratio two texts of na and nb characters can have: their
// distance is at least the difference of their lengths.
double RatioBound(std::size_t na, std::size_t nb) {
  const std::size_t m = std::max(na, nb);
  if (m == 0) return 1;
  const std::size_t diff = na > nb ? na - nb : nb - na;
  return 1.0 - static_cast<double>(diff) / static_cast<double>(m);
}

// ratio(a, b); na and nb are the character counts of a and b.
double Ratio(std::string_view a, std::size_t na, std::string_view b, std::size_t nb) {
  if (a == b) return 1;
  if (na == 0 || nb == 0) return 0;
  std::size_t d;
  if (na == a.size() && nb == b.size()) {
    d = Distance(a, na, b, nb);
  } else {
    const std::u32string ca = CodePoints(a), cb = CodePoints(b);
    d = Distance(ca, ca.size(), cb, cb.size());
  }
  return 1.0 - static_cast<double>(d) / static_cast<double>(std::max(na, nb));
}

// tokenSim of query token a against candidate token b, or 0 when it is below
// `floor`: callers only act on similarities of their floor or more.
double TokenSimAtLeast(const Token& a, const Token& b, double floor) {
  if (a.text == b.text) return 1;
  if (a.text.size() >= 3 && b.text.starts_with(a.text)) return 0.9 >= floor ? 0.9 : 0;
  if (a.text.size() < 3 || b.text.size() < 3) return 0;
  if (RatioBound(a.chars, b.chars) < floor) return 0;
  const double r = Ratio(a.text, a.chars, b.text, b.chars);
  return r < floor ? 0 : r;
}

// The left-to-right consumption of query tokens against candidate tokens
// where a query token may stand for the initials of several candidate tokens.
// Outcomes are remembered per (i, j, initials used) so that repetitive names
// cannot make the backtracking explode.
class MixedAcronym {
 public:
  MixedAcronym(const std::vector<Token>& q, const std::vector<Token>& c)
      : q_(q), c_(c), memo_((q.size() + 1) * (c.size() + 1) * 2, kUnknown) {}

  bool Run() { return Search(0, 0, false); }

 private:
  static constexpr std::uint8_t kUnknown = 0, kNo = 1, kYes = 2;

  bool Search(std::size_t i, std::size_t j, bool initials) {
    if (i >= q_.size()) return initials;
    std::uint8_t& memo = memo_[(i * (c_.size() + 1) + j) * 2 + (initials ? 1 : 0)];
    if (memo != kUnknown) return memo == kYes;
    const bool ok = Try(i, j, initials);
    memo = ok ? kYes : kNo;
    return ok;
  }

  bool Try(std::size_t i, std::size_t j, bool initials) {
    const std::string& t = q_[i].text;
    const std::size_t len = t.size();
    for (; j < c_.size(); ++j) {
      if (TokenSimAtLeast(q_[i], c_[j], 0.9) >= 0.9 && Search(i + 1, j + 1, initials)) return true;
      if (len >= 2 && j + len <= c_.size()) {
        bool all = true;
        for (std::size_t k = 0; k < len && all; ++k) all = t[k] == c_[j + k].text[0];
        if (all && Search(i + 1, j + len, true)) return true;
      }
      if (i != 0) return false;  // only the first query token may skip candidate tokens
    }
    return false;
  }

  const std::vector<Token>& q_;
  const std::vector<Token>& c_;
  std::vector<std::uint8_t> memo_;
};

double Coverage(const std::vector<Token>& q, const std::vector<Token>& c) {
  constexpr std::size_t kInline = 32;
  std::array<bool, kInline> inline_taken{};
  std::vector<char> heap_taken;
  auto taken = [&](std::size_t j) -> bool {
    return c.size() <= kInline ? inline_taken[j] : heap_taken[j] != 0;
  };
  if (c.size() > kInline) heap_taken.assign(c.size(), 0);
  std::size_t matched = 0;
  double total = 0;
  for (const Token& qt : q) {
    double best = 0;
    std::size_t at = c.size();
    for (std::size_t j = 0; j < c.size(); ++j) {
      if (taken(j)) continue;
      // Similarities under 0.72 never count, so they need not be computed.
      const double s = TokenSimAtLeast(qt, c[j], 0.72);
      if (s > best) best = s, at = j;
    }
    if (at < c.size() && best >= 0.72) {
      if (c.size() <= kInline)
        inline_taken[at] = true;
      else
        heap_taken[at] = 1;
      ++matched;
      total += best;
    }
  }
  if (matched == 0) return 0;
  const double m = static_cast<double>(matched);
  return (0.62 * m / static_cast<double>(q.size()) + 0.26 * m / static_cast<double>(c.size()) +
          0.04) *
         (total / m);
}

}  // namespace

Prepared Prepare(std::string_view text) {
  Prepared p;
  std::vector<std::string> fields = Fields(text);
  const std::size_t n = fields.size();
  p.tokens.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::string& f = fields[k];
    if (IsStopWord(f)) {
      if (n >= 2 && k == 0) continue;  // "The Witcher" is filed under witcher
    } else if (const auto* digits = Lookup(kNumberWords, f)) {
      f = *digits;
    } else if (const auto* num = Lookup(kRomanNumerals, f)) {
      if (k > 0 || (n == 1 && f.size() > 1)) f = *num;
    }
    Token t;
    t.chars = IsASCII(f) ? f.size() : utf8::Count(f);
    t.text = std::move(f);
    p.tokens.push_back(std::move(t));
  }
  for (std::size_t k = 0; k < p.tokens.size(); ++k) {
    if (k > 0) p.spaced += ' ';
    p.spaced += p.tokens[k].text;
    p.squashed += p.tokens[k].text;
  }
  p.squashedChars = IsASCII(p.squashed) ? p.squashed.size() : utf8::Count(p.squashed);
  return p;
}

double ScorePrepared(const Prepared& q, const Prepared& c) {
  if (q.tokens.empty() || c.tokens.empty()) return 0;
  if (q.spaced == c.spaced) return 1;
  if (q.squashed == c.squashed) return 0.97;

  const double lqs = static_cast<double>(q.spaced.size());
  const double lcs = static_cast<double>(c.spaced.size());
  const double lqc = static_cast<double>(q.squashed.size());
  const double lcc = static_cast<double>(c.squashed.size());
  double best = 0;

  if (c.spaced.starts_with(q.spaced)) best = 0.86 + 0.1 * lqs / lcs;

  if (q.squashed.size() >= 3 && c.squashed.starts_with(q.squashed))
    best = std::max(best, 0.84 + 0.1 * lqc / lcc);

  if (q.tokens.size() == 1 && q.tokens[0].text.size() >= 2 && c.tokens.size() >= 2) {
    const std::string& t = q.tokens[0].text;
    // Compare against the initials without building them.
    const std::size_t common = std::min(t.size(), c.tokens.size());
    bool prefix = true;
    for (std::size_t k = 0; k < common && prefix; ++k) prefix = c.tokens[k].text[0] == t[k];
    if (prefix && t.size() == c.tokens.size())
      best = std::max(best, 0.88);
    else if (prefix && t.size() < c.tokens.size() && t.size() >= 3)
      best = std::max(best, 0.8);
  }

  if (q.tokens.size() >= 2 && best < 0.85 && MixedAcronym(q.tokens, c.tokens).Run())
    best = std::max(best, 0.85);

  best = std::max(best, Coverage(q.tokens, c.tokens));

  // The distance programme is the costly step; skip it when even its best
  // possible outcome could not raise the score.
  if (0.9 * RatioBound(q.squashedChars, c.squashedChars) > best)
    best = std::max(best, 0.9 * Ratio(q.squashed, q.squashedChars, c.squashed, c.squashedChars));

  if (q.squashed.size() >= 4 && c.squashed.find(q.squashed) != std::string::npos)
    best = std::max(best, 0.7 + 0.15 * lqc / lcc);

  return std::min(best, 1.0);
}

double ScoreItemPrepared(const Prepared& q, const Item& item) {
  double s = ScorePrepared(q, Prepare(item.Name));
  for (const auto& alias : item.Aliases) s = std::max(s, ScorePrepared(q, Prepare(alias)));
  if (s <= 0) return 0;
  return std::min(s + item.Boost, 1.05);
}

std::vector<std::string> Tokens(std::string_view text) {
  Prepared p = Prepare(text);
  std::vector<std::string> out;
  out.reserve(p.tokens.size());
  for (auto& t : p.tokens) out.push_back(std::move(t.text));
  return out;
}

std::string Normalize(std::string_view text) { return Prepare(text).spaced; }

double Score(std::string_view query, std::string_view candidate) {
  return ScorePrepared(Prepare(query), Prepare(candidate));
}

double ScoreItem(std::string_view query, const Item& item) {
  return ScoreItemPrepared(Prepare(query), item);
}

std::vector<Result> Search(std::string_view query, const std::vector<Item>& items, int limit,
                           double minimum) {
  std::vector<Result> out;
  if (utf8::TrimSpace(query).empty()) return out;
  const Prepared q = Prepare(query);
  for (const Item& item : items) {
    const double s = ScoreItemPrepared(q, item);
    if (s >= minimum) out.push_back(Result{item, s});
  }
  std::stable_sort(out.begin(), out.end(), [](const Result& a, const Result& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    return a.Item.Name.size() < b.Item.Name.size();
  });
  if (limit > 0 && static_cast<std::size_t>(limit) < out.size()) out.resize(limit);
  return out;
}

std::string Lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t w;
    utf8::Append(out, unicode::ToLower(utf8::Decode(text, i, &w)));
    i += w;
  }
  return out;
}

}  // namespace veltrano::fuzzy
