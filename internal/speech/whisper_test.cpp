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

}  // namespace
}  // namespace veltrano::speech
