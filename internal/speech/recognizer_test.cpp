#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#ifndef _WIN32
#include "internal/platform/spawn_posix.h"
#endif
#include "internal/speech/audio.h"
#include "internal/speech/grammar.h"
#include "internal/speech/recognizer.h"
#include "internal/voice/parse.h"
#include "internal/testkit/files.h"

namespace veltrano::speech {
namespace {

class TempDir : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    testkit::WriteFile(dir_ / name, text);
    return (dir_ / name).string();
  }
  testkit::TempDir tmp_;
  const std::filesystem::path& dir_ = tmp_.path();
};

// Spoken audio at 16 kHz from espeak-ng: run here on Linux; on Windows,
// which has none, spoken on the build machine (CMakeLists.txt lists the
// sentences).
std::vector<std::int16_t> Say([[maybe_unused]] const std::filesystem::path& dir,
                              const std::string& text) {
#ifdef VELTRANO_SPEECH_SAID
  std::string name = text;
  for (char& c : name)
    if (c == ' ') c = '_';
  const std::string wav = testkit::ReadFile(std::filesystem::path(VELTRANO_SPEECH_SAID) / (name + ".wav"));
#else
  const auto file = (dir / "say.wav").string();
  auto run = platform::runBrief({"espeak-ng", "-v", "en-us", "-w", file, "--", text},
                                std::chrono::seconds(20), true);
  if (!run.ok() || run->exit.code != 0) return {};
  const std::string wav = testkit::ReadFile(file);
#endif
  auto pcm = WAVAt16k(wav);
  if (!pcm.ok()) return {};
  // A phone sends a little quiet around the words, and no microphone's
  // quiet is digital zero.
  std::vector<std::int16_t> out(kSampleRate / 4);
  out.insert(out.end(), pcm->begin(), pcm->end());
  out.resize(out.size() + kSampleRate / 4);
  unsigned seed = 1;
  for (auto& s : out) {
    seed = seed * 1103515245u + 12345u;
    s = static_cast<std::int16_t>(s + static_cast<int>((seed >> 16) % 61) - 30);
  }
  return out;
}

using Recognition = TempDir;

TEST_F(Recognition, WordsMissingFromTheDictionaryAreHeardAndTheModelIsDropped) {
#ifdef VELTRANO_PROGRAM_DIR
  // The model the build put beside the program, found as the program finds it.
  Options o = DefaultOptions(VELTRANO_PROGRAM_DIR);
  ASSERT_TRUE(std::filesystem::exists(std::filesystem::path(o.ModelDir) / "mdef")) << o.ModelDir;
#else
  Options o = DefaultOptions("");
  if (!std::filesystem::exists(o.ModelDir) || o.Espeak.empty())
    GTEST_SKIP() << "needs pocketsphinx-en-us and espeak-ng (scripts/bootstrap)";
#endif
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
    const auto pcm = Say(dir_, c.said);
    ASSERT_FALSE(pcm.empty()) << c.said;
    auto heard = rec->Recognize(g, pcm);
    ASSERT_TRUE(heard.ok()) << heard.error().message();
    // The same command as typed: "the volume 30" is "volume 30".
    EXPECT_EQ(voice::Parse(g.Written(*heard)), voice::Parse(c.written)) << c.said << ": " << *heard;
  }
  // A new grammar (a name added on the deck) is taken at once.
  v.Names.push_back("Zelda");
  const Grammar g2 = BuildGrammar(v);
  auto heard = rec->Recognize(g2, Say(dir_, "open zelda"));
  ASSERT_TRUE(heard.ok());
  EXPECT_EQ(*heard, "open zelda");

  EXPECT_TRUE(rec->Loaded());
  for (int i = 0; i < 200 && rec->Loaded(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(rec->Loaded());
  // And it comes back on the next use.
  heard = rec->Recognize(g2, Say(dir_, "open spotify"));
  ASSERT_TRUE(heard.ok());
  EXPECT_EQ(*heard, "open spotify");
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

}  // namespace
}  // namespace veltrano::speech
