// A neural recognizer behind Recognizer: whisper.cpp with an OpenAI Whisper
// model in ggml form, built in only where scripts/whisper-deps built the
// library (WhisperBuilt() says so). Whisper writes what it heard as free
// text; the grammar's nearest sentence (nearest.h) is what it answers, and
// how near it is, with Whisper's own evidence (the chance that nothing was
// said, the words' mean log-probability), gives the verdict.
//
// Like the pocketsphinx recognizer, the model is loaded at the first use
// and dropped after `Idle` without use; recognitions take turns, and the
// recognizer is safe to use from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "internal/speech/recognizer.h"

namespace veltrano::speech {

// What Whisper made of one recording, before the verdict.
struct WhisperEvidence {
  std::string Text;     // as Whisper wrote it
  float NoSpeech = 0;   // 0..1: Whisper's estimate that nothing was said
  float LogProb = 0;    // mean log-probability of its words (0 the surest)
  std::string Nearest;  // the grammar's nearest sentence
  float Fit = -10;      // mean log-probability of Whisper writing Nearest for this audio
  std::size_t Edits = 0, Letters = 0;  // how far from it, in letters of the text
  // Each candidate on its own, with its fit (empty where there was none):
  // the sentence nearest to the free text, the one written held to the
  // grammar, and the other recognizer's, with that recognizer's verdict.
  struct Candidate {
    std::string Words;
    float Fit = -10;
  };
  Candidate Free, Held, Also;
  std::size_t FreeEdits = 0;
  Verdict AlsoIs = Verdict::None;
  float AlsoConfidence = 0;
  // How many say the sentence taken (Nearest): the free text's nearest,
  // the held decoding, the other recognizer, and that recognizer once more
  // where it was sure of it.
  int Agree = 0;
};

// Where a sentence stops being sure, and where it stops being heard at
// all. The defaults were chosen for the base model with bench/whisper_bench
// on the tuning half of the development set (the most commands right with
// at most 1 % running something else and 3 % of the sounds that are no
// commands running anything): there the sentence's fit decides, the
// distance from the free text and the free text's own log-probability
// hardly add to it.
struct WhisperThresholds {
  float SureEdits = 0.50f;     // edits per letter up to which a sentence may be Sure
  float HeardEdits = 0.70f;    // ... and up to which it is Unsure rather than None
  float NoSpeech = 0.20f;      // above it: None
  float SureLogProb = -3.0f;   // the free text's log-probability below which: at best Unsure
  float SureFit = -2.5f;       // the sentence's fit below which it is at best Unsure
  float HeardFit = -4.0f;      // ... and below which it is None
  // With another recognizer beside Whisper, the sentence that more of them
  // say may be Sure on a poorer fit: at or above SureFit when one says it
  // (and then only the free text's nearest, within SureEdits of it), at or
  // above SureFitTwo when two do, SureFitMore when more do. The free
  // text's log-probability and HeardEdits play no part there; a sentence
  // that two or more say is heard down to HeardFitAgreed instead of
  // HeardFit.
  bool Agreement = false;
  float SureFitTwo = -2.5f, SureFitMore = -2.5f, HeardFitAgreed = -4.0f;
};

// The thresholds for a model file, alone or with pocketsphinx beside it
// (WhisperOptions::Also): the tiny model's fit tells commands from chatter
// less well, and its own choice leans on the distance and the free text's
// log-probability instead.
WhisperThresholds ThresholdsFor(const std::string& model, bool withSphinx = false);

// The verdict on evidence, with the confidence behind it.
Verdict WhisperVerdict(const WhisperEvidence& e, const WhisperThresholds& t, float* confidence);

struct WhisperOptions {
  std::string Model;  // a ggml model file (scripts/whisper-model writes them)
  int Threads = 0;    // 0: the cores this process may use, at most 4
  int Beam = 1;       // 1: greedy
  bool Prompt = true;  // prompt with the deck's, pages' and platforms' words
  // Besides the sentence nearest to Whisper's free text, decode once more
  // held to the grammar's sentences and take the one that fits better.
  bool Held = true;
  // The encoder looks at the utterance's length plus this much, not at
  // Whisper's 30 s window; 0 or less: the whole window.
  std::chrono::milliseconds Context{500};
  std::chrono::milliseconds Idle{std::chrono::minutes(3)};
  // Another recognizer (pocketsphinx) whose sentence is weighed too, by
  // the same fit; none: Whisper's own candidates alone.
  std::shared_ptr<Recognizer> Also;
  WhisperThresholds Thresholds;  // NewWhisperRecognizer's callers: ThresholdsFor(Model)
  // For the bench: called with the evidence of every recognition.
  std::function<void(const WhisperEvidence&)> OnEvidence;
};

// Whether this build has whisper.cpp in it.
bool WhisperBuilt();

// The Whisper recognizer. Where the build has none, or the model is
// missing, every Recognize answers an error that says so.
std::unique_ptr<Recognizer> NewWhisperRecognizer(WhisperOptions options);

// The recognizer the program uses: Whisper where VELTRANO_SPEECH_ENGINE is
// "whisper", the build has it and VELTRANO_WHISPER_MODEL names a model
// file that exists, with pocketsphinx's sentence weighed beside its own;
// pocketsphinx alone (with `sphinx`) otherwise. The idle time is the same
// for both.
std::unique_ptr<Recognizer> NewChosenRecognizer(Options sphinx);

}  // namespace veltrano::speech
