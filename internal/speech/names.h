// A phonetic index of every name in the library, so that any of them can be
// said however big the library is. The recognizer first hears the verb and
// the sounds of the name (a loop of phones); the index turns those sounds
// into the few names that sound closest, which a second, narrow grammar
// then tells apart on the same audio.
//
// The words' pronunciations are the slow part (espeak-ng for the words the
// dictionary lacks): they are worked out when the library changes, in
// bounded runs, and kept on disk in the data folder, named by a hash of the
// words, so that a restart or an unchanged library reads them back instead.
// Nothing here runs during a request but Nearest, which is a lookup.
//
// A NameIndex is immutable once built; safe to share between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/speech/pronounce.h"

namespace veltrano::speech {

// The model's phones that a name may be made of (CMU's set, without
// silence and noise), numbered from 0 in this order.
std::span<const std::string_view> Phones();
// A phone's number, or -1 for text that is not one ("AA1" counts as "AA").
int PhoneID(std::string_view phone);

// The word that stands for one phone in a grammar's loop of sounds, and
// back; the second gives -1 for any other word.
std::string PhoneWord(int phone);
int PhoneOfWord(std::string_view word);

// How far apart two runs of phones sound: the edits that turn one into the
// other (a phone heard as another of its kind, vowel for vowel, stop for
// stop, counts half) over the longer one's length. 0 for the same phones.
float PhoneDistance(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

struct NameMatch {
  std::string Name;  // as written in the library
  float Distance;    // 0 for the same sounds; about 1 for sounds with nothing in common
};

class NameIndex {
 public:
  // How the words of the names are pronounced when they are not yet known:
  // the dictionary, then `ipas` for the rest (espeak-ng in runs), then a
  // guess from the letters. At most MaxAsked words are given to Ipas in
  // one build; the others are guessed from their letters, so that a library
  // of new words costs bounded time (the next build asks for them again, as
  // it does for every word when Ipas failed).
  struct Pronouncer {
    std::string DictPath;
    IPAsFunc Ipas;
    std::size_t MaxAsked = 20000;
  };

  // The index of these names. `cacheDir` (may be empty: nothing kept)
  // holds the pronunciations of earlier builds: words found there are not
  // pronounced again, and the file is rewritten when words were added.
  static Result<std::shared_ptr<const NameIndex>> Build(const std::vector<std::string>& names,
                                                        const Pronouncer& how,
                                                        const std::string& cacheDir);

  // The names whose sounds are closest to `phones` (as from Phones()),
  // best first, at most k.
  std::vector<NameMatch> Nearest(std::span<const std::uint8_t> phones, std::size_t k) const;

  // The pronunciations of a name's spoken words that the index holds
  // (dictionary form, "HH EY L OW"), for the grammar that names it.
  void PronunciationsOf(std::string_view name,
                        std::map<std::string, std::vector<std::string>>& out) const;

  // The name as written for its spoken words ("n sixty four" is "N64"),
  // when the two read differently to the command's search; else empty.
  std::string_view Respelled(std::string_view spoken) const;

  std::size_t size() const { return nameStart_.empty() ? 0 : nameStart_.size() - 1; }
  std::string_view Name(std::size_t i) const;
  // The phones of name i as the index holds them.
  std::span<const std::uint8_t> PhonesOf(std::size_t i) const;
  // The bytes the index holds, for the benchmarks' memory figures.
  std::size_t Bytes() const;

 private:
  // Names as written, one after another; name i is
  // names_[nameStart_[i], nameStart_[i + 1]).
  std::string names_;
  std::vector<std::uint32_t> nameStart_;
  std::vector<std::uint8_t> phones_;  // the names' phones, likewise
  std::vector<std::uint32_t> phoneStart_;
  // For each pair of phones (a * count + b), the names that hold it:
  // postings_[pairStart_[p], pairStart_[p + 1]).
  std::vector<std::uint32_t> pairStart_;
  std::vector<std::uint32_t> postings_;
  // The spoken words and their pronunciations, sorted by word;
  // alternatives separated by '|'.
  std::vector<std::string> words_;
  std::vector<std::string> prons_;
  // Names whose spoken words read differently: spoken form and name, sorted.
  std::vector<std::pair<std::string, std::uint32_t>> respelled_;
};

// The phones of a pronunciation in dictionary form ("HH EY1 L OW"), as
// numbers; text that names no phone is skipped.
std::vector<std::uint8_t> PhoneIDs(std::string_view pronunciation);

}  // namespace veltrano::speech
