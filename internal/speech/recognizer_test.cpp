#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <thread>

#include "internal/speech/audio.h"
#include "internal/speech/grammar.h"
#include "internal/speech/judge.h"
#include "internal/speech/recognizer.h"
#include "internal/speech/testing_said.h"
#include "internal/testkit/files.h"
#include "internal/voice/parse.h"

// pocketsphinx 5prealpha's phone loop keeps its last path's segments in a
// list that freeing the decoder leaves behind (a few hundred bytes, once
// per decoder); the sanitizer build is told so, and nothing else. The C
// libraries keep no frame pointers: only a full unwind sees that call.
extern "C" const char* __lsan_default_suppressions() { return "leak:ps_seg_iter\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace veltrano::speech {
namespace {

using Recognition = testenv::Folder;

TEST_F(Recognition, WordsMissingFromTheDictionaryAreHeardAndTheModelIsDropped) {
  std::string missing;
  Options o = testenv::ProgramOptions(missing);
  if (!missing.empty()) GTEST_SKIP() << missing;
  o.Idle = std::chrono::milliseconds(200);
  auto rec = NewRecognizer(o);
  Vocabulary v;
  v.Names = {"Dota 2", "Fortnite", "Spotify", "Netflix"};
  const Grammar g = BuildGrammar(v);
  struct Case {
    const char* said;
    const char* written;
  } cases[] = {
      // "dota" is not in the model's dictionary: espeak-ng pronounces it
      // (on Windows, a guess from its letters).
      {"open dota two", "open dota 2"},
      {"volume thirty", "volume 30"},
  };
  for (const auto& c : cases) {
    const auto pcm = testenv::Said(dir_, c.said);
    ASSERT_FALSE(pcm.empty()) << c.said;
    auto heard = rec->Recognize(g, pcm);
    ASSERT_TRUE(heard.ok()) << heard.error().message();
    // The same command as typed: "the volume 30" is "volume 30".
    EXPECT_EQ(voice::Parse(g.Written(heard->Words)), voice::Parse(c.written))
        << c.said << ": " << heard->Words;
  }
  // A new grammar (a name added on the deck) is taken at once.
  v.Names.push_back("Zelda");
  const Grammar g2 = BuildGrammar(v);
  auto heard = rec->Recognize(g2, testenv::Said(dir_, "open zelda"));
  ASSERT_TRUE(heard.ok());
  EXPECT_EQ(heard->Words, "open zelda");

  EXPECT_TRUE(rec->Loaded());
  for (int i = 0; i < 200 && rec->Loaded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(rec->Loaded());
  // And it comes back on the next use.
  heard = rec->Recognize(g2, testenv::Said(dir_, "open spotify"));
  ASSERT_TRUE(heard.ok());
  EXPECT_EQ(heard->Words, "open spotify");
}

// Sounds made here, as a phone might send them when nobody gave a command.
std::vector<std::int16_t> Sound(const std::string& kind) {
  std::mt19937 rng(5);
  std::normal_distribution<double> white(0, 1);
  std::vector<double> x(kSampleRate * 3 / 2, 0.0);
  const double pi = 3.14159265358979323846;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    if (kind == "noise") x[i] = 2500 * white(rng);
    if (kind == "tone" && t > 0.3 && t < 1.2) x[i] = 5000 * std::sin(2 * pi * 440 * t);
    if (kind == "cough") {
      // Two bursts of breath: a fast rise, a quick fall.
      for (double start : {0.3, 0.75})
        if (t > start && t < start + 0.3)
          x[i] = 9000 * white(rng) * std::min(1.0, (t - start) / 0.01) *
                 std::exp(-(t - start) / 0.07);
    }
    x[i] += 30 * white(rng);  // the microphone's own hiss; alone, the silence
  }
  std::vector<std::int16_t> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::clamp(x[i], -32768.0, 32767.0));
  return out;
}

// Silence, noise, a tone, a cough and speech that is no command come back
// as nothing heard, where the recognizer used to answer the nearest
// sentence as sure ("up" for a cough, a command for chatter).
TEST_F(Recognition, WhatIsNoCommandIsNothingHeard) {
  std::string missing;
  Options o = testenv::ProgramOptions(missing);
  if (!missing.empty()) GTEST_SKIP() << missing;
  auto rec = NewRecognizer(o);
  Vocabulary v;
  v.Names = {"Spotify", "Netflix", "YouTube", "Mute", "Next", "Previous", "Play / Pause"};
  v.Pages = {"Home"};
  const Grammar g = BuildGrammar(v);
  struct Case {
    std::string what;
    std::vector<std::int16_t> audio;
    Verdict want;
  };
  std::vector<Case> cases;
  for (const char* kind : {"silence", "noise", "tone", "cough"})
    cases.push_back({kind, Sound(kind), Verdict::None});
  for (const char* said : {"how was your day", "knock knock", "what time is it"})
    cases.push_back({said, testenv::Said(dir_, said), Verdict::None});
  // Commands said plainly are heard, and never lost to "nothing heard";
  // against a grammar this small most of them are still only Unsure.
  for (const char* said : {"open spotify", "volume thirty", "go to page home"})
    cases.push_back({said, testenv::Said(dir_, said), Verdict::Unsure});
  for (const auto& c : cases) {
    ASSERT_FALSE(c.audio.empty()) << c.what;
    auto heard = rec->Recognize(g, c.audio);
    ASSERT_TRUE(heard.ok()) << heard.error().message();
    const std::string got = heard->Words + " at " + std::to_string(heard->Confidence);
    if (c.want == Verdict::None) {
      EXPECT_EQ(heard->Is, Verdict::None) << c.what << ": heard " << got;
      EXPECT_EQ(heard->Words, "") << c.what;
    } else {
      EXPECT_NE(heard->Is, Verdict::None) << c.what << ": heard " << got;
      EXPECT_EQ(heard->Words, c.what);
    }
  }
}

// The verdict on evidence as the decoder leaves it: figures of a plain
// command and of chatter heard as a command (from the speech bench's
// development set), and what no evidence can make sure.
TEST(Judge, VerdictFromEvidence) {
  auto ev = [](const char* words, double loud, int frames, int speech, double grammar,
               double phones, double worst, int phoneSpeech, double distance) {
    Evidence e;
    e.Sentences = {{words, 0.0}};
    e.Loud = loud;
    e.Frames = frames;
    e.SpeechFrames = speech;
    e.Grammar = grammar;
    e.Phones = phones;
    e.WorstWord = worst;
    e.PhoneSpeech = phoneSpeech;
    e.PhoneDistance = distance;
    e.Loop = true;
    return e;
  };
  const Evidence command = ev("open spotify", -17.7, 153, 96, -358.1, -49.4, -3.139, 93, 0.545);
  const Evidence chatter = ev("sign out", -16.9, 137, 42, -866.2, -160.0, -7.906, 95, 0.875);
  Evidence quiet = command;
  quiet.Loud = -60;
  Evidence brief = command;
  brief.SpeechFrames = 5;
  Evidence noLoop = command;
  noLoop.Loop = false;
  Evidence nothing = command;
  nothing.Sentences.clear();
  Evidence middling = command;
  middling.PhoneDistance = 1.0;
  middling.WorstWord = command.WorstWord - 3;
  struct Case {
    const char* what;
    const Evidence& e;
    Verdict want;
  } cases[] = {
      {"command", command, Verdict::Sure},   {"chatter", chatter, Verdict::None},
      {"quiet", quiet, Verdict::None},       {"brief", brief, Verdict::None},
      {"no loop", noLoop, Verdict::Unsure},  {"nothing", nothing, Verdict::None},
      {"middling", middling, Verdict::Unsure},
  };
  for (const auto& c : cases) {
    const Heard h = Judge(c.e);
    EXPECT_EQ(h.Is, c.want) << c.what << " at " << Weigh(c.e);
    EXPECT_EQ(h.Words.empty(), c.want == Verdict::None) << c.what;
    EXPECT_TRUE(h.Confidence >= 0 && h.Confidence <= 1) << c.what;
  }
  EXPECT_GT(Judge(command).Confidence, Judge(middling).Confidence);
  EXPECT_GT(Judge(middling).Confidence, Judge(chatter).Confidence);
}

TEST(RecognitionSetup, MissingModelIsAClearError) {
  Options o;
  o.ModelDir = "/nonexistent/en-us";
  o.DictPath = "/nonexistent/dict";
  auto heard = NewRecognizer(o)->Recognize(BuildGrammar({}), std::vector<std::int16_t>(1600));
  ASSERT_FALSE(heard.ok());
  EXPECT_NE(heard.error().message().find("not installed"), std::string::npos)
      << heard.error().message();
}

// A recognizer dropped while its idle watch is only starting ends at once.
// With a stop token the drop could wait for ever on a lost wake-up (about
// one drop in a hundred under wine on a busy machine).
TEST(RecognitionSetup, DroppedAtOnceEndsEveryTime) {
  Options o;
  o.ModelDir = "/nonexistent/en-us";
  for (int i = 0; i < 300; ++i) {
    auto rec = NewRecognizer(o);
    // Half are asked first, so that the drop meets the watch in both states;
    // without a model there is never one in memory.
    if (i % 2 == 0) {
      EXPECT_FALSE(rec->Loaded());
    }
  }
}

}  // namespace
}  // namespace veltrano::speech
