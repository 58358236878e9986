// Speech recognised on this PC, offline: a sentence from 16 kHz mono audio,
// chosen among the sentences of a Grammar.
//
// The recognizer is the seam for the engine behind it (pocketsphinx from
// Debian's packages now). Its model is loaded at the first use and dropped
// after `Idle` without use, so a PC that never hears a command keeps its
// idle footprint. A grammar is made ready when it differs from the last one
// (the deck, the library or a page name changed). Recognitions take turns;
// a Recognizer is safe to use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "internal/base/result.h"
#include "internal/speech/grammar.h"

namespace veltrano::speech {

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // The words heard, lower case, separated by single spaces; empty when
  // nothing in the audio fits the grammar.
  virtual Result<std::string> Recognize(const Grammar& grammar,
                                        std::span<const std::int16_t> samples) = 0;
  // Whether the model is in memory now.
  virtual bool Loaded() = 0;
};

struct Options {
  std::string ModelDir;  // the acoustic model's folder (holds "mdef", "means", ...)
  std::string DictPath;  // the pronunciation dictionary (CMU format)
  std::string Espeak;    // espeak-ng's path or name; empty: letters only for unknown words
  std::chrono::milliseconds Idle{std::chrono::minutes(3)};
};

// Where the model lives: VELTRANO_SPEECH_MODEL (a folder holding "en-us"
// and "cmudict-en-us.dict"), else beside the program ("speech" folder),
// else Debian's pocketsphinx-en-us; the idle time from VELTRANO_SPEECH_IDLE
// (seconds), else 3 minutes.
Options DefaultOptions(const std::string& programDir);

// The recognizer of this build. Where the build has none, or the model is
// missing, every Recognize answers an error that says so.
std::unique_ptr<Recognizer> NewRecognizer(Options options);

}  // namespace veltrano::speech
