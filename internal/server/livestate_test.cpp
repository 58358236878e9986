/*
 * Checks what phones hear over their live connections, and what they may do there, against a real
 * server whose players and mixer are fakes. A test changes the fakes, the store or the settings,
 * the hub's thread notices and publishes, and a WebSocket client reads the result; requests for
 * covers and button presses go over HTTP to the same server. Because publishing happens on another
 * thread, tests call WaitIdle before they look at state that no received message vouches for. The
 * last test runs a hub alone with a store and a sender of its own.
 */
#include "internal/server/livestate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "internal/httpx/testing_websocket.h"
#include "internal/platform/media/fake_media.h"
#include "internal/server/testing_deck.h"

namespace veltrano::server {
namespace {

using namespace std::chrono_literals;
using decktest::Act;
using decktest::Btn;
using decktest::DeckEnv;
using decktest::JSON;
using httpx::testing::WsClient;
using platform::FakeMediaPlayers;
using platform::FakeMixer;
using platform::MediaCommand;
using platform::NowPlaying;
using platform::Player;
using platform::PlayState;

// A player in mid-track. Position and length are in microseconds, while messages carry
// milliseconds, so 180'000'000 here arrives as a "len" of 180000. Each call gives the same id and
// the cover tag c1, so a test that needs a different cover must set its own tag.
Player Song(std::string title, PlayState state = PlayState::playing) {
  Player p;
  p.id = "org.mpris.MediaPlayer2.mpv";
  p.name = "mpv";
  p.title = std::move(title);
  p.artist = "The Testers";
  p.state = state;
  p.position = 61'000'000;
  p.length = 180'000'000;
  // The position holds for this instant; a message made later reports a "pos" that has moved on
  // from it.
  p.positionAt = std::chrono::steady_clock::now();
  p.canPlay = p.canPause = p.canNext = p.canPrevious = p.canSeek = true;
  p.coverTag = "c1";
  return p;
}

// A server object with stand-ins for the players and the mixer, on real
// listeners.
class LiveState : public ::testing::Test {
 protected:
  // The app and the engine get the same two fakes, so a button press run by the engine and a
  // message composed by the hub see one state. Listening comes last, once both are wired.
  LiveState()
      : env(nullptr, nullptr, [this](App& a) {
          a.Players = players;
          a.Mixer = mixer;
        }) {
    env.engine->Media = NewMediaControl(players, mixer);
    env.Listen();
  }

  // A phone that presented its token and read everything sent at once:
  // ready, then one message of each kind, by kind.
  std::unique_ptr<WsClient> Connect(const std::string& token,
                                    std::map<std::string, wire::Json>* first = nullptr) {
    httpx::testing::DialOptions o;
    o.tls = true;
    httpx::Headers h;
    h.Set("Origin", "https://" + env.phoneSrv->Addr());
    h.Set("Authorization", "Bearer " + token);
    auto c = WsClient::Dial(env.phoneSrv->Addr(), "/api/live", h, o);
    // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded
    // and null returned; callers assert on the pointer before using it.
    if (!c.ok()) {
      ADD_FAILURE() << c.error().message();
      return nullptr;
    }
    EXPECT_EQ(*(*c)->Read(), R"({"t":"ready"})");
    // The kinds are listed in alphabetical order, which is also the order in which a std::map such
    // as the hub's latest_ is walked. A new kind of message must be added at its place here, or
    // the reads after it fail.
    for (const char* kind : {"deck", "input", "media", "volume"}) {
      auto r = (*c)->Read();
      EXPECT_TRUE(r.ok());
      if (!r.ok()) return nullptr;
      wire::Json j = JSON(*r);
      EXPECT_EQ(j.value("t", ""), kind) << *r;
      if (first) (*first)[kind] = j;
    }
    return std::move(*c);
  }

  // The next message of this kind, skipping others.
  static wire::Json Next(WsClient& c, std::string_view kind) {
    // Bounded, so that a run of other kinds ends in a failure instead of an endless loop. A
    // skipped message is gone: ask for kinds in the order they arrive.
    for (int i = 0; i < 10; ++i) {
      auto r = c.Read();
      if (!r.ok()) {
        ADD_FAILURE() << r.error().message();
        return {};
      }
      wire::Json j = JSON(*r);
      if (j.value("t", "") == kind) return j;
    }
    ADD_FAILURE() << "no " << kind << " message";
    return {};
  }

  // Both fakes are declared ahead of env because members are initialised in declaration order, and
  // env's constructor is handed the callback that reads them.
  std::shared_ptr<FakeMediaPlayers> players = std::make_shared<FakeMediaPlayers>();
  std::shared_ptr<FakeMixer> mixer = std::make_shared<FakeMixer>();
  DeckEnv env;
};

TEST_F(LiveState, APhoneGetsTheStateAtOnceAndEveryChangeAfter) {
  players->Set(NowPlaying{{Song("First Song")}});
  // Without this wait the phone could join before the hub has taken up the song, and its first
  // media message would lack it.
  ASSERT_TRUE(env.app.LiveState()->WaitIdle(2s));
  const std::string token = env.AddDevice();
  std::map<std::string, wire::Json> first;
  auto c = Connect(token, &first);
  ASSERT_TRUE(c);
  EXPECT_EQ(first["deck"]["rev"], env.store->Get().Rev);
  EXPECT_EQ(first["deck"]["paused"], false);
  EXPECT_EQ(first["input"], JSON(R"({"t":"input"})"));
  EXPECT_EQ(first["volume"], JSON(R"({"t":"volume","percent":50,"muted":false})"));
  const wire::Json& p = first["media"]["players"][0];
  EXPECT_EQ(p["title"], "First Song");
  EXPECT_EQ(p["artist"], "The Testers");
  EXPECT_EQ(p["state"], "playing");
  EXPECT_EQ(p["len"], 180000);
  // 61'000'000 microseconds is 61000 ms, and the song plays on until the message is made. The
  // upper bound leaves nine seconds for a slow machine.
  EXPECT_GE(p["pos"].get<std::int64_t>(), 61000);
  EXPECT_LT(p["pos"].get<std::int64_t>(), 70000);
  EXPECT_EQ(p["cover"], "c1");
  EXPECT_EQ(p["seek"], true);

  struct Case {
    std::string name;
    std::function<void()> change;
    std::string kind;
    std::function<void(const wire::Json&)> check;
  };
  // The cases share one connection and run in order, each starting from the state the one before
  // left. The last changes nothing: it reads the input message that the pause in the case before
  // it also caused.
  const Case cases[] = {
      {"a layout save",
       [&] {
         const auto rev = env.store->Get().Rev;
         auto r = env.Admin("PUT", "/api/layout",
                            decktest::LayoutBody(rev, decktest::Deck({Btn("b1", "One", Act("media", "mute"))})));
         EXPECT_EQ(r.Status(), 200) << r.Body();
       },
       "deck",
       [&](const wire::Json& j) { EXPECT_EQ(j["rev"], env.store->Get().Rev); }},
      {"the volume set on the PC", [&] { mixer->Change({.percent = 30, .muted = true}); },
       "volume",
       [](const wire::Json& j) {
         EXPECT_EQ(j, JSON(R"({"t":"volume","percent":30,"muted":true})"));
       }},
      {"a new track", [&] { players->Set(NowPlaying{{Song("Second Song", PlayState::paused)}}); },
       "media",
       [](const wire::Json& j) {
         EXPECT_EQ(j["players"][0]["title"], "Second Song");
         EXPECT_EQ(j["players"][0]["state"], "paused");
       }},
      {"the player gone mid-track", [&] { players->Set(NowPlaying{}); }, "media",
       [](const wire::Json& j) { EXPECT_EQ(j["players"], wire::Json::array()); }},
      {"paused from the tray",
       [&] {
         ASSERT_TRUE(env.store
                         ->Update([](config::Config& cfg) {
                           cfg.Settings.Paused = true;
                           // Update keeps the revision as the callback leaves it, so the callback
                           // raises it itself.
                           ++cfg.Rev;
                           return OK();
                         })
                         .ok());
       },
       "deck", [](const wire::Json& j) { EXPECT_EQ(j["paused"], true); }},
      {"and so no input", [] {}, "input",
       [](const wire::Json& j) { EXPECT_EQ(j["refused"], "Veltrano is paused on the PC"); }},
  };
  for (const auto& cs : cases) {
    cs.change();
    wire::Json got = Next(*c, cs.kind);
    cs.check(got);
    // HasFailure stays true for the rest of the test, so later cases are named as well; the first
    // name printed is the one that failed.
    if (HasFailure()) ADD_FAILURE() << cs.name;
  }
}

// The switch "Show what's playing on phones": off, phones learn only that
// it is off, the cover is not served and the players are not theirs to drive.
TEST_F(LiveState, WithThePrivacySwitchOffNothingOfWhatPlaysReachesPhones) {
  players->Set(NowPlaying{{Song("Secret Song")}});
  players->cover = "\x89PNG fake";
  const std::string token = env.AddDevice();
  auto c = Connect(token);
  ASSERT_TRUE(c);
  // Served while the switch is on, which shows that the 404 further down comes from the switch and
  // not from a missing picture.
  EXPECT_EQ(env.Phone("GET", "/api/cover?tag=c1", token).Status(), 200);
  env.SetSettings([](config::Settings& s) { s.ShowNowPlaying = false; });
  EXPECT_EQ(Next(*c, "media"), JSON(R"({"t":"media","off":true})"));
  EXPECT_EQ(env.Phone("GET", "/api/cover?tag=c1", token).Status(), 404);
  // With the switch off the composed text is again the plain "off" message, equal to the last of
  // its kind, so this change publishes nothing.
  players->Set(NowPlaying{{Song("Another Secret")}});
  ASSERT_TRUE(env.app.LiveState()->WaitIdle(2s));
  ASSERT_TRUE(c->Send(R"({"t":"player","id":"","do":"next"})").ok());
  wire::Json r = Next(*c, "refused");
  EXPECT_EQ(r["error"], "showing what\u2019s playing is turned off in Veltrano settings on your PC");
  // A new phone too hears only that it is off.
  std::map<std::string, wire::Json> first;
  auto d = Connect(env.AddDevice("Second"), &first);
  ASSERT_TRUE(d);
  EXPECT_EQ(first["media"], JSON(R"({"t":"media","off":true})"));
  EXPECT_TRUE(players->commands.empty());
  // "Secret" occurs in both titles, so one search of the log covers the song set before the switch
  // and the one set after.
  for (const auto& line : env.Log()) EXPECT_EQ(line.find("Secret"), std::string::npos) << line;
}

TEST_F(LiveState, CoversGoOnlyToPairedPhonesAndOnlyForTheCurrentTrack) {
  players->Set(NowPlaying{{Song("Song")}});
  players->cover = "\x89PNG fake";
  // Covers are looked up by tag in a table the hub fills, so the song must have been taken up
  // before the tag can be found.
  ASSERT_TRUE(env.app.LiveState()->WaitIdle(2s));
  const std::string token = env.AddDevice();
  auto ok = env.Phone("GET", "/api/cover?tag=c1", token);
  EXPECT_EQ(ok.Status(), 200);
  EXPECT_EQ(ok.Body(), "\x89PNG fake");
  EXPECT_EQ(ok.Header().Get("Content-Type"), "image/png");
  EXPECT_NE(ok.Header().Get("Cache-Control").find("private"), std::string::npos);
  EXPECT_EQ(env.Phone("GET", "/api/cover?tag=c1", "not-a-token").Status(), 401);
  EXPECT_EQ(env.Phone("GET", "/api/cover?tag=old", token).Status(), 404);
  EXPECT_EQ(env.Phone("GET", "/api/cover", token).Status(), 404);
  // A player that has no picture it can read safely: none.
  Player other = Song("Other");
  other.coverTag = "c2";
  players->Set(NowPlaying{{other}});
  players->cover.clear();
  ASSERT_TRUE(env.app.LiveState()->WaitIdle(2s));
  // Two different reasons for a 404: c2 is the current tag but its player yields no picture, and
  // c1 belongs to a track that is no longer current.
  EXPECT_EQ(env.Phone("GET", "/api/cover?tag=c2", token).Status(), 404);
  EXPECT_EQ(env.Phone("GET", "/api/cover?tag=c1", token).Status(), 404);
}

// What a player says is outside input: the phone gets it on one line,
// valid, and short, whatever the player sent.
TEST_F(LiveState, HugeOrMalformedMetadataIsCutAndCleaned) {
  // The title is cut from over 100000 bytes to 200. In the artist the line break and the \x01 each
  // become a space, and the lone \xc3, the start of an unfinished character, becomes U+FFFD.
  Player p = Song(std::string(100000, 'x') + "\xff\xfe");
  p.artist = "Bad\nArtist\x01\xc3";
  // JSON has no way to write NaN, so parsing the message below also shows that the rate did not
  // spoil it.
  p.rate = std::nan("");
  p.position = -5;
  p.length = -1;
  std::string text = stateHub::MediaMessage(NowPlaying{{p}}, true, std::chrono::steady_clock::now());
  EXPECT_LT(text.size(), 1000u);
  wire::Json j = JSON(text);
  const auto& e = j["players"][0];
  EXPECT_EQ(e["title"].get<std::string>().size(), 200u);
  EXPECT_EQ(e["artist"], "Bad Artist \xef\xbf\xbd");
  EXPECT_FALSE(e.contains("pos"));
  EXPECT_FALSE(e.contains("len"));
  EXPECT_FALSE(e.contains("seek"));  // no length: nowhere to seek to

  // A player without an id is not shown; a cut inside a character keeps
  // the text valid.
  Player unnamed = Song("x");
  unnamed.id.clear();
  // 199 letters and two characters of two bytes each make 203 bytes. A cut at 200 would split the
  // first of the two, so that character goes entirely and 199 bytes remain.
  Player wide = Song(std::string(199, 'a') + "\xc3\xa9\xc3\xa9");
  j = JSON(stateHub::MediaMessage(NowPlaying{{unnamed, wide}}, true, {}));
  ASSERT_EQ(j["players"].size(), 1u);
  EXPECT_EQ(j["players"][0]["title"], std::string(199, 'a'));
}

TEST_F(LiveState, ThePhoneDrivesThePlayerAndTheVolume) {
  players->Set(NowPlaying{{Song("Song")}});
  const std::string token = env.AddDevice();
  auto c = Connect(token);
  ASSERT_TRUE(c);
  // Numbers are rounded and clamped on the way: 61000.4 ms becomes 61000 ms and so 61'000'000
  // microseconds, -5 becomes 0, and 72.6 percent becomes 73. An id is handed on as sent, and an
  // empty one names no particular player.
  for (const char* m :
       {R"({"t":"player","id":"org.mpris.MediaPlayer2.mpv","do":"playPause"})",
        R"({"t":"player","id":"","do":"next"})", R"({"t":"seek","id":"x","ms":61000.4})",
        R"({"t":"seek","id":"x","ms":-5})", R"({"t":"level","percent":72.6})",
        R"({"t":"mute","on":true})"})
    ASSERT_TRUE(c->Send(m).ok());
  // The unmuted level may be replaced, unsent, by the muted one.
  wire::Json v = Next(*c, "volume");
  if (v["muted"] == false) {
    EXPECT_EQ(v, JSON(R"({"t":"volume","percent":73,"muted":false})"));
    v = Next(*c, "volume");
  }
  EXPECT_EQ(v, JSON(R"({"t":"volume","percent":73,"muted":true})"));
  // The commands run as jobs on the hub's thread, so the fakes' records are compared only once it
  // is idle.
  ASSERT_TRUE(env.app.LiveState()->WaitIdle(2s));
  EXPECT_EQ(players->commands,
            (std::vector<std::pair<std::string, MediaCommand>>{
                {"org.mpris.MediaPlayer2.mpv", MediaCommand::playPause}, {"", MediaCommand::next}}));
  EXPECT_EQ(players->seeks,
            (std::vector<std::pair<std::string, std::int64_t>>{{"x", 61'000'000}, {"x", 0}}));

  // Bad control messages close the connection like any other bad message.
  for (const char* bad : {R"({"t":"player","id":"","do":"explode"})",
                          R"({"t":"seek","id":"x","ms":"soon"})", R"({"t":"mute"})"}) {
    // A new connection for each message, since each of them ends its connection.
    auto d = Connect(token);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->Send(bad).ok());
    auto r = d->Read();
    // State messages already on their way may arrive before the close, so a few reads are allowed
    // to succeed first.
    for (int i = 0; i < 5 && r.ok(); ++i) r = d->Read();
    ASSERT_FALSE(r.ok()) << bad;
    // 1008 is the WebSocket close code for a policy violation.
    EXPECT_TRUE(r.error().message().starts_with("closed (1008)")) << r.error().message();
  }

  // Paused: nothing is driven.
  env.SetSettings([](config::Settings& s) { s.Paused = true; });
  auto e = Connect(token);
  ASSERT_TRUE(e);
  ASSERT_TRUE(e->Send(R"({"t":"level","percent":10})").ok());
  EXPECT_EQ(Next(*e, "refused")["error"], "Veltrano is paused on the PC");
  ASSERT_TRUE(env.app.LiveState()->WaitIdle(2s));
  // Still the 73 set earlier through 72.6, so the refused 10 never reached the mixer.
  EXPECT_EQ(mixer->Get()->percent, 73);
}

// Media and volume buttons act on the players and the mixer themselves and
// say what they did; without them, they tap keys as before.
TEST_F(LiveState, MediaButtonsUseThePlayersAndTheMixerAndSayTheOutcome) {
  players->Set(NowPlaying{{Song("Song")}});
  env.SetDeck(decktest::Deck({
      Btn("mute", "Mute", Act("media", "mute")),
      Btn("up", "Louder", Act("media", "volup")),
      Btn("down", "Softer", Act("media", "voldown")),
      Btn("play", "Play", Act("media", "playpause")),
      Btn("vol", "Thirty", [] {
        auto a = Act("volume");
        a.Value = 30;
        return a;
      }()),
  }));
  const std::string token = env.AddDevice();
  struct Case {
    std::string button;
    std::string message;
  };
  // The order matters, as each press builds on the last. The mixer starts at 50 with sound on: two
  // mutes cancel out, louder gives 55, softer returns to 50, and the volume button sets 30
  // outright.
  const Case cases[] = {
      {"mute", "Sound off"}, {"mute", "Sound on"},     {"up", "Volume 55%"},
      {"down", "Volume 50%"}, {"vol", "Volume 30%"}, {"play", "Play"},
  };
  for (const auto& c : cases) {
    auto r = env.Phone("POST", "/api/run", token, R"({"buttonId":")" + c.button + R"("})");
    EXPECT_EQ(r.Status(), 200) << c.button << ": " << r.Body();
    EXPECT_EQ(JSON(r.Body()).value("message", ""), c.message) << c.button;
  }
  EXPECT_EQ(players->commands, (std::vector<std::pair<std::string, MediaCommand>>{
                                   {"", MediaCommand::playPause}}));
  // The sentence says the same.
  auto said = env.Phone("POST", "/api/command", token, R"({"text":"mute"})");
  // The second mute press left the sound on, so this toggle turns it off.
  EXPECT_EQ(JSON(said.Body()).value("message", ""), "Sound off") << said.Body();
  // No key has been tapped up to here; the count of two at the end therefore belongs to the two
  // fallback presses alone.
  EXPECT_TRUE(env.fake->CallStrings().empty());

  // No sound server and no player: the keys, as before.
  mixer->available = false;
  players->Set(NowPlaying{});
  for (const char* b : {"mute", "play"}) {
    auto r = env.Phone("POST", "/api/run", token, std::string(R"({"buttonId":")") + b + R"("})");
    EXPECT_EQ(r.Status(), 200) << r.Body();
  }
  EXPECT_EQ(env.fake->CallStrings().size(), 2u);
}

TEST(LiveStateHub, WakesOnlyForChangesAndSweepsWhenAsked) {
  config::Store store("", config::Default());
  std::atomic<int> sweeps{0};
  stateHub hub(stateHub::Options{.store = &store, .sweep = [&] { ++sweeps; }});
  ASSERT_TRUE(hub.WaitIdle(2s));
  // Starting up may itself run sweep, so later counts are measured from here and not from zero.
  const int start = sweeps.load();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sweeps.load(), start);  // nothing changed, nothing ran
  // Due after 50 ms and checked after 300 ms, which leaves room for a late wake-up; the exact
  // count also catches a sweep that repeats.
  hub.SweepAt(std::chrono::steady_clock::now() + 50ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(sweeps.load(), start + 1);
  std::vector<std::string> got;
  std::mutex mu;
  hub.Join(1, [&](const std::string& key, const std::string& text) {
    // The sender runs on the hub's thread while the test reads the vector on its own, so both take
    // the lock.
    std::lock_guard lk(mu);
    got.push_back(key + " " + text);
  });
  ASSERT_TRUE(store.Update([](config::Config& c) {
                     c.Rev = 41;
                     return OK();
                   }).ok());
  // The two saves follow closely and the hub may publish them as one, so revision 41 may never be
  // sent. Only the last deck message is certain.
  ASSERT_TRUE(store.Update([](config::Config& c) {
                     c.Rev = 42;
                     return OK();
                   }).ok());
  ASSERT_TRUE(hub.WaitIdle(2s));
  std::lock_guard lk(mu);
  std::erase_if(got, [](const std::string& m) { return !m.starts_with("deck "); });
  // Calling back() on an empty vector is undefined, so the test stops here if no deck message
  // came.
  ASSERT_FALSE(got.empty());
  // "lib" is 0 because this hub was given no library function.
  EXPECT_EQ(got.back(), R"(deck {"t":"deck","rev":42,"paused":false,"lib":0})");
}

}  // namespace
}  // namespace veltrano::server
