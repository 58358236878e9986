#include "internal/fuzzy/fuzzy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "internal/base/numwords.h"
#include "internal/base/unicode.h"
#include "internal/base/utf8.h"
#include "internal/fuzzy/prepared.h"

namespace veltrano::fuzzy {
namespace {

constexpr std::array<std::string_view, 3> kStopWords = {"the", "a", "an"};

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
const std::string_view* Lookup(
    const std::array<std::pair<std::string_view, std::string_view>, N>& t, std::string_view key) {
  for (const auto& [from, to] : t)
    if (from == key) return &to;
  return nullptr;
}

bool IsStopWord(std::string_view s) {
  return s.size() <= 3 && std::find(kStopWords.begin(), kStopWords.end(), s) != kStopWords.end();
}

// The digits of a number word: zero to sixteen and twenty, no other number.
const std::string_view* NumberWord(std::string_view s) {
  if (s.size() < 3 || s.size() > 8) return nullptr;
  const numwords::Word* w = numwords::Find(s);
  if (w == nullptr || (w->value > 16 && w->value != 20)) return nullptr;
  return &w->digits;
}

const std::string_view* RomanNumeral(std::string_view s) {
  if (s.size() > 4 || s.find_first_not_of("ivx") != std::string_view::npos) return nullptr;
  return Lookup(kRomanNumerals, s);
}

// The folded form of an already lower-cased character: nullptr when the
// character stays as it is, "" when it is removed.
const char* Fold(char32_t cp) {
  switch (cp) {
    case U'é':
    case U'è':
    case U'ê':
    case U'ë':
      return "e";
    case U'á':
    case U'à':
    case U'â':
    case U'ä':
    case U'ã':
    case U'å':
      return "a";
    case U'í':
    case U'ì':
    case U'î':
    case U'ï':
      return "i";
    case U'ó':
    case U'ò':
    case U'ô':
    case U'ö':
    case U'õ':
      return "o";
    case U'ú':
    case U'ù':
    case U'û':
    case U'ü':
      return "u";
    case U'ñ':
      return "n";
    case U'ç':
      return "c";
    case U'ß':
      return "ss";
    case U'™':
    case U'®':
    case U'©':
      return "";
    default:
      return nullptr;
  }
}

// Appends the lower-cased, folded fields of letters and digits of text to
// p.raw, recording each field's offset and length in p.fields.
void Fields(std::string_view text, Prepared& p) {
  std::string& raw = p.raw;
  std::size_t start = raw.size();
  auto flush = [&] {
    if (raw.size() > start)
      p.fields.emplace_back(static_cast<std::uint32_t>(start),
                            static_cast<std::uint32_t>(raw.size() - start));
    start = raw.size();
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
        raw += c;
      } else if (c == '&') {
        flush();
        raw += "and";
        flush();
      } else if (c != '\'') {
        flush();
      }
      continue;
    }
    if (const char* f = Fold(cp)) {
      raw += f;
    } else if (cp == U'\u2019') {
      // dropped, like the ASCII apostrophe: "Assassin’s" matches "assassins"
    } else if (unicode::IsLetter(cp) || unicode::IsDigit(cp)) {
      utf8::Append(raw, cp);
    } else {
      flush();
    }
  }
  flush();
}

}  // namespace


// The bit of a character in a Token mask. Characters that share a bit only
// weaken the distance bound that the masks give, never falsify it.
std::uint64_t CharBit(char32_t cp) {
  if (cp >= 'a' && cp <= 'z') return std::uint64_t{1} << (cp - 'a');
  if (cp >= '0' && cp <= '9') return std::uint64_t{1} << (26 + cp - '0');
  return std::uint64_t{1} << (36 + cp % 28);
}

namespace {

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

namespace {

// ratio(a, b); na and nb are the character counts of a and b, pattern the bit
// masks of a when it has them.
double Ratio(std::string_view a, std::size_t na, const Pattern* pattern, std::string_view b,
             std::size_t nb) {
  if (a == b) return 1;
  if (na == 0 || nb == 0) return 0;
  std::size_t d;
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

// tokenSim of the query token qt against the candidate token ct, or 0 when it
// is below `floor`: callers only act on similarities of their floor or more.
}  // namespace

double TokenSimAtLeast(const Prepared& q, const Token& qt, const Text& c, const Token& ct,
                       double floor) {
  const std::string_view a = q.text(qt), b = c.text(ct);
  if (a[0] != b[0]) {
    // Neither equal nor a prefix: only the ratio is left.
    if (a.size() < 3 || b.size() < 3) return 0;
  } else {
    if (a == b) return 1;
    if (a.size() >= 3 && b.starts_with(a)) return 0.9 >= floor ? 0.9 : 0;
    if (a.size() < 3 || b.size() < 3) return 0;
  }
  if (BelowFloor(qt.chars, qt.mask, ct.chars, ct.mask, floor)) return 0;
  const Pattern* pattern = qt.pattern >= 0 ? &q.patterns[qt.pattern] : nullptr;
  const double r = Ratio(a, qt.chars, pattern, b, ct.chars);
  return r < floor ? 0 : r;
}

// mixedAcronym(q, c): whether the query tokens can be consumed left to right
// against the candidate tokens, each query token either by one similar
// candidate token or as the initials of as many candidate tokens as it has
// bytes, with at least one consumed as initials; only the first query token
// may skip candidate tokens. Worked out layer by layer over the states
// (query position, candidate position, initials used) rather than by
// backtracking, so that repetitive or very long texts cost neither time nor
// stack.
bool MixedAcronym(const Prepared& q, const Text& c, const double* sims) {
  const std::size_t nq = q.tokens.size(), nc = c.count;
  const std::size_t width = 2 * (nc + 1);  // [j * 2 + initials used]
  constexpr std::size_t kInline = 2 * 64;
  std::array<std::uint8_t, 2 * kInline> inline_rows;
  std::vector<std::uint8_t> heap_rows;
  std::uint8_t* cur;
  if (width <= kInline) {
    cur = inline_rows.data();
  } else {
    heap_rows.resize(2 * width);
    cur = heap_rows.data();
  }
  std::uint8_t* next = cur + width;
  std::fill_n(cur, width, 0);
  cur[0] = 1;  // (0, 0, no initials)
  for (std::size_t i = 0; i < nq; ++i) {
    std::fill_n(next, width, 0);
    bool any = false;
    const Token& qt = q.tokens[i];
    const std::string_view t = q.text(qt);
    const std::size_t len = t.size();
    for (std::size_t j = 0; j < nc; ++j) {
      const std::uint8_t plain = cur[2 * j], initials = cur[2 * j + 1];
      if (!plain && !initials) continue;
      // The first query token may start at any later candidate token.
      const std::size_t last = i == 0 ? nc : j + 1;
      for (std::size_t k = j; k < last; ++k) {
        const double sim =
            sims != nullptr ? sims[i * nc + k] : TokenSimAtLeast(q, qt, c, c.tokens[k], 0.9);
        if (sim >= 0.9) {
          next[2 * (k + 1)] |= plain;
          next[2 * (k + 1) + 1] |= initials;
          any = true;
        }
        if (len >= 2 && k + len <= nc) {
          bool all = true;
          for (std::size_t m = 0; m < len && all; ++m) all = t[m] == c.spaced[c.tokens[k + m].off];
          if (all) {
            next[2 * (k + len) + 1] = 1;
            any = true;
          }
        }
      }
    }
    if (!any) return false;
    std::swap(cur, next);
  }
  for (std::size_t j = 0; j <= nc; ++j)
    if (cur[2 * j + 1]) return true;
  return false;
}

namespace {

double Coverage(const Prepared& q, const Text& c, const double* sims) {
  const std::size_t nc = c.count;
  constexpr std::size_t kInline = 64;
  std::array<bool, kInline> inline_taken{};
  std::vector<char> heap_taken;
  if (nc > kInline) heap_taken.assign(nc, 0);
  auto taken = [&](std::size_t j) -> bool {
    return nc <= kInline ? inline_taken[j] : heap_taken[j] != 0;
  };
  std::size_t matched = 0;
  double total = 0;
  for (std::size_t i = 0; i < q.tokens.size(); ++i) {
    const Token& qt = q.tokens[i];
    double best = 0;
    std::size_t at = nc;
    for (std::size_t j = 0; j < nc; ++j) {
      if (taken(j)) continue;
      // Similarities under 0.72 never count, so they need not be computed.
      const double s =
          sims != nullptr ? sims[i * nc + j] : TokenSimAtLeast(q, qt, c, c.tokens[j], 0.72);
      if (s > best) best = s, at = j;
    }
    if (at < nc && best >= 0.72) {
      if (nc <= kInline)
        inline_taken[at] = true;
      else
        heap_taken[at] = 1;
      ++matched;
      total += best;
    }
  }
  if (matched == 0) return 0;
  const double m = static_cast<double>(matched);
  return (0.62 * m / static_cast<double>(q.tokens.size()) + 0.26 * m / static_cast<double>(nc) +
          0.04) *
         (total / m);
}

// What a search keeps from one item to the next.
struct SearchScratch {
  Prepared text;  // the candidate texts' tokens when the item brings none
  SimTable* table = nullptr;
  std::vector<double> sims;
};

double ScoreText(const Prepared& q, const Text& c, double floor, SearchScratch& scratch) {
  if (scratch.table == nullptr) return ScorePrepared(q, c, floor);
  scratch.table->Fill(c, scratch.sims);
  return ScorePrepared(q, c, floor, scratch.sims.data());
}

// ScoreItem with the query already prepared; see ScorePrepared for `floor`.
double ScoreItemPrepared(const Prepared& q, const Item& item, double floor,
                         SearchScratch& scratch) {
  double s = 0;
  if (item.Prepared != nullptr && item.Prepared->BelongsTo(item)) {
    for (const Prepared& c : item.Prepared->texts) s = std::max(s, ScoreText(q, c, floor, scratch));
  } else {
    Prepare(item.Name, false, scratch.text);
    s = ScoreText(q, scratch.text, floor, scratch);
    for (const auto& alias : item.Aliases) {
      Prepare(alias, false, scratch.text);
      s = std::max(s, ScoreText(q, scratch.text, floor, scratch));
    }
  }
  if (s <= 0) return 0;
  return std::min(s + item.Boost, 1.05);
}

}  // namespace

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
  if (a.len == 0) return b.size();
  const std::uint64_t top = std::uint64_t{1} << (a.len - 1);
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

void Prepare(std::string_view text, bool patterns, Prepared& p) {
  p.raw.clear();
  p.fields.clear();
  p.spaced.clear();
  p.tokens.clear();
  p.squashed.clear();
  p.squashedChars = 0;
  p.squashedMask = 0;
  p.squashedPattern = -1;
  p.patterns.clear();
  Fields(text, p);
  const std::size_t n = p.fields.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::string_view f(p.raw.data() + p.fields[k].first, p.fields[k].second);
    if (IsStopWord(f)) {
      if (n >= 2 && k == 0) continue;  // "The Witcher" is filed under witcher
    } else if (const auto* digits = NumberWord(f)) {
      f = *digits;
    } else if (const auto* num = RomanNumeral(f)) {
      if (k > 0 || (n == 1 && f.size() > 1)) f = *num;
    }
    if (!p.tokens.empty()) p.spaced += ' ';
    Token t;
    t.off = static_cast<std::uint32_t>(p.spaced.size());
    t.len = static_cast<std::uint32_t>(f.size());
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (char ch : f) hash = (hash ^ static_cast<unsigned char>(ch)) * 16777619u;
    t.hash = hash;
    for (std::size_t i = 0; i < f.size();) {
      std::size_t w = 1;
      const auto b = static_cast<unsigned char>(f[i]);
      const char32_t cp = b < 0x80 ? b : utf8::Decode(f, i, &w);
      t.mask |= CharBit(cp);
      ++t.chars;
      i += w;
    }
    p.spaced += f;
    p.squashed += f;
    p.squashedChars += t.chars;
    p.squashedMask |= t.mask;
    p.tokens.push_back(t);
  }
  if (patterns) {
    auto add = [&p](std::string_view s, std::size_t chars) {
      if (chars != s.size() || s.empty() || s.size() > kMaxPattern) return -1;
      p.patterns.push_back(MakePattern(s));
      return static_cast<int>(p.patterns.size() - 1);
    };
    for (Token& t : p.tokens) t.pattern = add(p.text(t), t.chars);
    p.squashedPattern = add(p.squashed, p.squashedChars);
  }
}

SimTable::SimTable(const Prepared& query) : query_(query), slots_(1024) {}

void SimTable::Fill(const Text& c, std::vector<double>& out) {
  const std::size_t nq = query_.tokens.size(), nc = c.count;
  out.resize(nq * nc);
  for (std::size_t j = 0; j < nc; ++j) {
    const double* row = Row(c, c.tokens[j]);
    for (std::size_t i = 0; i < nq; ++i) out[i * nc + j] = row[i];
  }
}

const double* SimTable::Row(const Text& c, const Token& ct) {
  const std::string_view text = c.text(ct);
  const std::size_t nq = query_.tokens.size();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = ct.hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.row == 0) break;
    if (slot.hash == ct.hash && std::string_view(keys_.data() + slot.off, slot.len) == text)
      return sims_.data() + (slot.row - 1) * nq;
  }
  if (2 * (used_ + 1) > slots_.size()) Grow();
  const std::size_t row = sims_.size() / std::max<std::size_t>(nq, 1);
  for (const Token& qt : query_.tokens) sims_.push_back(TokenSimAtLeast(query_, qt, c, ct, 0.72));
  Slot fresh{ct.hash, static_cast<std::uint32_t>(keys_.size()),
             static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(row + 1)};
  keys_ += text;
  const std::size_t grown_mask = slots_.size() - 1;
  std::size_t at = ct.hash & grown_mask;
  while (slots_[at].row != 0) at = (at + 1) & grown_mask;
  slots_[at] = fresh;
  ++used_;
  return sims_.data() + row * nq;
}

void SimTable::Grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.row == 0) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].row != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

double ScorePrepared(const Prepared& q, const Text& c, double floor, const double* sims) {
  if (q.tokens.empty() || c.count == 0) return 0;
  if (q.spaced == c.spaced) return 1;
  if (q.squashed == c.squashed) return 0.97;

  const double lqs = static_cast<double>(q.spaced.size());
  const double lcs = static_cast<double>(c.spaced.size());
  const double lqc = static_cast<double>(q.squashed.size());
  const double lcc = static_cast<double>(c.squashed.size());
  double best = 0;

  if (std::string_view(c.spaced).starts_with(q.spaced)) best = 0.86 + 0.1 * lqs / lcs;

  if (q.squashed.size() >= 3 && std::string_view(c.squashed).starts_with(q.squashed))
    best = std::max(best, 0.84 + 0.1 * lqc / lcc);

  if (q.tokens.size() == 1 && q.tokens[0].len >= 2 && c.count >= 2) {
    const std::string_view t = q.text(q.tokens[0]);
    // Compare against the initials without building them.
    const std::size_t common = std::min(t.size(), c.count);
    bool prefix = true;
    for (std::size_t k = 0; k < common && prefix; ++k) prefix = c.spaced[c.tokens[k].off] == t[k];
    if (prefix && t.size() == c.count)
      best = std::max(best, 0.88);
    else if (prefix && t.size() < c.count && t.size() >= 3)
      best = std::max(best, 0.8);
  }

  if (q.tokens.size() >= 2 && best < 0.85 && 0.85 >= floor && MixedAcronym(q, c, sims))
    best = std::max(best, 0.85);

  best = std::max(best, Coverage(q, c, sims));

  // The distance programme is the costly step; skip it when even its best
  // possible outcome could neither raise the score nor reach the floor.
  if (!BelowFloor(q.squashedChars, q.squashedMask, c.squashedChars, c.squashedMask,
                  std::max(best, floor) / 0.9))
    best = std::max(best, EditScore(q, c));

  if (q.squashed.size() >= 4 && c.squashed.find(q.squashed) != std::string_view::npos)
    best = std::max(best, 0.7 + 0.15 * lqc / lcc);

  return std::min(best, 1.0);
}

double EditScore(const Prepared& q, const Text& c) {
  const Pattern* pattern = q.squashedPattern >= 0 ? &q.patterns[q.squashedPattern] : nullptr;
  return 0.9 * Ratio(q.squashed, q.squashedChars, pattern, c.squashed, c.squashedChars);
}

bool Item::operator==(const Item& o) const {
  return ID == o.ID && Name == o.Name && Aliases == o.Aliases && Kind == o.Kind &&
         Boost == o.Boost && Platform == o.Platform;
}

void PrepareItem(Item& item) {
  auto p = std::make_shared<PreparedItem>();
  p->name = item.Name;
  p->aliases = item.Aliases;
  p->texts.resize(1 + item.Aliases.size());
  for (std::size_t k = 0; k < p->texts.size(); ++k) {
    Prepared& t = p->texts[k];
    Prepare(k == 0 ? item.Name : item.Aliases[k - 1], false, t);
    std::string().swap(t.raw);
    decltype(t.fields)().swap(t.fields);
  }
  item.Prepared = std::move(p);
}

std::vector<std::string> Tokens(std::string_view text) {
  Prepared p;
  Prepare(text, false, p);
  std::vector<std::string> out;
  out.reserve(p.tokens.size());
  for (const Token& t : p.tokens) out.emplace_back(p.text(t));
  return out;
}

std::string Normalize(std::string_view text) {
  Prepared p;
  Prepare(text, false, p);
  return std::move(p.spaced);
}

double Score(std::string_view query, std::string_view candidate) {
  Prepared q, c;
  Prepare(query, false, q);
  Prepare(candidate, false, c);
  return ScorePrepared(q, c);
}

double ScoreItem(std::string_view query, const Item& item) {
  Prepared q;
  SearchScratch scratch;
  Prepare(query, false, q);
  return ScoreItemPrepared(q, item, 0, scratch);
}

std::vector<Result> Search(std::string_view query, const std::vector<Item>& items, int limit,
                           double minimum) {
  std::vector<Result> out;
  if (utf8::TrimSpace(query).empty()) return out;
  Prepared q;
  Prepare(query, true, q);
  SimTable table(q);
  SearchScratch scratch;
  // Tokens under three bytes only ever match equal ones, which is quicker to
  // see than to look up.
  if (std::any_of(q.tokens.begin(), q.tokens.end(), [](const Token& t) { return t.len >= 3; }))
    scratch.table = &table;
  for (const Item& item : items) {
    // An item whose name and aliases score under this floor cannot reach the
    // minimum even with its boost; the margin keeps rounding on the safe side.
    const double floor = minimum > 0 ? minimum - item.Boost - 1e-9 : 0;
    const double s = ScoreItemPrepared(q, item, floor, scratch);
    if (s >= minimum) out.push_back(Result{item, s});
  }
  std::stable_sort(out.begin(), out.end(), [](const Result& a, const Result& b) {
    if (a.Score != b.Score) return a.Score > b.Score;
    return a.Item.Name.size() < b.Item.Name.size();
  });
  if (limit > 0 && static_cast<std::size_t>(limit) < out.size()) out.resize(limit);
  return out;
}

std::string Lower(std::string_view text) { return unicode::Lower(text); }

}  // namespace veltrano::fuzzy
