#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "internal/server/testing_deck.h"
#include "internal/server/voicequeue.h"
#include "internal/speech/audio.h"
#include "internal/speech/recognizer.h"
#include "internal/speech/testing_said.h"
#include "internal/testkit/files.h"

// pocketsphinx keeps a small list from every search's segment walk (its
// ps_seg_iter), which the speech package's own tests suppress by name. The
// stacks here are cut short inside the library, so the suppression names
// the library: what this binary checks is the server's memory, not the
// engine's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:ps_seg_iter\nleak:libsphinxbase.so\n";
}

namespace veltrano::server {
namespace {

using decktest::Act;
using decktest::Btn;
using decktest::DeckEnv;

// Hears whatever the test says it hears, and keeps what it was asked.
// Closed, it holds every recognition until opened again.
class fakeEars : public speech::Recognizer {
 public:
  Result<speech::Heard> Recognize(const speech::Grammar& g,
                                  std::span<const std::int16_t> samples) override {
    std::unique_lock lock(mu);
    ++calls;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    grammar = g.JSGF();
    // The tests' recordings are a second long; the grammar made ready in
    // the background comes with a shorter silence.
    if (samples.size() == static_cast<std::size_t>(speech::kSampleRate)) heardGrammar = grammar;
    heardSamples = samples.size();
    if (!fail.empty()) return Error(fail);
    speech::Heard h;
    h.Words = words;
    h.Is = words.empty() ? speech::Verdict::None : is;
    h.Alternatives = alternatives;
    h.Hint = hint;
    return h;
  }
  bool Loaded() override { return true; }

  // Copies taken under the lock: the grammar is also made ready in the
  // background.
  std::string Grammar() {
    std::lock_guard lock(mu);
    return grammar;
  }
  // The grammar of the last recording a test sent.
  std::string HeardGrammar() {
    std::lock_guard lock(mu);
    return heardGrammar;
  }
  int Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
  std::size_t HeardSamples() {
    std::lock_guard lock(mu);
    return heardSamples;
  }

  // What the next recognitions hear.
  void Say(std::string w, speech::Verdict v = speech::Verdict::Sure,
           std::vector<std::string> alts = {}, std::string h = {}) {
    std::lock_guard lock(mu);
    words = std::move(w);
    is = v;
    alternatives = std::move(alts);
    hint = std::move(h);
  }

  void Open(bool o) {
    std::lock_guard lock(mu);
    open = o;
    changed.notify_all();
  }
  // Waits until this many recognitions have begun; false after 10 seconds.
  bool Began(int n) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls >= n; });
  }
  // Waits until a recognition's grammar holds `part`; false after 10 seconds.
  bool Listens(const std::string& part) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return grammar.find(part) != std::string::npos; });
  }

  std::mutex mu;
  std::condition_variable changed;
  bool open = true;
  int calls = 0;
  std::string words;
  speech::Verdict is = speech::Verdict::Sure;
  std::vector<std::string> alternatives;
  std::string hint;
  std::string fail;
  std::string grammar;
  std::string heardGrammar;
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
  EXPECT_TRUE(ears->Grammar().empty());

  httpx::Headers h;
  h.Set("Content-Type", "audio/wav");
  EXPECT_EQ(env.Do(env.phone, "POST", "/api/voice", std::move(h), kSecond).Status(), 401);
}

// Sure and harmless runs as typed; sure but beyond taking back, or
// unsure, asks with the sentences to choose from; nothing caught says so,
// with the nearest sentence where there is one.
TEST_F(Voice, WhatIsHeardRunsAsksOrIsNotCaught) {
  using speech::Verdict;
  const std::string backup =
      R"("candidates":[{"id":"btn:bk","name":"Backup HD","kind":"button","score":1.04}])";
  struct Case {
    std::string words;  // what the recognizer heard
    Verdict is;
    std::vector<std::string> alternatives;
    std::string hint;
    int status;
    std::string reply;
    std::vector<std::string> calls;
    std::vector<std::string> logged;
  } cases[] = {
      {"volume thirty", Verdict::Sure, {}, "", 200,
       R"({"ok":true,"message":"Volume 30%","heard":"volume 30"})",
       {"TapKey(174, 50)", "TapKey(175, 15)"}, {"command by Pixel -> Volume 30% (200)"}},
      // Locking cannot be taken back; a name that reads differently once
      // spoken is written as the name.
      {"open backup h d", Verdict::Sure, {}, "", 409,
       "{\"ok\":false,\"message\":\"Did you mean \u201copen Backup HD\u201d?\","
       "\"needsConfirm\":true,\"heard\":\"open Backup HD\"," +
           backup + ",\"choices\":[\"open Backup HD\"]}",
       {}, {"command by Pixel -> Opening Backup HD (409)"}},
      {"shut down", Verdict::Sure, {}, "", 409,
       // What needs a confirmation anyway asks its own question.
       R"({"ok":false,"message":"Shut down the PC?","needsConfirm":true,"heard":"shut down",)"
       R"("choices":["shut down"]})",
       {}, {"command by Pixel -> Shutting down (409)"}},
      // Unsure asks even for what is harmless; the same sentence twice is
      // offered once.
      {"volume thirty", Verdict::Unsure, {"volume thirteen", "volume thirty", "volume three"}, "",
       409,
       "{\"ok\":false,\"message\":\"Did you mean \u201cvolume 30\u201d?\",\"needsConfirm\":true,"
       "\"heard\":\"volume 30\",\"choices\":[\"volume 30\",\"volume 13\",\"volume 3\"]}",
       {}, {"voice by Pixel unsure (3 choices)"}},
      {"", Verdict::None, {}, "volume thirty", 200,
       "{\"ok\":false,\"error\":\"Didn\u2019t catch that\",\"heard\":\"\",\"hint\":\"volume 30\"}",
       {}, {"voice not understood"}},
      {"", Verdict::None, {}, "", 200,
       "{\"ok\":false,\"error\":\"Didn\u2019t catch that\",\"heard\":\"\"}", {},
       {"voice not understood"}},
      // Words with the verdict none are not acted on.
      {"volume thirty", Verdict::None, {}, "", 200,
       "{\"ok\":false,\"error\":\"Didn\u2019t catch that\",\"heard\":\"\"}", {},
       {"voice not understood"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words + " " + std::to_string(static_cast<int>(c.is)));
    ears->Say(c.words, c.is, c.alternatives, c.hint);
    env.fake->ClearCalls();
    const std::size_t before = env.Log().size();
    auto r = Post("audio/wav", kSecond);
    EXPECT_EQ(r.Status(), c.status);
    EXPECT_EQ(r.Body(), c.reply + "\n");
    EXPECT_EQ(env.fake->CallStrings(), c.calls);
    auto log = env.Log();
    EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before), log.end()),
              c.logged);
  }
  EXPECT_EQ(ears->HeardSamples(), static_cast<std::size_t>(speech::kSampleRate));
  // The grammar holds the deck's names and phrases.
  for (const char* part : {"backup h d", "save my notes", "power", "<pagename> = main"})
    EXPECT_NE(ears->HeardGrammar().find(part), std::string::npos) << part;
}

// A choice the phone taps goes back as the words it offered, to the typed
// command with confirm: the PC resolves them again, runs what they name,
// and logs the run as any command. Typed, the same words run at once.
TEST_F(Voice, AChoiceRunsFromItsWordsAndTypedCommandsDoNotAsk) {
  ears->Say("open backup h d", speech::Verdict::Unsure);
  auto asked = Post("audio/wav", kSecond);
  ASSERT_EQ(asked.Status(), 409);
  const auto choice = decktest::JSON(asked.Body())["choices"][0].get<std::string>();
  EXPECT_TRUE(env.fake->CallStrings().empty());

  struct Case {
    bool confirm;
    std::string text;
    int status;
    std::vector<std::string> calls;
  } cases[] = {
      {true, choice, 200, {"System(lock)"}},
      {false, choice, 200, {"System(lock)"}},
      {false, "shut down", 409, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    env.fake->ClearCalls();
    wire::Json body = {{"text", c.text}, {"profileId", "p1"}, {"confirm", c.confirm}};
    auto r = env.Phone("POST", "/api/command", token, wire::Encode(body));
    EXPECT_EQ(r.Status(), c.status) << r.Body();
    EXPECT_EQ(env.fake->CallStrings(), c.calls);
  }
  EXPECT_TRUE(env.Logged("command by Pixel -> Opening Backup HD (200)"));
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

  ears->Say("play sonic two on genesis");
  auto r = Post("audio/wav", kSecond);
  // Starting a game from the library asks first.
  EXPECT_EQ(r.Status(), 409);
  const auto reply = decktest::JSON(r.Body());
  EXPECT_EQ(reply.value("heard", ""), "play sonic 2 on genesis");
  EXPECT_EQ(reply["choices"], wire::Json::array({"play sonic 2 on genesis"}));
  EXPECT_TRUE(env.fake->CallStrings().empty());
  wire::Json tap = {{"text", reply["choices"][0]}, {"profileId", "p1"}, {"confirm", true}};
  EXPECT_EQ(env.Phone("POST", "/api/command", token, wire::Encode(tap)).Status(), 200);
  EXPECT_EQ(env.fake->CallStrings(), std::vector<std::string>{"Launch(sonic2.exe, , )"});
  // The deck's names may be said bare, the library's only after a verb; the
  // platform words are those of the library's platforms.
  for (const char* part : {"<libname> = sonic two", "[the]] <deckname>", "genesis", "sega"})
    EXPECT_NE(ears->HeardGrammar().find(part), std::string::npos) << part;
  for (const char* part : {"| <libname>;", "[the]] <libname>", "gamecube", "steam"})
    EXPECT_EQ(ears->HeardGrammar().find(part), std::string::npos) << part;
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
    ears->Say("");
    EXPECT_EQ(Post("audio/wav", kSecond).Status(), 200);
    return ears->HeardGrammar();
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
  // A game asks before it starts; the tapped choice starts it.
  ASSERT_EQ(res.Status(), 409) << res.Body();
  const auto reply = decktest::JSON(res.Body());
  ASSERT_EQ(reply["choices"], wire::Json::array({"play xylophone hero"})) << res.Body();
  wire::Json tap = {{"text", reply["choices"][0]}, {"profileId", "p1"}, {"confirm", true}};
  auto ran = env.Phone("POST", "/api/command", token, wire::Encode(tap));
  ASSERT_EQ(ran.Status(), 200);
  EXPECT_NE(ran.Body().find("Opening Xylophone Hero"), std::string::npos) << ran.Body();
}

TEST_F(Voice, WithoutARecognizerTheErrorSaysSo) {
  {
    std::lock_guard lock(ears->mu);
    ears->fail = "voice: the speech model is not installed (/x)";
  }
  auto r = Post("audio/wav", kSecond);
  EXPECT_EQ(r.Status(), 500);
  EXPECT_EQ(decktest::JSON(r.Body()).value("error", ""),
            "voice: the speech model is not installed (/x)");
  env.app.Speech.reset();
  r = Post("audio/wav", kSecond);
  EXPECT_EQ(r.Status(), 500);
  EXPECT_EQ(decktest::JSON(r.Body()).value("error", ""),
            "voice on this PC is not available \u2014 use the browser\u2019s recognizer");
}

// The queue alone: a full queue refuses, a sender's newer job takes its
// waiting one's place (which is dropped as replaced), and closing drops
// what still waits.
TEST(VoiceQueue, ReplacesBoundsAndDropsOnClosing) {
  std::mutex mu;
  std::vector<std::string> events;
  auto note = [&](std::string e) {
    std::lock_guard lk(mu);
    events.push_back(std::move(e));
  };
  auto job = [&](std::string sender, std::string name) {
    return voiceQueue::job{sender, [&, name] { note("ran " + name); },
                           [&, name](voiceQueue::dropped why) {
                             note((why == voiceQueue::dropped::replaced ? "replaced " : "closed ") +
                                  name);
                           }};
  };
  std::promise<void> release, started, hold, holding;
  std::shared_future<void> gate = release.get_future().share();
  std::shared_future<void> held = hold.get_future().share();
  std::thread opener;
  {
    voiceQueue q(1, 2);
    ASSERT_TRUE(q.Add({"busy", [&] { started.set_value(); gate.wait(); }, {}}));
    started.get_future().wait();
    EXPECT_TRUE(q.Add(job("a", "a1")));
    EXPECT_TRUE(q.Add(job("b", "b1")));
    EXPECT_TRUE(q.Add(job("a", "a2")));
    EXPECT_FALSE(q.Add(job("c", "c1")));
    EXPECT_EQ(q.Waiting(), 2u);
    release.set_value();
    for (int i = 0; i < 2000 && q.Waiting() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Once b1 has run, the worker is held again and d1 waits; closing
    // drops it, then waits for the held job.
    ASSERT_TRUE(q.Add({"busy", [&] { holding.set_value(); held.wait(); }, {}}));
    holding.get_future().wait();
    EXPECT_TRUE(q.Add(job("d", "d1")));
    opener = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      hold.set_value();
    });
  }
  opener.join();
  EXPECT_EQ(events, (std::vector<std::string>{"replaced a1", "ran a2", "ran b1", "closed d1"}));
}

// Over the listeners: recordings wait on the voice workers, not on request
// threads. While a phone's recordings wait, another phone and the settings
// page are answered; the phone's newer recording replaces its waiting one,
// which answers at once; another phone's recording waits its own turn.
TEST_F(Voice, RecordingsWaitOffTheRequestThreads) {
  env.Listen();
  const std::string other = env.AddDevice("Tablet");
  ears->Say("volume thirty");
  ears->Open(false);

  auto send = [&](const std::string& tok) {
    auto c = env.PhoneClient();
    auto h = env.BearerHeader(tok);
    h.Set("Content-Type", "audio/wav");
    auto r = c->Do("POST", "/api/voice?profileId=p1", h, kSecond);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : httpx::testing::ClientResponse{};
  };
  auto waitFor = [&](std::size_t n) {
    for (int i = 0; i < 2000 && env.app.VoiceWaiting() != n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return env.app.VoiceWaiting() == n;
  };
  std::vector<httpx::testing::ClientResponse> replies(5);
  std::vector<std::jthread> phones;
  // However the test ends, nothing stays held.
  struct opener {
    fakeEars& ears;
    ~opener() { ears.Open(true); }
  } open{*ears};
  // Two recognitions under way (one per worker), then one waiting.
  phones.emplace_back([&] { replies[0] = send(token); });
  ASSERT_TRUE(ears->Began(1));
  phones.emplace_back([&] { replies[1] = send(token); });
  ASSERT_TRUE(ears->Began(2));
  phones.emplace_back([&] { replies[2] = send(token); });
  ASSERT_TRUE(waitFor(1));
  phones.emplace_back([&] { replies[3] = send(token); });
  // The replaced recording answers while the recognizer is still closed.
  phones[2].join();
  EXPECT_EQ(replies[2].status, 409);
  const auto replaced = decktest::JSON(replies[2].body);
  EXPECT_EQ(replaced.value("error", ""), "replaced by a newer recording");
  EXPECT_TRUE(replaced.value("replaced", false));
  ASSERT_TRUE(waitFor(1));

  auto state = env.PhoneClient()->Do("GET", "/api/state", env.BearerHeader(other));
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->status, 200);
  auto admin = env.AdminClient()->Do("GET", "/api/state", env.AdminHeader());
  ASSERT_TRUE(admin.ok());
  EXPECT_EQ(admin->status, 200);
  phones.emplace_back([&] { replies[4] = send(other); });
  ASSERT_TRUE(waitFor(2));

  ears->Open(true);
  for (auto& t : phones)
    if (t.joinable()) t.join();
  for (std::size_t i : {0u, 1u, 3u, 4u}) {
    EXPECT_EQ(replies[i].status, 200) << i << ": " << replies[i].body;
    EXPECT_EQ(decktest::JSON(replies[i].body).value("message", ""), "Volume 30%") << i;
  }
  EXPECT_EQ(ears->Calls(), 4);
}

// Once voice has been used, a change of the deck has the new grammar taken
// by the recognizer in the background, before anyone speaks; a PC that
// never heard a command does no such work.
TEST_F(Voice, ADeckChangeGetsTheGrammarReadyAhead) {
  auto save = [&](const std::string& label) {
    auto c = env.store->Get();
    c.Profiles[0].Pages[0].Buttons[0].Label = label;
    auto r = env.Admin("PUT", "/api/layout", decktest::LayoutBody(c.Rev, c.Profiles));
    ASSERT_EQ(r.Status(), 200) << r.Body();
  };
  save("Quiet Hours");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ears->Calls(), 0);

  ears->Say("volume thirty");
  ASSERT_EQ(Post("audio/wav", kSecond).Status(), 200);
  save("Night Lights");
  EXPECT_TRUE(ears->Listens("night lights"));
  EXPECT_EQ(ears->Calls(), 2);
}

}  // namespace
}  // namespace veltrano::server
