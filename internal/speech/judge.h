// Whether a recording was the sentence the decoder found: the evidence the
// decoder leaves for its best sentence, weighed into a verdict.
//
// The grammar's search always ends on some sentence, whatever it heard: a
// cough comes back as "up", chatter as the nearest command. What tells
// them apart is how well that sentence explains the sound compared with
// what explains it best with no grammar at all (a loop of the model's
// phones over the same frames), word by word and whole, and whether the
// sound is loud and long enough to be speech.
//
// Pure functions and plain data; safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "internal/speech/recognizer.h"

namespace veltrano::speech {

struct Evidence {
  // The grammar's best sentences, best first, each once, with the search's
  // score (natural log) behind the first; the first is the decoder's answer.
  std::vector<std::pair<std::string, double>> Sentences;
  int Frames = 0;        // 10 ms frames of the recording
  int SpeechFrames = 0;  // frames the best sentence spends in words (not silence or noise)
  // The acoustic score (natural log) of the best sentence's path and of the
  // phone loop's best path over the same recording; Loop is false where no
  // phone loop ran.
  double Grammar = 0;
  double Phones = 0;
  int PhoneSpeech = 0;  // frames the phone loop spends in phones other than silence
  bool Loop = false;
  // The lowest of the sentence's words' scores against the phone loop over
  // the same frames, per frame.
  double WorstWord = 0;
  // How far the phones the loop heard are from the sentence's own phones:
  // their edit distance over the longer string, 0 alike, 1 nothing alike.
  double PhoneDistance = 0;
  double Loud = -100;  // the loud part of the recording (its 95th percentile frame), dB full scale
};

// The loudness that Evidence::Loud holds, of 16 kHz samples.
double Loudness(std::span<const std::int16_t> samples);

// The evidence weighed into one number: the higher, the likelier the best
// sentence is what was said.
double Weigh(const Evidence& e);

// The verdict on the evidence; Confidence is Weigh's number on a 0..1
// scale, one half where a sentence starts to run.
Heard Judge(const Evidence& e);

}  // namespace veltrano::speech
