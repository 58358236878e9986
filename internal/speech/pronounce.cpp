#include "internal/speech/pronounce.h"

#include <algorithm>
#include <fstream>
#include <utility>

#include "internal/base/fileio.h"

namespace veltrano::speech {

namespace {

// espeak-ng's IPA symbols and the CMU phones they stand for; longer symbols
// first so that diphthongs and affricates win over their parts.
struct ipaPhone {
  std::string_view ipa;
  std::string_view phones;
};
constexpr ipaPhone kIPA[] = {
    {"aɪə", "AY ER"}, {"aʊə", "AW ER"}, {"eɪ", "EY"}, {"aɪ", "AY"}, {"aʊ", "AW"}, {"ɔɪ", "OY"},
    {"oʊ", "OW"},     {"əʊ", "OW"},     {"tʃ", "CH"}, {"dʒ", "JH"}, {"ɜː", "ER"}, {"ɪə", "IH R"},
    {"eə", "EH R"},   {"ʊə", "UH R"},   {"ɑː", "AA"}, {"ɔː", "AO"}, {"iː", "IY"}, {"uː", "UW"},
    {"ɚ", "ER"},      {"ɝ", "ER"},      {"ɜ", "ER"},  {"ə", "AH"},  {"ɐ", "AH"},  {"ʌ", "AH"},
    {"æ", "AE"},      {"ɑ", "AA"},      {"ɒ", "AA"},  {"ɔ", "AO"},  {"ɛ", "EH"},  {"e", "EH"},
    {"ɪ", "IH"},      {"ᵻ", "IH"},      {"i", "IY"},  {"ʊ", "UH"},  {"u", "UW"},  {"o", "OW"},
    {"a", "AA"},      {"ŋ", "NG"},      {"θ", "TH"},  {"ð", "DH"},  {"ʃ", "SH"},  {"ʒ", "ZH"},
    {"ɹ", "R"},       {"r", "R"},       {"ɾ", "T"},   {"j", "Y"},   {"ɡ", "G"},   {"g", "G"},
    {"h", "HH"},      {"x", "HH"},      {"ɬ", "L"},   {"ʔ", ""},
};

// Plain letters that are the same sound in both alphabets.
constexpr std::string_view kSame = "bdfklmnpstvwz";

std::string Upper(char c) { return std::string(1, static_cast<char>(c - 'a' + 'A')); }

void Append(std::string& out, std::string_view phones) {
  if (phones.empty()) return;
  if (!out.empty()) out += ' ';
  out += phones;
}

}  // namespace

std::string PhonesFromIPA(std::string_view ipa) {
  std::string out;
  std::size_t i = 0;
  while (i < ipa.size()) {
    bool matched = false;
    for (const auto& p : kIPA) {
      if (ipa.substr(i).starts_with(p.ipa)) {
        Append(out, p.phones);
        i += p.ipa.size();
        matched = true;
        break;
      }
    }
    if (matched) continue;
    const char c = ipa[i];
    if (kSame.find(c) != std::string_view::npos) {
      Append(out, Upper(c));
      ++i;
      continue;
    }
    // Stress and length marks, syllable breaks, ties, combining marks and
    // anything unknown: skip one whole character.
    std::size_t width = 1;
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0xF0) width = 4;
    else if (b >= 0xE0) width = 3;
    else if (b >= 0xC0) width = 2;
    i += width;
  }
  return out;
}

namespace {

bool IsVowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// Letter pairs that are one sound in most English words.
constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
    {"th", "TH"}, {"sh", "SH"}, {"ch", "CH"}, {"ph", "F"},  {"ck", "K"},  {"ng", "NG"},
    {"qu", "K W"}, {"ee", "IY"}, {"ea", "IY"}, {"oo", "UW"}, {"ai", "EY"}, {"ay", "EY"},
    {"oa", "OW"}, {"ou", "AW"}, {"oi", "OY"}, {"oy", "OY"}, {"au", "AO"}, {"aw", "AO"},
};

std::string_view LongVowel(char c) {
  switch (c) {
    case 'a': return "EY";
    case 'e': return "IY";
    case 'i': return "AY";
    case 'o': return "OW";
    default: return "UW";
  }
}

// The letters' own names, for a word that is spelled out ("gba").
constexpr std::string_view kNames[26] = {
    "EY",   "B IY", "S IY", "D IY", "IY",   "EH F", "JH IY",  "EY CH", "AY",
    "JH EY", "K EY", "EH L", "EH M", "EH N", "OW",   "P IY",  "K Y UW", "AA R",
    "EH S", "T IY", "Y UW", "V IY", "D AH B AH L Y UW", "EH K S", "W AY", "Z IY"};

// Two consonants that an English word may start with.
constexpr std::string_view kOnsets[] = {"bl", "br", "ch", "cl", "cr", "dr", "dw", "fl", "fr",
                                        "gl", "gn", "gr", "kl", "kn", "kr", "ph", "pl", "pr",
                                        "ps", "sc", "sh", "sk", "sl", "sm", "sn", "sp", "sq",
                                        "st", "sw", "th", "tr", "tw", "wh", "wr"};

// Whether a word reads as letters rather than as a word: no vowel at all,
// or a start that no English word has ("gba", "psp").
bool SpelledOut(std::string_view w) {
  const auto vowelish = [](char c) { return IsVowel(c) || c == 'y'; };
  if (std::none_of(w.begin(), w.end(), vowelish)) return true;
  if (w.size() < 2 || vowelish(w[0]) || vowelish(w[1])) return false;
  return std::find(std::begin(kOnsets), std::end(kOnsets), w.substr(0, 2)) == std::end(kOnsets);
}

}  // namespace

std::string PhonesFromLetters(std::string_view word) {
  static const std::map<char, std::string_view> letters = {
      {'a', "AE"}, {'b', "B"},  {'c', "K"},  {'d', "D"},  {'e', "EH"}, {'f', "F"},  {'g', "G"},
      {'h', "HH"}, {'i', "IH"}, {'j', "JH"}, {'k', "K"},  {'l', "L"},  {'m', "M"},  {'n', "N"},
      {'o', "AA"}, {'p', "P"},  {'q', "K"},  {'r', "R"},  {'s', "S"},  {'t', "T"},  {'u', "AH"},
      {'v', "V"},  {'w', "W"},  {'x', "K S"}, {'y', "IY"}, {'z', "Z"}};
  std::string w;
  for (char c : word)
    if (letters.contains(c)) w += c;
  if (SpelledOut(w)) {
    std::string out;
    for (char c : w) Append(out, kNames[c - 'a']);
    return out;
  }
  // Doubled letters are one sound.
  w.erase(std::unique(w.begin(), w.end()), w.end());
  // A final "e" after a consonant is silent and lengthens the vowel before
  // that consonant ("mine", "tone").
  bool silentE = w.size() > 3 && w.back() == 'e' && !IsVowel(w[w.size() - 2]);
  if (silentE) w.pop_back();
  std::string out;
  for (std::size_t i = 0; i < w.size();) {
    bool paired = false;
    for (const auto& [pair, phones] : kPairs) {
      if (std::string_view(w).substr(i).starts_with(pair)) {
        Append(out, phones);
        i += pair.size();
        paired = true;
        break;
      }
    }
    if (paired) continue;
    const char c = w[i];
    const bool last = i + 1 == w.size();
    if (IsVowel(c) && last && (c == 'a' || c == 'o')) {
      Append(out, c == 'a' ? "AH" : "OW");  // "dota", "halo"
    } else if (IsVowel(c) && i + 3 == w.size() && !IsVowel(w[i + 1]) && IsVowel(w[i + 2])) {
      // Before one consonant and a final vowel: "dota", "halo". Elsewhere
      // the short vowel guesses better ("planet", "sonic").
      Append(out, LongVowel(c));
    } else if (IsVowel(c) && silentE && i + 2 == w.size() && !IsVowel(w[i + 1])) {
      Append(out, LongVowel(c));
    } else if (c == 'c' && i + 1 < w.size() && (w[i + 1] == 'e' || w[i + 1] == 'i' || w[i + 1] == 'y')) {
      Append(out, "S");
    } else {
      Append(out, letters.at(c));
    }
    ++i;
  }
  return out;
}

Result<std::map<std::string, std::vector<std::string>>> ReadDictionary(
    const std::string& path, const std::set<std::string>& wanted) {
  // A UTF-8 name opens as such on Windows too, whatever the code page.
  std::ifstream in(fileio::PathFromUTF8(path));
  if (!in) return Errorf("pronunciations: cannot read {}", path);
  std::map<std::string, std::vector<std::string>> found;
  std::string line;
  while (std::getline(in, line)) {
    const auto sp = line.find(' ');
    if (sp == std::string::npos || sp == 0) continue;
    std::string_view word(line.data(), sp);
    if (auto paren = word.find('('); paren != std::string_view::npos) word = word.substr(0, paren);
    auto it = wanted.find(std::string(word));
    if (it == wanted.end()) continue;
    std::string_view phones = std::string_view(line).substr(sp + 1);
    while (!phones.empty() && phones.front() == ' ') phones.remove_prefix(1);
    while (!phones.empty() && (phones.back() == ' ' || phones.back() == '\r')) phones.remove_suffix(1);
    if (!phones.empty()) found[*it].emplace_back(phones);
  }
  return found;
}

namespace {

// Whether a piece of a word may stand for a dictionary word of its own.
// Short pieces are mostly abbreviations and names in the dictionary ("ta",
// "lo"), so two letters pass only as a prefix ("un", "re") before a long
// rest.
bool PieceFits(std::size_t len, bool first, std::size_t rest) {
  return len >= 3 || (len == 2 && first && rest >= 4);
}

// The ways to cut a word into two or three pieces that may be words.
std::vector<std::vector<std::string>> Cuts(const std::string& w) {
  std::vector<std::vector<std::string>> out;
  const std::size_t n = w.size();
  for (std::size_t i = 2; i + 3 <= n; ++i) {
    if (!PieceFits(i, true, n - i)) continue;
    out.push_back({w.substr(0, i), w.substr(i)});
    for (std::size_t j = i + 3; j + 3 <= n; ++j) out.push_back({w.substr(0, i), w.substr(i, j - i), w.substr(j)});
  }
  return out;
}

// The pronunciation of a word made of dictionary words ("fullscreen" is
// "full" and "screen"): the cut into the fewest pieces, then the one whose
// shortest piece is longest; empty when no cut has every piece in `dict`.
std::string PhonesFromPieces(const std::string& w,
                             const std::map<std::string, std::vector<std::string>>& dict) {
  const std::vector<std::string>* best = nullptr;
  std::size_t bestShortest = 0;
  const auto cuts = Cuts(w);
  for (const auto& cut : cuts) {
    bool all = true;
    std::size_t shortest = w.size();
    for (const auto& piece : cut) {
      auto it = dict.find(piece);
      if (it == dict.end() || it->second.empty()) all = false;
      shortest = std::min(shortest, piece.size());
    }
    if (!all) continue;
    if (best == nullptr || cut.size() < best->size() ||
        (cut.size() == best->size() && shortest > bestShortest)) {
      best = &cut;
      bestShortest = shortest;
    }
  }
  std::string out;
  if (best != nullptr)
    for (const auto& piece : *best) Append(out, dict.at(piece).front());
  return out;
}

}  // namespace

Result<std::map<std::string, std::vector<std::string>>> Pronounce(
    const std::vector<std::string>& words, const std::string& dictPath, const IPAFunc& ipa,
    const IPAsFunc& ipas) {
  // The pieces a missing word may be made of are looked up in the same
  // reading of the dictionary as the words themselves.
  std::set<std::string> wanted(words.begin(), words.end());
  for (const auto& w : words)
    for (const auto& cut : Cuts(w)) wanted.insert(cut.begin(), cut.end());
  auto dict = ReadDictionary(dictPath, wanted);
  if (!dict.ok()) return dict.error();
  auto known = [&](const std::string& w) {
    auto it = dict->find(w);
    return it != dict->end() && !it->second.empty();
  };
  std::map<std::string, std::string> ipaText;  // of the words the dictionary lacks
  bool batched = false;
  if (ipas) {
    std::vector<std::string> lacking;
    for (const auto& w : words)
      if (!known(w)) lacking.push_back(w);
    if (auto texts = lacking.empty() ? Result<std::vector<std::string>>(std::vector<std::string>{})
                                     : ipas(lacking);
        texts.ok() && texts->size() == lacking.size()) {
      batched = true;
      for (std::size_t i = 0; i < lacking.size(); ++i) ipaText[lacking[i]] = (*texts)[i];
    }
  }
  std::map<std::string, std::vector<std::string>> found;
  for (const auto& w : words) {
    auto& prons = found[w];
    if (known(w)) {
      prons = dict->at(w);
      continue;
    }
    std::string phones;
    if (batched) {
      phones = PhonesFromIPA(ipaText[w]);
    } else if (ipa) {
      if (auto text = ipa(w); text.ok()) phones = PhonesFromIPA(*text);
    }
    if (phones.empty()) phones = PhonesFromPieces(w, *dict);
    if (phones.empty()) phones = PhonesFromLetters(w);
    if (phones.empty()) phones = "AH";  // a word of apostrophes only: still loads
    prons.push_back(std::move(phones));
  }
  return found;
}

}  // namespace veltrano::speech
