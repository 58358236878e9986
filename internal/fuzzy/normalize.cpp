// Normalising: texts into their lower-cased, folded tokens, with number
// words and Roman numerals as digits and stop words left out.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "internal/base/numwords.h"
#include "internal/base/unicode.h"
#include "internal/base/utf8.h"
#include "internal/fuzzy/fuzzy.h"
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
// Only those rows are looked at: every token of every name comes here.
const std::string_view* NumberWord(std::string_view s) {
  if (s.size() < 3 || s.size() > 8) return nullptr;
  for (int v = 0; v <= 16; ++v) {
    const numwords::Word& w = numwords::kWords[static_cast<std::size_t>(v)];
    if (w.text == s) return &w.digits;
  }
  const numwords::Word& twenty = numwords::kWords[20];
  return twenty.text == s ? &twenty.digits : nullptr;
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

}  // namespace veltrano::fuzzy
