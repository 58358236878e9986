#include "internal/speech/whisper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "internal/speech/grammar.h"
#include "internal/speech/testing_said.h"

namespace veltrano::speech {
namespace {

// The model the test hears with: VELTRANO_WHISPER_MODEL, else the smallest
// one scripts/whisper-model writes; empty when there is none.
std::string TestModel() {
  if (const char* m = std::getenv("VELTRANO_WHISPER_MODEL"); m != nullptr && *m != 0) return m;
  const char* home = std::getenv("HOME");
  if (home == nullptr) return "";
  const auto p = std::filesystem::path(home) / ".cache/veltrano-whisper/models/ggml-tiny.bin";
  return std::filesystem::exists(p) ? p.string() : "";
}

using WhisperRecognition = testenv::Folder;

TEST_F(WhisperRecognition, CommandsAreHeardChatterAndNoiseAreNotAndTheModelIsDropped) {
  if (!WhisperBuilt()) GTEST_SKIP() << "built without whisper.cpp (scripts/whisper-deps)";
  const std::string model = TestModel();
  if (model.empty()) GTEST_SKIP() << "no Whisper model (scripts/whisper-model tiny)";
  std::string missing;
  (void)testenv::ProgramOptions(missing);
  if (!missing.empty()) GTEST_SKIP() << missing;

  WhisperOptions o;
  o.Model = model;
  o.Idle = std::chrono::milliseconds(300);
  o.Thresholds = ThresholdsFor(model);
  auto rec = NewWhisperRecognizer(o);
  Vocabulary v;
  v.Names = {"Dota 2", "Fortnite", "Spotify", "Netflix"};
  v.Library = {"Rocket League", "Stardew Valley"};
  const Grammar g = BuildGrammar(v);
  struct Case {
    const char* said;
    const char* words;
  } commands[] = {
      {"open dota two", "open dota two"},
      {"volume thirty", "volume thirty"},
      {"play rocket league", "play rocket league"},
  };
  for (const auto& c : commands) {
    auto heard = rec->Recognize(g, testenv::Said(dir_, c.said));
    ASSERT_TRUE(heard.ok()) << heard.error().message();
    EXPECT_EQ(heard->Words, c.words) << c.said;
    EXPECT_NE(heard->Is, Verdict::None) << c.said;
  }
  // What must run nothing: chatter, and a room's noise without words.
  auto chatter = rec->Recognize(g, testenv::Said(dir_, "i think it is going to rain tomorrow"));
  ASSERT_TRUE(chatter.ok());
  EXPECT_EQ(chatter->Is, Verdict::None) << chatter->Words;
  std::vector<std::int16_t> hiss(kSampleRate * 3 / 2);
  std::mt19937 rng(3);
  std::normal_distribution<double> white(0, 300);
  for (auto& s : hiss) s = static_cast<std::int16_t>(white(rng));
  auto noise = rec->Recognize(g, hiss);
  ASSERT_TRUE(noise.ok());
  EXPECT_EQ(noise->Is, Verdict::None) << noise->Words;
  EXPECT_TRUE(noise->Words.empty());

  EXPECT_TRUE(rec->Loaded());
  for (int i = 0; i < 200 && rec->Loaded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(rec->Loaded());
}

// The pair the program takes with Whisper asked for: pocketsphinx's sentence
// weighed beside Whisper's, agreement as evidence. Its thresholds are the
// base model's, which the test takes where scripts/whisper-model wrote it.
TEST_F(WhisperRecognition, WithSphinxCommandsAreSureAndChatterNeverIs) {
  if (!WhisperBuilt()) GTEST_SKIP() << "built without whisper.cpp (scripts/whisper-deps)";
  const char* home = std::getenv("HOME");
  const auto model =
      std::filesystem::path(home ? home : "") / ".cache/veltrano-whisper/models/ggml-base.bin";
  if (!std::filesystem::exists(model)) GTEST_SKIP() << "no base model (scripts/whisper-model base)";
  std::string missing;
  Options sphinx = testenv::ProgramOptions(missing);
  if (!missing.empty()) GTEST_SKIP() << missing;

  // As NewChosenRecognizer makes it where VELTRANO_SPEECH_ENGINE=whisper.
  WhisperOptions o;
  o.Model = model.string();
  o.Also = NewRecognizer(sphinx);
  o.Thresholds = ThresholdsFor(o.Model, true);
  auto rec = NewWhisperRecognizer(o);
  Vocabulary v;
  v.Names = {"Dota 2", "Fortnite", "Spotify", "Netflix"};
  v.Library = {"Rocket League", "Stardew Valley"};
  const Grammar g = BuildGrammar(v);
  for (const char* said : {"open dota two", "volume thirty", "play rocket league"}) {
    auto heard = rec->Recognize(g, testenv::Said(dir_, said));
    ASSERT_TRUE(heard.ok()) << heard.error().message();
    EXPECT_EQ(heard->Words, said);
    EXPECT_EQ(heard->Is, Verdict::Sure) << said;
  }
  for (const char* said : {"how was your day", "knock knock", "what time is it"}) {
    auto heard = rec->Recognize(g, testenv::Said(dir_, said));
    ASSERT_TRUE(heard.ok()) << heard.error().message();
    EXPECT_NE(heard->Is, Verdict::Sure) << said << " heard as " << heard->Words;
  }
}

TEST(WhisperSetup, MissingModelIsAClearError) {
  WhisperOptions o;
  o.Model = "/nonexistent/ggml-tiny.bin";
  auto heard =
      NewWhisperRecognizer(o)->Recognize(BuildGrammar({}), std::vector<std::int16_t>(1600));
  ASSERT_FALSE(heard.ok());
  EXPECT_FALSE(heard.error().message().empty());
}

TEST(WhisperVerdicts, EvidenceDecides) {
  const WhisperThresholds t;
  struct Case {
    WhisperEvidence e;
    Verdict want;
  } cases[] = {
      {{"Mute.", 0.01f, -0.1f, "mute", -0.2f, 0, 5}, Verdict::Sure},
      {{"Mute.", 0.01f, -0.1f, "mute", -3.0f, 0, 5}, Verdict::Unsure},  // a poor fit
      {{"Mute.", 0.95f, -0.1f, "mute", -0.2f, 0, 5}, Verdict::None},    // nothing was said
      {{"Mute.", 0.01f, -0.1f, "mute", -6.0f, 0, 5}, Verdict::None},    // the sentence does not fit
      {{"How are you", 0.01f, -0.1f, "show", -0.2f, 10, 12}, Verdict::None},  // far from any
      {{"", 0.01f, -0.1f, "", -10.0f, 0, 0}, Verdict::None},
  };
  for (const auto& c : cases) {
    float confidence = -1;
    EXPECT_EQ(WhisperVerdict(c.e, t, &confidence), c.want) << c.e.Text;
    EXPECT_GE(confidence, 0);
    EXPECT_LE(confidence, 1);
  }
}

// With pocketsphinx beside Whisper, the more of them say a sentence, the
// poorer a fit may still be sure; one alone is sure only as Whisper's own
// nearly exact text.
TEST(WhisperVerdicts, AgreementDecidesWithSphinx) {
  const WhisperThresholds t = ThresholdsFor("/models/ggml-base.bin", true);
  ASSERT_TRUE(t.Agreement);
  auto ev = [](float fit, int agree, bool free, std::size_t freeEdits, float noSpeech = 0.01f) {
    WhisperEvidence e;
    e.Text = "Mute.";
    e.NoSpeech = noSpeech;
    e.Nearest = "mute";
    e.Fit = fit;
    e.Letters = 5;
    e.Free = {free ? "mute" : "mute it", -1};
    e.FreeEdits = freeEdits;
    e.Agree = agree;
    return e;
  };
  struct Case {
    WhisperEvidence e;
    Verdict want;
  } cases[] = {
      {ev(-1.0f, 1, true, 0), Verdict::Sure},     // Whisper's own text, a good fit
      {ev(-1.0f, 1, true, 3), Verdict::Unsure},   // ... but far from its text
      {ev(-1.0f, 1, false, 0), Verdict::Unsure},  // one decoding alone, not the free text
      {ev(-2.5f, 1, true, 0), Verdict::Unsure},   // alone on a middling fit
      {ev(-3.0f, 2, false, 0), Verdict::Sure},    // two agree on it
      {ev(-3.8f, 2, true, 0), Verdict::Unsure},
      {ev(-3.8f, 4, true, 0), Verdict::Sure},     // all of them, pocketsphinx sure
      {ev(-4.5f, 1, true, 0), Verdict::None},     // the sentence does not fit at all
      {ev(-4.5f, 2, true, 0), Verdict::Unsure},   // ... but two say it: asked
      {ev(-6.5f, 4, true, 0), Verdict::None},
      {ev(-0.5f, 4, true, 0, 0.9f), Verdict::None},  // nothing was said
  };
  for (const auto& c : cases) {
    float confidence = -1;
    EXPECT_EQ(WhisperVerdict(c.e, t, &confidence), c.want)
        << c.e.Fit << " agree " << c.e.Agree << " free " << c.e.Free.Words;
    EXPECT_GE(confidence, 0);
    EXPECT_LE(confidence, 1);
  }
  // Alone, the base model keeps its own thresholds.
  EXPECT_FALSE(ThresholdsFor("/models/ggml-base.bin").Agreement);
}

}  // namespace
}  // namespace veltrano::speech
