#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/server/testing_deck.h"
#include "internal/speech/audio.h"
#include "internal/speech/recognizer.h"
#include "internal/speech/testing_said.h"
#include "internal/testkit/files.h"

namespace veltrano::server {
namespace {

using decktest::Act;
using decktest::Btn;
using decktest::DeckEnv;

// Hears whatever the test says it hears, and keeps what it was asked.
class fakeEars : public speech::Recognizer {
 public:
  Result<speech::Heard> Recognize(const speech::Grammar& g,
                                  std::span<const std::int16_t> samples) override {
    std::lock_guard lock(mu);
    grammar = g.JSGF();
    heardSamples = samples.size();
    if (!fail.empty()) return Error(fail);
    speech::Heard h;
    h.Words = words;
    if (!words.empty()) h.Is = speech::Verdict::Sure;
    return h;
  }
  bool Loaded() override { return true; }

  std::mutex mu;
  std::string words;
  std::string fail;
  std::string grammar;
  std::size_t heardSamples = 0;
};

class Voice : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Page main;
    main.ID = "pg1";
    main.Name = "Main";
    main.Columns = 3;
    auto backup = Btn("bk", "Backup HD", Act("system", "lock"));
    backup.Phrases = {"save my notes"};
    main.Buttons = {backup, Btn("off", "Power", Act("system", "shutdown"))};
    config::Profile p;
    p.ID = "p1";
    p.Name = "Desk";
    p.Pages = {main};
    env.SetDeck({p});
    env.app.Speech = ears;
    token = env.AddDevice("Pixel");
  }

  httpx::Response Post(const std::string& contentType, std::string body,
                       const std::string& query = "?profileId=p1") {
    httpx::Headers h;
    h.Set("Authorization", "Bearer " + token);
    if (!contentType.empty()) h.Set("Content-Type", contentType);
    return env.Do(env.phone, "POST", "/api/voice" + query, std::move(h), std::move(body));
  }

  DeckEnv env;
  std::shared_ptr<fakeEars> ears = std::make_shared<fakeEars>();
  std::string token;
};

const std::string kSecond = speech::EncodeWAV(std::vector<std::int16_t>(speech::kSampleRate));

TEST_F(Voice, BadRequestsAreRefusedBeforeListening) {
  struct Case {
    std::string type;
    std::string body;
    std::string error;
  } cases[] = {
      {"", kSecond,
       "unsupported audio: no Content-Type \u2014 send 16 kHz mono 16-bit PCM as audio/wav"},
      {"audio/ogg", kSecond,
       "unsupported audio: Content-Type audio/ogg \u2014 send 16 kHz mono 16-bit PCM as audio/wav"},
      {"audio/wav", speech::EncodeWAV({1, 2}, 44100),
       "unsupported audio: 44100 Hz \u2014 send 16 kHz mono 16-bit PCM as audio/wav"},
      {"audio/wav", speech::EncodeWAV(std::vector<std::int16_t>(speech::kSampleRate * 11)),
       "audio too long: at most 10 seconds"},
      // Over the body limit that every request has.
      {"audio/L16; rate=16000", std::string(kMaxBody + 2, '\0'),
       "bad request body: request body too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + std::to_string(c.body.size()));
    auto r = Post(c.type, c.body);
    EXPECT_EQ(r.Status(), 400);
    EXPECT_EQ(decktest::JSON(r.Body()).value("error", ""), c.error);
  }
  EXPECT_TRUE(ears->grammar.empty());

  httpx::Headers h;
  h.Set("Content-Type", "audio/wav");
  EXPECT_EQ(env.Do(env.phone, "POST", "/api/voice", std::move(h), kSecond).Status(), 401);
}

TEST_F(Voice, WhatIsHeardRunsAsTheTypedCommand) {
  struct Case {
    std::string words;  // what the recognizer heard
    int status;
    std::string reply;
    std::vector<std::string> calls;
    std::vector<std::string> logged;
  } cases[] = {
      {"volume thirty", 200, R"({"ok":true,"message":"Volume 30%","heard":"volume 30"})", {},
       {"command by Pixel -> Volume 30% (200)"}},
      // A name that reads differently once spoken is written as the name.
      {"open backup h d", 200,
       R"({"ok":true,"message":"Opening Backup HD","heard":"open Backup HD","candidates":[{"id":"btn:bk","name":"Backup HD","kind":"button","score":1.04}]})",
       {"System(lock)"}, {"command by Pixel -> Opening Backup HD (200)"}},
      {"shut down", 409,
       R"({"ok":false,"message":"Shut down the PC?","needsConfirm":true,"heard":"shut down"})", {},
       {"command by Pixel -> Shutting down (409)"}},
      {"", 200, "{\"ok\":false,\"error\":\"Didn\u2019t catch that\",\"heard\":\"\"}", {},
       {"voice not understood"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words);
    ears->words = c.words;
    env.fake->ClearCalls();
    const std::size_t before = env.Log().size();
    auto r = Post("audio/wav", kSecond);
    EXPECT_EQ(r.Status(), c.status);
    EXPECT_EQ(r.Body(), c.reply + "\n");
    if (!c.calls.empty()) {
      EXPECT_EQ(env.fake->CallStrings(), c.calls);
    }
    auto log = env.Log();
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()),
              c.logged);
  }
  EXPECT_EQ(ears->heardSamples, static_cast<std::size_t>(speech::kSampleRate));
  // The grammar holds the deck's names and phrases.
  for (const char* part : {"backup h d", "save my notes", "power", "<pagename> = main"})
    EXPECT_NE(ears->grammar.find(part), std::string::npos) << part;
}

// The program's own recognizer and model (on Windows, the ones beside
// veltrano.exe) behind the endpoint: spoken audio in, the command run.
TEST_F(Voice, SpokenAudioIsRecognizedAndRun) {
  std::string missing;
  const speech::Options o = speech::testenv::ProgramOptions(missing);
  if (!missing.empty()) GTEST_SKIP() << missing;
  env.app.Speech = speech::NewRecognizer(o);
  testkit::TempDir tmp;
  const auto pcm = speech::testenv::Said(tmp.path(), "volume thirty");
  ASSERT_FALSE(pcm.empty());
  auto r = Post("audio/wav", speech::EncodeWAV(pcm));
  EXPECT_EQ(r.Status(), 200);
  const auto reply = decktest::JSON(r.Body());
  EXPECT_TRUE(reply.value("ok", false)) << r.Body();
  EXPECT_EQ(reply.value("message", ""), "Volume 30%");
  // The grammar lets a sentence start with "the"; it means the same.
  EXPECT_NE(reply.value("heard", "").find("volume 30"), std::string::npos) << r.Body();
}

TEST_F(Voice, LibraryNamesFollowAVerbAndTheirPlatformsMayFollowThem) {
  importer::Item sonic;
  sonic.ID = importer::MakeID("launchbox", "sonic 2");
  sonic.Name = "Sonic 2";
  sonic.Kind = "game";
  sonic.Source = "launchbox";
  sonic.Platform = "Sega Genesis";
  sonic.Action = Act("launch", "sonic2.exe");
  ASSERT_TRUE(env.lib.Replace("launchbox", {sonic}).ok());

  ears->words = "play sonic two on genesis";
  auto r = Post("audio/wav", kSecond);
  EXPECT_EQ(r.Status(), 200);
  EXPECT_EQ(decktest::JSON(r.Body()).value("heard", ""), "play sonic 2 on genesis");
  EXPECT_EQ(env.fake->CallStrings(), std::vector<std::string>{"Launch(sonic2.exe, , )"});
  // The deck's names may be said bare, the library's only after a verb; the
  // platform words are those of the library's platforms.
  for (const char* part : {"<libname> = sonic two", "| <deckname>;", "genesis", "sega"})
    EXPECT_NE(ears->grammar.find(part), std::string::npos) << part;
  for (const char* part : {"| <libname>;", "gamecube", "steam"})
    EXPECT_EQ(ears->grammar.find(part), std::string::npos) << part;
}

// A big library is held within the grammar's budget, the game launched
// last and the favorites first, and the kept grammar follows every change
// of the library, the last game and the deck.
TEST_F(Voice, ABigLibraryKeepsItsFavoritesAndLastGameWithinTheBudget) {
  auto game = [](const std::string& name, bool favorite) {
    importer::Item it;
    it.ID = importer::MakeID("launchbox", name);
    it.Name = name;
    it.Kind = "game";
    it.Source = "launchbox";
    it.Platform = "Arcade";
    it.Action = Act("launch", name + ".exe");
    it.Favorite = favorite;
    return it;
  };
  std::vector<importer::Item> games;
  for (int i = 0; i < 1200; ++i) games.push_back(game("Filler " + std::to_string(i), false));
  // Last in the library's order of names: only their marks bring them in.
  games.push_back(game("Xylophone Hero", false));
  games.push_back(game("Zork Treasure", true));
  games.push_back(game("Yonder Road", false));
  ASSERT_TRUE(env.lib.Replace("launchbox", games).ok());
  env.app.setLastGame(games.back().ID);

  auto grammarNow = [&] {
    ears->words = "";
    EXPECT_EQ(Post("audio/wav", kSecond).Status(), 200);
    std::lock_guard lock(ears->mu);
    return ears->grammar;
  };
  auto names = [](const std::string& g) {
    const auto at = g.find("<libname> = ");
    const std::string rule = g.substr(at, g.find(";\n", at) - at);
    return std::count(rule.begin(), rule.end(), '|') + 1;
  };
  std::string g = grammarNow();
  EXPECT_EQ(names(g), static_cast<long>(speech::Budget{}.Names));
  for (const char* part : {"zork treasure", "yonder road", "<deckname> = backup h d"})
    EXPECT_NE(g.find(part), std::string::npos) << part;
  EXPECT_EQ(g.find("xylophone"), std::string::npos);

  struct Change {
    const char* what;
    std::function<void()> make;
    const char* heard;  // in the grammar after the change
  } changes[] = {
      {"last game", [&] { env.app.setLastGame(importer::MakeID("launchbox", "Xylophone Hero")); },
       "xylophone hero"},
      {"library",
       [&] { ASSERT_TRUE(env.lib.Replace("launchbox", {game("Aardvark", false)}).ok()); },
       "<libname> = aardvark;"},
      {"deck",
       [&] {
         ASSERT_TRUE(env.app.Store
                         ->Update([](config::Config& c) {
                           c.Profiles[0].Pages[0].Buttons[0].Label = "Quiet Hours";
                           return OK();
                         })
                         .ok());
       },
       "quiet hours"},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    g = grammarNow();
    EXPECT_NE(g.find(c.heard), std::string::npos) << g.substr(0, 2000);
  }
  EXPECT_EQ(g.find("zork"), std::string::npos);
}

// With pronunciations at hand the server builds the index of every library
// name off the request: the budget's grammar until it is ready, then one
// that hears any name by its sounds, and a name far past the budget runs.
TEST_F(Voice, EveryLibraryNameOnceTheIndexIsBuilt) {
  testkit::TempDir tmp;
  testkit::WriteFile(tmp.path() / "dict", "hero HH IH R OW\nroad R OW D\n");
  env.app.SpeechOptions.DictPath = (tmp.path() / "dict").string();
  std::vector<importer::Item> games;
  for (int i = 0; i < 1200; ++i) {
    importer::Item it;
    it.Name = i == 1100 ? "Xylophone Hero" : "Filler " + std::to_string(i);
    it.ID = importer::MakeID("launchbox", it.Name);
    it.Kind = "game";
    it.Source = "launchbox";
    it.Action = Act("launch", it.Name + ".exe");
    games.push_back(it);
  }
  ASSERT_TRUE(env.lib.Replace("launchbox", games).ok());

  std::string g;
  for (int i = 0; i < 200; ++i) {
    ears->words = "";
    ASSERT_EQ(Post("audio/wav", kSecond).Status(), 200);
    {
      std::lock_guard lock(ears->mu);
      g = ears->grammar;
    }
    if (g.find("<sounds>") != std::string::npos) break;
    // The first answers come from the budget's grammar meanwhile.
    EXPECT_NE(g.find("<libname> = "), std::string::npos);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(g.find("<sounds>"), std::string::npos) << "the index was never ready";
  EXPECT_EQ(g.find("filler"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(env.app.DataDir) / "voice-words.txt"));

  ears->words = "play xylophone hero";
  auto res = Post("audio/wav", kSecond);
  ASSERT_EQ(res.Status(), 200);
  EXPECT_NE(res.Body().find("Opening Xylophone Hero"), std::string::npos) << res.Body();
}

TEST_F(Voice, WithoutARecognizerTheErrorSaysSo) {
  ears->fail = "voice: the speech model is not installed (/x)";
  auto r = Post("audio/wav", kSecond);
  EXPECT_EQ(r.Status(), 500);
  EXPECT_EQ(decktest::JSON(r.Body()).value("error", ""), ears->fail);
  env.app.Speech.reset();
  r = Post("audio/wav", kSecond);
  EXPECT_EQ(r.Status(), 500);
  EXPECT_EQ(decktest::JSON(r.Body()).value("error", ""),
            "voice on this PC is not available \u2014 use the browser\u2019s recognizer");
}

}  // namespace
}  // namespace veltrano::server
