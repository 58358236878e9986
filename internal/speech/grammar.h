// The sentences the recognizer listens for, built from what the user has:
// the phone's deck (labels and voice phrases), the page names, the
// library's names, and the sentence patterns of the command parser. A
// recogniser that only has to choose among these is fast and accurate.
//
// A Grammar is a plain value; building one is pure and safe from any thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/speech/names.h"

namespace veltrano::speech {

// What can be named in a sentence.
struct Vocabulary {
  std::vector<std::string> Names;    // the deck's buttons' labels and voice phrases
  std::vector<std::string> Library;  // the library's names said whole
  // Spoken words of the library's other names, any one to four of which
  // may follow a verb; the command's search then finds the name.
  std::vector<std::string> LibraryWords;
  std::vector<std::string> Pages;  // the profile's page names
  // The library's platform names ("Steam", "Nintendo 64"), each once; the
  // platform words that stand for them may follow a name ("... on n64").
  std::vector<std::string> Platforms;
  // Every name of the library, by its sounds. With an index the grammar
  // hears a library name as a run of phones after a verb, and the
  // recognizer looks the sounds up here and tells the closest names apart
  // with a narrow grammar of them (Grammar::Narrowed); Library and
  // LibraryWords are then left out.
  std::shared_ptr<const NameIndex> Index;
};

// A library name, and whether its user shows that they want it.
struct LibraryName {
  std::string Name;
  bool Favorite = false;
  bool Recent = false;  // launched last
};

// How much of the library the grammar holds. The decoder's time grows with
// the grammar, and every word missing from the dictionary is pronounced at
// the first use: a library of 100,000 names held whole takes seconds per
// sentence. The figures come from bench/speech_bench (--library N,
// --budget, --words): at 100,000 library items, 750 names keep the p95 of
// a sentence near 270 ms on the bench and 1,000 near 300 ms. Loose
// words for the other names reach three in five of those, but they fit
// almost any sound and cost a quarter of the names held whole and some
// deck names, so they are off unless asked for.
struct Budget {
  std::size_t Names = 750;  // names said whole
  std::size_t Words = 0;    // words of the other names
};

// Fills v.Library with at most budget.Names distinct names: the recent
// ones, then the favorites, then the rest in the order given; and
// v.LibraryWords with the budget.Words spoken words that the most of the
// names left out use (ties in alphabetical order).
void AddLibrary(Vocabulary& v, const std::vector<LibraryName>& names, const Budget& budget = {});

class Grammar {
 public:
  // The grammar in the JSGF form, public rule <command>.
  const std::string& JSGF() const { return jsgf_; }
  // Every word the grammar uses, sorted, each once.
  const std::vector<std::string>& Words() const { return words_; }

  // The recognised words as the sentence a user would type: names whose
  // spoken words read differently from the name ("n sixty four") are
  // written as the name ("N64"), and other number words become digits
  // ("volume thirty" is "volume 30").
  std::string Written(std::string_view heard) const;

  // The index of the library's names, when they are heard by their sounds.
  const NameIndex* Index() const { return vocabulary_.Index.get(); }
  // This grammar with the library's names narrowed to `names` (from
  // Index()), said whole as in a grammar without an index. With
  // `namedOnly`, only its sentences that name something ("open ...", a
  // deck name, a page): for audio already heard as a verb and a name.
  Grammar Narrowed(const std::vector<std::string>& names, bool namedOnly) const;
  // The deck's names (labels and voice phrases) of a grammar with an index.
  const std::vector<std::string>& DeckNames() const { return vocabulary_.Names; }
  // Pronunciations for words of the grammar that the dictionary cannot give:
  // the phones of the loop of sounds, and the library's words that the
  // index pronounced ahead. Dictionary form ("HH EY L OW"), alternatives in
  // order.
  const std::map<std::string, std::vector<std::string>>& Pronunciations() const {
    return prons_;
  }

 private:
  friend Grammar BuildGrammar(const Vocabulary& v);
  static Grammar build(const Vocabulary& v, bool namedOnly);
  std::string jsgf_;
  std::vector<std::string> words_;
  Vocabulary vocabulary_;  // for Narrowed: without the library's names
  std::map<std::string, std::vector<std::string>> prons_;
  // Spoken words of a name and the name as written, for names that read
  // differently once spoken.
  std::vector<std::pair<std::vector<std::string>, std::string>> written_;
};

Grammar BuildGrammar(const Vocabulary& v);

}  // namespace veltrano::speech
