#include "internal/speech/names.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "internal/base/fileio.h"
#include "internal/fuzzy/fuzzy.h"
#include "internal/speech/words.h"

namespace veltrano::speech {

namespace {

constexpr std::array<std::string_view, 39> kPhones = {
    "AA", "AE", "AH", "AO", "AW", "AY", "B",  "CH", "D", "DH", "EH", "ER", "EY",
    "F",  "G",  "HH", "IH", "IY", "JH", "K",  "L",  "M", "N",  "NG", "OW", "OY",
    "P",  "R",  "S",  "SH", "T",  "TH", "UH", "UW", "V", "W",  "Y",  "Z",  "ZH"};
constexpr std::size_t kCount = kPhones.size();

// Rough classes of sound: a phone heard as another of its class (a vowel
// for a vowel, a stop for a stop) costs half a phone heard wrong.
enum : std::uint8_t { kVowel, kStop, kFricative, kNasal, kLiquid };
constexpr std::array<std::uint8_t, kCount> kClass = {
    kVowel,     kVowel,     kVowel,     kVowel,     kVowel,     kVowel,     kStop,  kStop,
    kStop,      kFricative, kVowel,     kVowel,     kVowel,     kFricative, kStop,  kFricative,
    kVowel,     kVowel,     kStop,      kStop,      kLiquid,    kNasal,     kNasal, kNasal,
    kVowel,     kVowel,     kStop,      kLiquid,    kFricative, kFricative, kStop,  kFricative,
    kVowel,     kVowel,     kFricative, kLiquid,    kLiquid,    kFricative, kFricative};

// The prefix of the words that stand for phones; no English word starts so.
constexpr std::string_view kPhoneWordPrefix = "qx";

// The names that share the most pairs of phones with what was heard are
// measured in full. The phones of a loop of sounds are rough: at 100,000
// names the one said was often outside the first 600 by shared pairs, and
// within the first 6,000 (about 10 ms to measure on the bench).
constexpr std::size_t kMeasured = 6000;

float Distance(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
               std::vector<float>& row) {
  const std::size_t n = b.size();
  row.resize(n + 1);
  for (std::size_t j = 0; j <= n; ++j) row[j] = static_cast<float>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    float diag = row[0];
    row[0] = static_cast<float>(i);
    for (std::size_t j = 1; j <= n; ++j) {
      const float sub = a[i - 1] == b[j - 1]                      ? 0.0f
                        : kClass[a[i - 1]] == kClass[b[j - 1]] ? 0.5f
                                                                  : 1.0f;
      const float best = std::min({diag + sub, row[j] + 1.0f, row[j - 1] + 1.0f});
      diag = row[j];
      row[j] = best;
    }
  }
  const auto longer = std::max(a.size(), b.size());
  return longer == 0 ? 0.0f : row[n] / static_cast<float>(longer);
}

std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) {
    if (!s.empty()) s += ' ';
    s += w;
  }
  return s;
}

std::vector<std::string> SplitBar(std::string_view s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= s.size()) {
    const auto bar = s.find('|', at);
    const auto end = bar == std::string_view::npos ? s.size() : bar;
    if (end > at) out.emplace_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string JoinBar(const std::vector<std::string>& prons) {
  std::string s;
  for (const auto& p : prons) {
    if (!s.empty()) s += '|';
    s += p;
  }
  return s;
}

// FNV-1a over the words, each ended by a line feed.
std::uint64_t Hash(const std::set<std::string>& words) {
  std::uint64_t h = 1469598103934665603ull;
  for (const auto& w : words) {
    for (unsigned char c : w) h = (h ^ c) * 1099511628211ull;
    h = (h ^ '\n') * 1099511628211ull;
  }
  return h;
}

// The pronunciations file: a first line "veltrano-words <hash>", then one
// line per word, "word<TAB>PRON|PRON"; a pronunciation guessed from the
// letters alone starts with '?', so that a later build asks for it again.
constexpr std::string_view kCacheName = "voice-words.txt";
constexpr std::string_view kCacheHeader = "veltrano-words ";

struct cached {
  std::uint64_t hash = 0;
  std::unordered_map<std::string, std::string> prons;  // word -> "PRON|PRON" or "?PRON"
};

cached ReadCache(const std::string& dir) {
  cached c;
  if (dir.empty()) return c;
  auto text = fileio::ReadFile(fileio::PathFromUTF8(dir) / kCacheName);
  if (!text.ok()) return c;
  std::string_view rest = *text;
  bool first = true;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (first) {
      first = false;
      // Not ours, or from another version of the file: built anew.
      if (!line.starts_with(kCacheHeader)) return {};
      c.hash = std::strtoull(std::string(line.substr(kCacheHeader.size())).c_str(), nullptr, 16);
      continue;
    }
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0 || tab + 1 == line.size()) continue;
    c.prons.emplace(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  return c;
}

}  // namespace

std::span<const std::string_view> Phones() { return kPhones; }

float PhoneDistance(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<float> row;
  return Distance(a, b, row);
}

int PhoneID(std::string_view phone) {
  while (!phone.empty() && phone.back() >= '0' && phone.back() <= '9') phone.remove_suffix(1);
  for (std::size_t i = 0; i < kCount; ++i)
    if (kPhones[i] == phone) return static_cast<int>(i);
  return -1;
}

std::string PhoneWord(int phone) {
  std::string w(kPhoneWordPrefix);
  for (char c : kPhones.at(static_cast<std::size_t>(phone))) w += static_cast<char>(c - 'A' + 'a');
  return w;
}

int PhoneOfWord(std::string_view word) {
  if (!word.starts_with(kPhoneWordPrefix)) return -1;
  std::string upper;
  for (char c : word.substr(kPhoneWordPrefix.size())) {
    if (c < 'a' || c > 'z') return -1;
    upper += static_cast<char>(c - 'a' + 'A');
  }
  for (std::size_t i = 0; i < kCount; ++i)
    if (kPhones[i] == upper) return static_cast<int>(i);
  return -1;
}

std::vector<std::uint8_t> PhoneIDs(std::string_view pronunciation) {
  std::vector<std::uint8_t> out;
  for (const auto& p : SplitWords(pronunciation))
    if (int id = PhoneID(p); id >= 0) out.push_back(static_cast<std::uint8_t>(id));
  return out;
}

Result<std::shared_ptr<const NameIndex>> NameIndex::Build(const std::vector<std::string>& names,
                                                          const Pronouncer& how,
                                                          const std::string& cacheDir) {
  auto index = std::make_shared<NameIndex>();
  // One entry per way of saying a name: two items both called "Doom"
  // sound the same, and the command's search tells them apart.
  std::unordered_map<std::string, bool> seen;
  std::set<std::string> words;
  std::vector<std::vector<std::string>> spoken;
  index->nameStart_.push_back(0);
  for (const auto& n : names) {
    auto w = SpokenWords(n);
    if (w.empty() || !seen.emplace(Join(w), true).second) continue;
    words.insert(w.begin(), w.end());
    if (const std::string said = Join(w); fuzzy::Normalize(said) != fuzzy::Normalize(n))
      index->respelled_.emplace_back(said,
                                     static_cast<std::uint32_t>(index->nameStart_.size() - 1));
    index->names_ += n;
    index->nameStart_.push_back(static_cast<std::uint32_t>(index->names_.size()));
    spoken.push_back(std::move(w));
  }

  std::sort(index->respelled_.begin(), index->respelled_.end());
  // The words' pronunciations: the file's where it has them, else worked
  // out now and the file written anew.
  const std::uint64_t hash = Hash(words);
  cached file = ReadCache(cacheDir);
  std::vector<std::string> asked;  // not in the file, or only guessed there
  for (const auto& w : words) {
    auto it = file.prons.find(w);
    if (it == file.prons.end() || it->second.starts_with('?')) asked.push_back(w);
  }
  // Words beyond the bound, and all of them when espeak-ng fails, are
  // guessed from their letters for now and asked for again next time.
  std::set<std::string> guessed;
  if (!asked.empty()) {
    IPAsFunc bounded;
    if (how.Ipas) {
      bounded = [&](const std::vector<std::string>& lacking) -> Result<std::vector<std::string>> {
        const auto upTo = static_cast<long>(std::min(lacking.size(), how.MaxAsked));
        auto ipa = how.Ipas(std::vector<std::string>(lacking.begin(), lacking.begin() + upTo));
        if (!ipa.ok() || ipa->size() != static_cast<std::size_t>(upTo)) {
          guessed.insert(lacking.begin(), lacking.end());
          return ipa;
        }
        for (auto it = lacking.begin() + upTo; it != lacking.end(); ++it) {
          guessed.insert(*it);
          ipa->emplace_back();
        }
        return ipa;
      };
    }
    auto found = Pronounce(asked, how.DictPath, {}, bounded);
    if (!found.ok()) return found.error().Wrap("voice names: ");
    for (auto& [w, p] : *found) file.prons[w] = JoinBar(p);
  }
  index->words_.assign(words.begin(), words.end());
  index->prons_.reserve(index->words_.size());
  for (const auto& w : index->words_) {
    std::string p = file.prons[w];
    if (p.starts_with('?')) p.erase(0, 1);
    if (p.empty()) p = "AH";
    index->prons_.push_back(std::move(p));
  }
  if (!cacheDir.empty() && (file.hash != hash || !asked.empty())) {
    std::string out = fmt::format("{}{:x}\n", kCacheHeader, hash);
    for (std::size_t i = 0; i < index->words_.size(); ++i)
      out += index->words_[i] + '\t' + (guessed.contains(index->words_[i]) ? "?" : "") +
             index->prons_[i] + '\n';
    std::error_code ec;
    std::filesystem::create_directories(fileio::PathFromUTF8(cacheDir), ec);
    // A cache that cannot be written only costs the next build its time.
    (void)fileio::WriteFileAtomic(fileio::PathFromUTF8(cacheDir) / kCacheName, out);
  }

  // The names' phones, the first pronunciation of each word.
  index->phoneStart_.push_back(0);
  for (const auto& ws : spoken) {
    for (const auto& w : ws) {
      const auto at = std::lower_bound(index->words_.begin(), index->words_.end(), w);
      const std::string& p = index->prons_[static_cast<std::size_t>(at - index->words_.begin())];
      for (auto id : PhoneIDs(std::string_view(p).substr(0, p.find('|'))))
        index->phones_.push_back(id);
    }
    index->phoneStart_.push_back(static_cast<std::uint32_t>(index->phones_.size()));
  }

  // Pairs of phones to names, each name once per pair.
  std::vector<std::uint32_t> count(kCount * kCount + 1, 0);
  std::vector<std::uint32_t> last(kCount * kCount, UINT32_MAX);
  auto pairs = [&](std::size_t i, auto&& f) {
    const auto ph = index->PhonesOf(i);
    for (std::size_t k = 0; k + 1 < ph.size(); ++k) {
      const std::size_t p = ph[k] * kCount + ph[k + 1];
      if (last[p] == i) continue;
      last[p] = static_cast<std::uint32_t>(i);
      f(p);
    }
  };
  for (std::size_t i = 0; i < index->size(); ++i) pairs(i, [&](std::size_t p) { ++count[p + 1]; });
  for (std::size_t p = 1; p < count.size(); ++p) count[p] += count[p - 1];
  index->pairStart_ = count;
  index->postings_.resize(count.back());
  std::fill(last.begin(), last.end(), UINT32_MAX);
  for (std::size_t i = 0; i < index->size(); ++i)
    pairs(i, [&](std::size_t p) { index->postings_[count[p]++] = static_cast<std::uint32_t>(i); });
  return std::shared_ptr<const NameIndex>(std::move(index));
}

std::string_view NameIndex::Name(std::size_t i) const {
  return std::string_view(names_).substr(nameStart_[i], nameStart_[i + 1] - nameStart_[i]);
}

std::span<const std::uint8_t> NameIndex::PhonesOf(std::size_t i) const {
  return std::span<const std::uint8_t>(phones_).subspan(phoneStart_[i],
                                                         phoneStart_[i + 1] - phoneStart_[i]);
}

std::size_t NameIndex::Bytes() const {
  std::size_t b = names_.capacity() + phones_.capacity() +
                  4 * (nameStart_.capacity() + phoneStart_.capacity() + pairStart_.capacity() +
                       postings_.capacity());
  for (const auto* list : {&words_, &prons_})
    for (const auto& s : *list) b += sizeof(std::string) + (s.size() > 15 ? s.capacity() : 0);
  for (const auto& [s, i] : respelled_)
    b += sizeof(respelled_[0]) + (s.size() > 15 ? s.capacity() : 0);
  return b;
}

std::vector<NameMatch> NameIndex::Nearest(std::span<const std::uint8_t> heard,
                                          std::size_t k) const {
  const std::size_t n = size();
  std::vector<std::uint32_t> measured;
  if (heard.size() < 2 || n <= kMeasured) {
    // Too short to have pairs, or few enough to measure every name.
    measured.resize(n);
    for (std::size_t i = 0; i < n; ++i) measured[i] = static_cast<std::uint32_t>(i);
  } else {
    std::vector<std::uint16_t> shared(n, 0);
    std::vector<std::uint32_t> touched;
    std::vector<bool> had(kCount * kCount, false);
    std::size_t heardPairs = 0;
    for (std::size_t i = 0; i + 1 < heard.size(); ++i) {
      const std::size_t p = heard[i] * kCount + heard[i + 1];
      if (heard[i] >= kCount || heard[i + 1] >= kCount || had[p]) continue;
      had[p] = true;
      ++heardPairs;
      for (std::uint32_t at = pairStart_[p]; at < pairStart_[p + 1]; ++at) {
        const std::uint32_t name = postings_[at];
        if (shared[name]++ == 0) touched.push_back(name);
      }
    }
    // Shared pairs over all pairs of both: long names do not win by length.
    auto overlap = [&](std::uint32_t i) {
      const std::size_t own = PhonesOf(i).size();
      const double pairsOf = own > 0 ? static_cast<double>(own - 1) : 0.0;
      return shared[i] / (static_cast<double>(heardPairs) + pairsOf - shared[i] + 1.0);
    };
    const std::size_t keep = std::min(kMeasured, touched.size());
    std::partial_sort(touched.begin(), touched.begin() + static_cast<long>(keep), touched.end(),
                      [&](std::uint32_t a, std::uint32_t b) {
                        const double oa = overlap(a), ob = overlap(b);
                        return oa != ob ? oa > ob : a < b;
                      });
    touched.resize(keep);
    measured = std::move(touched);
  }
  std::vector<std::pair<float, std::uint32_t>> scored;
  scored.reserve(measured.size());
  std::vector<float> row;
  for (std::uint32_t i : measured) scored.emplace_back(Distance(heard, PhonesOf(i), row), i);
  const std::size_t keep = std::min(k, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<long>(keep), scored.end());
  std::vector<NameMatch> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i)
    out.push_back({std::string(Name(scored[i].second)), scored[i].first});
  return out;
}

std::string_view NameIndex::Respelled(std::string_view spoken) const {
  const auto at = std::lower_bound(
      respelled_.begin(), respelled_.end(), spoken,
      [](const auto& entry, std::string_view s) { return std::string_view(entry.first) < s; });
  if (at == respelled_.end() || at->first != spoken) return {};
  return Name(at->second);
}

void NameIndex::PronunciationsOf(std::string_view name,
                                 std::map<std::string, std::vector<std::string>>& out) const {
  for (auto& w : SpokenWords(name)) {
    const auto at = std::lower_bound(words_.begin(), words_.end(), w);
    if (at == words_.end() || *at != w) continue;
    out[w] = SplitBar(prons_[static_cast<std::size_t>(at - words_.begin())]);
  }
}

}  // namespace veltrano::speech
