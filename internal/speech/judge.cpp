#include "internal/speech/judge.h"

#include <algorithm>
#include <cmath>

namespace veltrano::speech {

namespace {

// A weighed sum of what the decoder found, chosen with bench/speech_bench
// (--dump, then a logistic fit) on the tuning half of its development set:
// six voices of three speech engines, clean, in noise, babble and a
// reverberant room. The half held apart (seven other voices, other
// sentences) is where its figures are reported. Per frame of speech: the
// sentence's acoustic score against the phone loop's, the sentence's
// own score, and its worst word's against the loop; then how much of the
// loop's speech the sentence's words cover, how long they are (log of
// frames), how much of the recording they take, and how far the loop's
// phones are from the sentence's.
constexpr double kWeights[] = {-0.5219, 0.8069, 0.4165, -0.0270, 1.8459, -3.1082, -4.6918};
constexpr double kBias = 1.9977;
// Where the sum falls: at or above kSure the sentence runs; from kUnsure
// the user is asked; below that nothing was said, and from kHint the
// sentence is offered as what might have been meant. kSure keeps 97 % of
// the tuning half's sounds that are no command from running.
constexpr double kSure = 0.4;
constexpr double kUnsure = -1.1;
constexpr double kHint = -2.6;
constexpr double kQuietDB = -50;  // quieter than this is no speech at all
constexpr int kMinSpeech = 10;    // nor are fewer frames of words than this (100 ms)

}  // namespace

double Loudness(std::span<const std::int16_t> samples) {
  constexpr std::size_t kFrame = 160;
  std::vector<double> db;
  for (std::size_t at = 0; at + kFrame <= samples.size(); at += kFrame) {
    double sum = 0;
    for (std::size_t i = at; i < at + kFrame; ++i) sum += double(samples[i]) * samples[i];
    db.push_back(10 * std::log10(sum / kFrame / (32768.0 * 32768.0) + 1e-12));
  }
  if (db.empty()) return -100;
  const std::size_t k = db.size() * 95 / 100;
  std::nth_element(db.begin(), db.begin() + static_cast<long>(k), db.end());
  return db[k];
}

double Weigh(const Evidence& e) {
  const double speech = std::max(1, e.SpeechFrames);
  const double x[] = {(e.Grammar - e.Phones) / speech,
                      e.Grammar / speech,
                      e.WorstWord,
                      speech / std::max(1, e.PhoneSpeech),
                      std::log(speech),
                      speech / std::max(1, e.Frames),
                      e.PhoneDistance};
  double sum = kBias;
  for (std::size_t i = 0; i < std::size(x); ++i) sum += kWeights[i] * x[i];
  return sum;
}

Heard Judge(const Evidence& e) {
  Heard h;
  if (e.Sentences.empty() || e.Sentences[0].first.empty()) return h;
  const std::string& best = e.Sentences[0].first;
  if (e.Loud < kQuietDB || e.SpeechFrames < kMinSpeech) return h;
  if (!e.Loop) {
    // Without the phone loop there is nothing to weigh the sentence
    // against: ask before acting on it.
    h.Words = best;
    h.Is = Verdict::Unsure;
    h.Confidence = 0.5f;
    return h;
  }
  const double sum = Weigh(e);
  h.Confidence = static_cast<float>(1 / (1 + std::exp(-(sum - kSure))));
  if (sum < kUnsure) {
    if (sum >= kHint) h.Hint = best;
    return h;
  }
  h.Words = best;
  for (std::size_t i = 1; i < e.Sentences.size() && h.Alternatives.size() < 3; ++i)
    h.Alternatives.push_back(e.Sentences[i].first);
  h.Is = sum >= kSure ? Verdict::Sure : Verdict::Unsure;
  return h;
}

}  // namespace veltrano::speech
