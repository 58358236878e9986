// The grammar's sentence nearest to a free text, for a recognizer that
// writes what it heard in words of its own (a neural one) rather than
// choosing among the grammar's sentences: "Play Rocket League." and
// "play rocketleague" both find "play rocket league".
//
// The grammar's sentences are held as one graph of letters, built once per
// grammar; the nearest sentence is the one fewest letters away (inserted,
// dropped or changed, a word break counting as a letter), found in one pass
// over the graph per letter of the text.
//
// A Sentences is immutable once built; Nearest is safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/speech/grammar.h"

namespace veltrano::speech {

struct Nearest {
  std::string Words;       // the grammar's sentence, in its words; empty when none is near
  std::size_t Edits = 0;   // letters inserted, dropped or changed to reach it from the text
  std::size_t Letters = 0;  // the letters of the text as compared (its spoken words and breaks)
};

class Sentences {
 public:
  explicit Sentences(const Grammar& grammar);

  // The sentence nearest to `text`, which is written as a person would
  // ("Volume 30%", "Open Dota 2"): it is compared in spoken words, as the
  // grammar holds names. A text longer than a command could be is not
  // compared at all (Words empty).
  Nearest Find(std::string_view text) const;

  // Walking the graph letter by letter, for a decoder that writes only
  // what the grammar holds. A Position is where a prefix may have reached:
  // a sorted set of nodes; empty when the prefix is in no sentence. Words
  // are written as the grammar holds them (lower case, apostrophes), each
  // followed by one space ("open spotify ").
  using Position = std::vector<std::int32_t>;
  Position Start() const;
  Position Step(const Position& at, char letter) const;
  bool Ends(const Position& at) const;  // a whole sentence ends there

  // The alternatives of one of the grammar's rules of plain alternatives
  // ("deckname", "pagename", "platform", "libname"), in the grammar's
  // order; empty when the grammar has no such rule.
  std::vector<std::string> Rule(std::string_view name) const;

 private:
  struct edge {
    std::int32_t from, to;
    char letter;  // 0: passes without a letter
  };
  std::vector<edge> edges_;  // sorted by `from`; every edge goes to a later node
  std::vector<std::int32_t> first_;  // first edge of each node, and one past the last
  std::int32_t end_ = 0;             // the node where a whole sentence ends
  std::string jsgf_;
};

}  // namespace veltrano::speech
