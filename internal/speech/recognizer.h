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
#include <functional>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/speech/grammar.h"

namespace veltrano::speech {

// How sure the recognizer is that the audio was the sentence it names.
enum class Verdict {
  Sure,    // it was said: act on it
  Unsure,  // close, or close to another sentence: ask before acting
  None,    // nothing the grammar holds was said (chatter, noise, silence)
};

// What one recording was heard as. Sentences are in the grammar's words:
// lower case, separated by single spaces (Grammar::Written gives the
// text to resolve).
struct Heard {
  std::string Words;                      // the best sentence; empty when nothing fits
  Verdict Is = Verdict::None;             // None whenever Words is empty
  float Confidence = 0;                   // 0..1, the evidence behind Is
  std::vector<std::string> Alternatives;  // other close sentences, best first, at most 3
  std::string Hint;                       // with None: the nearest sayable sentence, when close
};

struct Evidence;  // judge.h

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  // What the audio was heard as among the grammar's sentences.
  virtual Result<Heard> Recognize(const Grammar& grammar,
                                  std::span<const std::int16_t> samples) = 0;
  // Whether the model is in memory now.
  virtual bool Loaded() = 0;
};

struct Options {
  std::string ModelDir;  // the acoustic model's folder (holds "mdef", "means", ...)
  std::string DictPath;  // the pronunciation dictionary (CMU format)
  // The model's phone language model, for the phone loop that the grammar's
  // best sentence is weighed against; empty or missing: no judging, every
  // sentence heard is Unsure.
  std::string PhoneLM;
  std::string Espeak;  // espeak-ng's path or name; empty: letters only for unknown words
  std::chrono::milliseconds Idle{std::chrono::minutes(3)};
  // For the speech bench, which runs the recognizer as it was beside the
  // recognizer as it is: other decoder settings than the build's own
  // (pairs of a pocketsphinx argument and its value), and no judging at
  // all (every sentence heard is Sure).
  std::vector<std::pair<std::string, std::string>> Decoder;
  bool Judge = true;
  // Called with what every judged recognition found, before it is weighed
  // (the bench chooses the verdict's thresholds with it); may be empty.
  std::function<void(const Evidence&)> Observe;
};

// Where the model lives: VELTRANO_SPEECH_MODEL (a folder holding "en-us",
// "cmudict-en-us.dict" and "en-us-phone.lm.bin"), else beside the program ("speech" folder),
// else Debian's pocketsphinx-en-us; the idle time from VELTRANO_SPEECH_IDLE
// (seconds), else 3 minutes.
Options DefaultOptions(const std::string& programDir);

// The recognizer of this build. Where the build has none, or the model is
// missing, every Recognize answers an error that says so.
std::unique_ptr<Recognizer> NewRecognizer(Options options);

}  // namespace veltrano::speech
