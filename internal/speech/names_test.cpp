#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bench/game_names.h"
#include "internal/speech/grammar.h"
#include "internal/speech/names.h"
#include "internal/speech/testing_said.h"
#include "internal/speech/twopass.h"
#include "internal/speech/words.h"
#include "internal/voice/parse.h"

namespace veltrano::speech {
namespace {

using NameIndexFiles = testenv::Folder;

// A small dictionary; every other word is guessed from its letters or
// given by the stand-in for espeak-ng, which counts what it is asked.
constexpr const char* kDict =
    "rocket R AA K AH T\n"
    "league L IY G\n"
    "pocket P AA K AH T\n"
    "racing R EY S IH NG\n"
    "sixty S IH K S T IY\n"
    "four F AO R\n"
    "n EH N\n"
    "halo HH EY L OW\n"
    "two T UW\n";

TEST_F(NameIndexFiles, NearestFindsTheNameFromItsOwnAndFromMisheardPhones) {
  std::vector<std::string> names = {"Rocket League", "Pocket League", "Rocket Racing",
                                    "N64 Racing",    "Halo 2",        "Halo"};
  const std::string dict = Write("dict", kDict);
  auto index = NameIndex::Build(names, {.DictPath = dict}, "");
  ASSERT_TRUE(index.ok()) << index.error().message();
  ASSERT_EQ((*index)->size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto own = (*index)->PhonesOf(i);
    auto near = (*index)->Nearest(own, 3);
    ASSERT_FALSE(near.empty());
    EXPECT_EQ(near[0].Name, names[i]);
    EXPECT_EQ(near[0].Distance, 0);
  }
  struct Case {
    const char* heard;  // phones as a loop of sounds may hear them
    const char* nearest;
  } cases[] = {
      {"R AA K AH D L IY G", "Rocket League"},   // a stop for a stop
      {"P AA K IH T L IY G", "Pocket League"},   // a vowel for a vowel
      {"R AA K AH T R EY S IH N", "Rocket Racing"},  // the end cut short
      {"HH EY L OW T UW", "Halo 2"},
      {"HH EY L OW", "Halo"},
  };
  for (const auto& c : cases) {
    auto near = (*index)->Nearest(PhoneIDs(c.heard), 2);
    ASSERT_FALSE(near.empty()) << c.heard;
    EXPECT_EQ(near[0].Name, c.nearest) << c.heard;
  }
  // Said as the grammar hears it, written as the library has it.
  EXPECT_EQ((*index)->Respelled("n sixty four racing"), "N64 Racing");
  EXPECT_EQ((*index)->Respelled("rocket league"), "");
  Vocabulary v;
  v.Index = *index;
  const Grammar g = BuildGrammar(v);
  EXPECT_EQ(g.Written("play n sixty four racing"), "play N64 Racing");
  EXPECT_NE(g.JSGF().find("<sounds>"), std::string::npos);
  EXPECT_EQ(g.JSGF().find("rocket"), std::string::npos);

  // The second pass: the closest names whole, pronounced by the index, and
  // only sentences that name something.
  v.Pages = {"Games"};
  const Grammar narrow = BuildGrammar(v).Narrowed({"Rocket League", "Pocket League"}, true);
  EXPECT_EQ(narrow.Index(), nullptr);
  EXPECT_NE(narrow.JSGF().find("<libname> = pocket league | rocket league;"), std::string::npos);
  EXPECT_NE(narrow.JSGF().find("<pagename> = games"), std::string::npos);
  for (const char* gone : {"<sounds>", "<volume>", "<phrase>"})
    EXPECT_EQ(narrow.JSGF().find(gone), std::string::npos) << gone;
  EXPECT_EQ(narrow.Pronunciations().at("pocket"), std::vector<std::string>{"P AA K AH T"});
}

// Many names: the pairs of phones find the name among 100,000 without
// measuring each.
TEST_F(NameIndexFiles, NearestAmongManyNames) {
  std::mt19937 rng(5);
  auto names = bench::GameTitles(100000, rng);
  names.push_back("Pocket League");
  const std::string dict = Write("dict", kDict);
  auto index = NameIndex::Build(names, {.DictPath = dict}, "");
  ASSERT_TRUE(index.ok()) << index.error().message();
  auto near = (*index)->Nearest(PhoneIDs("P AA K IH T L IY G"), 5);
  ASSERT_FALSE(near.empty());
  EXPECT_EQ(near[0].Name, "Pocket League");
}

TEST_F(NameIndexFiles, PronunciationsAreKeptInTheDataFolder) {
  const std::string dict = Write("dict", kDict);
  std::vector<std::string> asked;
  NameIndex::Pronouncer how{.DictPath = dict,
                            .Ipas = [&](const std::vector<std::string>& words) {
                              asked.insert(asked.end(), words.begin(), words.end());
                              return Result<std::vector<std::string>>(
                                  std::vector<std::string>(words.size(), "zɔːɹvɛl"));
                            },
                            .MaxAsked = 1};
  const std::string cache = (dir_ / "data").string();
  auto first = NameIndex::Build({"Zorvel Quest", "Rocket League"}, how, cache);
  ASSERT_TRUE(first.ok()) << first.error().message();
  // One word asked for ("quest" or "zorvel"), the other guessed for now.
  EXPECT_EQ(asked.size(), 1u);
  asked.clear();
  auto second = NameIndex::Build({"Zorvel Quest", "Rocket League"}, how, cache);
  ASSERT_TRUE(second.ok());
  // Only the guessed word is asked again; the file held the other.
  EXPECT_EQ(asked.size(), 1u);
  asked.clear();
  auto third = NameIndex::Build({"Zorvel Quest", "Rocket League"}, how, cache);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(asked.empty());
  std::map<std::string, std::vector<std::string>> prons;
  (*third)->PronunciationsOf("Zorvel Quest", prons);
  EXPECT_EQ(prons["zorvel"], std::vector<std::string>{"Z AO R V EH L"});
  // A file that is not ours is built anew, not trusted.
  testkit::WriteFile(dir_ / "data" / "voice-words.txt", "zorvel\tAA\n");
  how.MaxAsked = 10;
  auto fourth = NameIndex::Build({"Zorvel Quest"}, how, cache);
  ASSERT_TRUE(fourth.ok());
  prons.clear();
  (*fourth)->PronunciationsOf("Zorvel Quest", prons);
  EXPECT_EQ(prons["zorvel"], std::vector<std::string>{"Z AO R V EH L"});
}

// Every name of a big library can be said: one far past the 750 that the
// grammar used to hold whole is heard, names that sound alike stay apart,
// and a game that is not in the library is not answered with the nearest.
using EveryName = testenv::Folder;

TEST_F(EveryName, AnyNameIsHeardAndAnAbsentOneIsRefused) {
  std::string missing;
  Options o = testenv::ProgramOptions(missing);
  if (!missing.empty()) GTEST_SKIP() << missing;
  std::mt19937 rng(2026);
  auto names = bench::GameTitles(3000, rng);
  // Far past the first 750, and two that differ in one sound.
  names.insert(names.end(), {"Stardew Kingdom Racing", "Rocket League", "Pocket League"});
  NameIndex::Pronouncer how{.DictPath = o.DictPath};
  if (!o.Espeak.empty())
    how.Ipas = [&](const std::vector<std::string>& w) { return EspeakIPAs(o.Espeak, w); };
  auto index = NameIndex::Build(names, how, (dir_ / "data").string());
  ASSERT_TRUE(index.ok()) << index.error().message();
  Vocabulary v;
  v.Names = {"Spotify", "Netflix", "Mute"};
  v.Index = *index;
  const Grammar g = BuildGrammar(v);
  auto rec = NewRecognizer(o);

  struct Case {
    const char* said;
    const char* written;  // empty: refused
  } cases[] = {
      {"play stardew kingdom racing", "play Stardew Kingdom Racing"},
      {"play rocket league", "play Rocket League"},
      {"play pocket league", "play Pocket League"},
      {"volume thirty", "volume 30"},
      {"play ocean castle thunder", ""},
  };
  for (const auto& c : cases) {
    const auto pcm = testenv::Said(dir_, c.said);
    ASSERT_FALSE(pcm.empty()) << c.said;
    auto heard = rec->Recognize(g, pcm);
    ASSERT_TRUE(heard.ok()) << heard.error().message();
    if (*c.written == '\0') {
      EXPECT_EQ(heard->Is, Verdict::None) << c.said << ": " << heard->Words;
      EXPECT_EQ(heard->Words, "") << c.said;
      continue;
    }
    EXPECT_EQ(voice::Parse(g.Written(heard->Words)), voice::Parse(c.written))
        << c.said << ": " << heard->Words;
  }
}

}  // namespace
}  // namespace veltrano::speech
