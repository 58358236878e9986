// Every library name heard, however big the library: a recognizer in two
// passes over the same audio, for grammars that hear library names by
// their sounds (Grammar::Index).
//
// The first pass hears the sentence with the deck's names and, after a
// verb, any run of phones for a library name. A sentence without such a
// run (a deck name, a phrase, a volume) is answered as heard. Otherwise the
// phones are looked up in the index, and a second pass hears the audio
// again with a narrow grammar of the closest names and the deck. The name
// it hears must sound close enough to the phones of the first pass: a name
// that is not in the library fits the nearest game badly, and is answered
// with nothing (the nearest as a hint) rather than with that game.
//
// The first pass runs on a decoder of its own, with narrower beams: a
// loop of phones is costly to search, and the phones need only be near
// enough to find the name among the candidates. Each decoder loads its
// model at its first use and drops it when idle, as a Recognizer does.
//
// Safe from any thread.
#pragma once

#include <memory>
#include <vector>

#include "internal/speech/decoder.h"
#include "internal/speech/recognizer.h"

namespace veltrano::speech {

struct TwoPassSettings {
  std::size_t Candidates = 40;  // names in the second pass's grammar
  // The farthest (PhoneDistance) that the first pass's phones may be from
  // the name the second pass heard for it to be taken: a name among the
  // index's CloseRanks nearest; one that the index ranked lower, which the
  // audio then overruled; a deck name. In a library of 100,000 names the
  // name said was often not the nearest but among the first few; deck names
  // are short, and the first pass hears them as phones when they were said
  // unclearly, so theirs sound farther.
  std::size_t CloseRanks = 8;
  float MaxDistance = 0.6f;
  float MaxOtherDistance = 0.5f;
  float MaxDeckDistance = 0.7f;
};

// The decoder settings of the first pass, over kDecoderSettings.
std::vector<DecoderSetting> SoundsSettings();

// The engine alone: one pass per grammar.
class Engine : public Recognizer {
 public:
  // The pronunciations (dictionary form, "HH EY L OW") it gave a word of
  // the grammars it heard with; empty for a word it has not met.
  virtual std::vector<std::string> PronunciationsOf(const std::string& word) = 0;
};

// The engine with these decoder settings in place of kDecoderSettings'
// (or beside them).
std::unique_ptr<Engine> NewOnePass(Options options, std::vector<DecoderSetting> overrides = {});

// Two engines: `sounds` for the first pass, `names` for the second and for
// grammars without an index.
std::unique_ptr<Recognizer> NewTwoPass(std::unique_ptr<Recognizer> sounds,
                                       std::unique_ptr<Engine> names,
                                       TwoPassSettings settings = {});
// The same with the program's engines.
std::unique_ptr<Recognizer> NewTwoPass(const Options& options, TwoPassSettings settings = {});

}  // namespace veltrano::speech
