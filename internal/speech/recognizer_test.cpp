#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "internal/speech/audio.h"
#include "internal/speech/grammar.h"
#include "internal/speech/recognizer.h"
#include "internal/speech/testing_said.h"
#include "internal/testkit/files.h"
#include "internal/voice/parse.h"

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
    if (i % 2 == 0) (void)rec->Loaded();
  }
}

}  // namespace
}  // namespace veltrano::speech
