// The sentences the recognizer listens for, built from what the user has:
// the phone's deck (labels and voice phrases), the page names, the
// library's names, and the sentence patterns of the command parser. A
// recogniser that only has to choose among these is fast and accurate.
//
// A Grammar is a plain value; building one is pure and safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrano::speech {

// What can be named in a sentence.
struct Vocabulary {
  std::vector<std::string> Names;    // the deck's buttons' labels and voice phrases
  std::vector<std::string> Library;  // the library's names
  std::vector<std::string> Pages;    // the profile's page names
  // The library's platform names ("Steam", "Nintendo 64"), each once; the
  // platform words that stand for them may follow a name ("... on n64").
  std::vector<std::string> Platforms;
};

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

 private:
  friend Grammar BuildGrammar(const Vocabulary& v);
  std::string jsgf_;
  std::vector<std::string> words_;
  // Spoken words of a name and the name as written, for names that read
  // differently once spoken.
  std::vector<std::pair<std::vector<std::string>, std::string>> written_;
};

Grammar BuildGrammar(const Vocabulary& v);

}  // namespace veltrano::speech
