#include "internal/speech/words.h"

#include <array>
#include <cctype>
#include <optional>

#include "internal/base/numwords.h"
#include "internal/base/utf8.h"
#include "internal/fuzzy/fuzzy.h"

namespace veltrano::speech {

namespace {

void Below100(long n, std::vector<std::string>& out) {
  if (n < 20) {
    out.emplace_back(numwords::Of(static_cast<int>(n)));
    return;
  }
  out.emplace_back(numwords::Of(static_cast<int>(n / 10 * 10)));
  if (n % 10 != 0) out.emplace_back(numwords::Of(static_cast<int>(n % 10)));
}

void Below1000(long n, std::vector<std::string>& out) {
  if (n >= 100) {
    out.emplace_back(numwords::Of(static_cast<int>(n / 100)));
    out.emplace_back("hundred");
    n %= 100;
    if (n == 0) return;
  }
  Below100(n, out);
}


bool IsVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y'; }

// One token of letters and digits as words.
void SayToken(std::string_view tok, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < tok.size()) {
    const bool digits = std::isdigit(static_cast<unsigned char>(tok[i])) != 0;
    std::size_t j = i;
    while (j < tok.size() && (std::isdigit(static_cast<unsigned char>(tok[j])) != 0) == digits) ++j;
    std::string_view run = tok.substr(i, j - i);
    if (digits) {
      // Long digit strings are read digit by digit, as people read codes.
      long n = run.size() <= 4 ? std::stol(std::string(run)) : -1;
      auto words = NumberWords(n);
      if (words.empty() || (run.size() > 1 && run[0] == '0')) {
        for (char d : run) out.emplace_back(numwords::Of(d - '0'));
      } else {
        out.insert(out.end(), words.begin(), words.end());
      }
    } else {
      bool vowel = false;
      for (char c : run) vowel = vowel || IsVowel(c);
      if (vowel) {
        out.emplace_back(run);
      } else {
        for (char c : run) out.emplace_back(1, c);
      }
    }
    i = j;
  }
}

std::optional<long> WordValue(std::string_view w) {
  if (const numwords::Word* n = numwords::Find(w)) return n->value;
  if (w == "hundred") return 100;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> SplitWords(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::vector<std::string> NumberWords(long n) {
  std::vector<std::string> out;
  if (n < 0 || n > 9999) return out;
  if (n < 1000) {
    Below1000(n, out);
  } else if (n % 1000 < 100 || (n / 100) % 10 == 0) {
    // 2007 is "two thousand seven", 2077 "two thousand seventy seven".
    Below100(n / 1000, out);
    out.emplace_back("thousand");
    if (n % 1000 != 0) Below1000(n % 1000, out);
  } else {
    // Years are said in pairs: 1998 is "nineteen ninety eight", 1905
    // "nineteen oh five", 1900 "nineteen hundred".
    Below100(n / 100, out);
    long rest = n % 100;
    if (rest < 10) out.emplace_back(rest == 0 ? "hundred" : "oh");
    if (rest != 0) Below100(rest, out);
  }
  return out;
}

std::vector<std::string> SpokenWords(std::string_view written) {
  // Lone signs are said; fuzzy's tokens would drop them.
  std::string text;
  for (const auto& w : SplitWords(written)) {
    if (w == "+") {
      text += " plus ";
    } else if (w == "-" || w == "\u2212") {
      text += " minus ";
    } else {
      text += ' ';
      text += w;
    }
  }
  std::vector<std::string> out;
  // Tokens folds accents and case and splits at symbols; it also turns
  // number words and Roman numerals into digits, which are said as words
  // again below. A leading "the" that it drops is optional in the grammar.
  for (const std::string& tok : fuzzy::Tokens(text)) {
    std::string ascii;
    for (char c : tok)
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ascii += c;
    if (!ascii.empty()) SayToken(ascii, out);
  }
  return out;
}

std::string DigitsForNumbers(std::string_view sentence) {
  std::string out;
  auto put = [&](std::string_view w) {
    if (!out.empty()) out += ' ';
    out += w;
  };
  const auto words = SplitWords(sentence);
  std::size_t i = 0;
  while (i < words.size()) {
    auto v = WordValue(words[i]);
    if (!v) {
      put(words[i++]);
      continue;
    }
    // One number: [units] [hundred] [tens] [units], as NumberWords says it.
    long total = 0;
    long part = *v;
    bool tensSeen = *v >= 20 && *v < 100;
    bool unitsSeen = *v < 20;
    if (*v == 100) part = 100;
    ++i;
    while (i < words.size()) {
      auto n = WordValue(words[i]);
      if (!n) break;
      if (*n == 100 && part > 0 && part < 10 && total == 0) {
        total = part * 100;
        part = 0;
        tensSeen = unitsSeen = false;
      } else if (*n >= 20 && *n < 100 && !tensSeen && !unitsSeen) {
        part = *n;
        tensSeen = true;
      } else if (*n > 0 && *n < 10 && tensSeen && !unitsSeen && part % 10 == 0) {
        part += *n;
        unitsSeen = true;
      } else if (*n < 20 && *n > 0 && !tensSeen && !unitsSeen && total > 0) {
        part = *n;
        unitsSeen = true;
      } else {
        break;
      }
      ++i;
    }
    put(std::to_string(total + part));
  }
  return out;
}

}  // namespace veltrano::speech
