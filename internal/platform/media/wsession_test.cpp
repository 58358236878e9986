#include "internal/platform/media/wsession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>

#include "internal/base/utf8.h"
#include "internal/platform/media/winrt_iid.h"

namespace veltrano::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 10'000'000;  // ticks

readingTime At(std::int64_t systemTicks) {
  return {std::chrono::steady_clock::time_point{} + 1000h, systemTicks};
}

sessionReading Song(std::uint64_t key, std::u16string app, std::u16string title,
                    sessionStatus st = sessionStatus::playing) {
  sessionReading r;
  r.key = key;
  r.appId = std::move(app);
  r.title = std::move(title);
  r.artist = u"Artist";
  r.status = static_cast<int>(st);
  r.canPlay = r.canPause = r.canNext = r.canPrevious = r.canPosition = true;
  r.hasTimeline = true;
  r.start = 0;
  r.end = 200 * kSecond;
  r.position = 10 * kSecond;
  r.lastUpdated = 0;
  return r;
}

TEST(WinrtIID, ComputesTheIdsOfParameterizedTypes) {
  // The ids Windows' own headers give for two instances.
  EXPECT_EQ(guidText(parameterizedIID("pinterface({9fc2b0bb-e446-44e2-aa61-9cab8f636af2};b1)")),
            "{cdb5efb3-5788-509d-9be1-71ccb8a3362a}");  // IAsyncOperation<Boolean>
  EXPECT_EQ(guidText(parameterizedIID("pinterface({fcdcf02c-e5d8-4478-915a-4d90b74b83a5};b1)")),
            "{c1d3d1a2-ae17-5a5f-b5a2-bdcc8844889a}");  // AsyncOperationCompletedHandler<Boolean>
  EXPECT_EQ(typedEventHandlerSignature("N.S", "{0}", "N.A", "{1}"),
            "pinterface({9de1c534-6ae1-11e0-84e1-18a905bcc53f};rc(N.S;{0});rc(N.A;{1}))");
}

TEST(WinSession, TextsBecomeCleanUTF8WithinTheLimit) {
  struct Case {
    std::u16string in;
    std::string want;
  } cases[] = {
      {u"Song", "Song"},
      {u"caf\u00e9 \U0001F3B5", "caf\u00e9 \U0001F3B5"},
      {std::u16string(u"a") + char16_t(0xD800) + u"b", "a\uFFFDb"},  // lone surrogate
      {u"one\r\ntwo\tthree", "one two three"},
      {u"Right\u202Eexe.txt", "Rightexe.txt"},
      {u"  padded  ", "padded"},
  };
  for (const auto& c : cases) EXPECT_EQ(sessionText(c.in), c.want);

  // A megabyte of three-byte characters: cut between characters.
  const std::string cut = sessionText(std::u16string(1 << 20, u'\u20AC'));
  EXPECT_EQ(cut.size(), 510u);
  EXPECT_TRUE(utf8::Valid(cut));
  // Four-byte characters (surrogate pairs) too.
  std::u16string pairs;
  for (int i = 0; i < 1000; ++i) pairs += u"\U0001F3B5";
  const std::string cut4 = sessionText(pairs);
  EXPECT_EQ(cut4.size(), 512u);
  EXPECT_TRUE(utf8::Valid(cut4));
}

TEST(WinSession, NamesApplicationsAsPeopleKnowThem) {
  struct Case {
    std::u16string id;
    std::string want;
  } cases[] = {
      {u"Spotify.exe", "Spotify"},
      {u"SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify", "Spotify"},
      {u"Microsoft.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic", "ZuneMusic"},
      {u"C:\\Program Files\\VideoLAN\\vlc.EXE", "vlc"},
      {u"308046B0AF4A39CB", "308046B0AF4A39CB"},
      {u"", "media player"},
      {u"!", "media player"},
  };
  for (const auto& c : cases) EXPECT_EQ(sessionAppName(c.id), c.want) << utf8::FromUTF16(c.id);
}

TEST(WinSession, MapsStatesControlsAndTimeline) {
  const readingTime now = At(1000 * kSecond);
  struct Case {
    const char* what;
    void (*change)(sessionReading&);
    PlayState state;
    std::int64_t position, length;
    bool canSeek;
    std::chrono::microseconds age;  // of the position
  } cases[] = {
      {"playing", [](sessionReading&) {}, PlayState::playing, 10'000'000, 200'000'000, true, 0us},
      {"paused", [](sessionReading& r) { r.status = 5; }, PlayState::paused, 10'000'000,
       200'000'000, true, 0us},
      {"changing", [](sessionReading& r) { r.status = 2; }, PlayState::stopped, 10'000'000,
       200'000'000, true, 0us},
      {"made-up status", [](sessionReading& r) { r.status = 99; }, PlayState::stopped, 10'000'000,
       200'000'000, true, 0us},
      {"timeline from an offset",
       [](sessionReading& r) {
         r.start = 50 * kSecond;
         r.end = 250 * kSecond;
         r.position = 60 * kSecond;
       },
       PlayState::playing, 10'000'000, 200'000'000, true, 0us},
      {"no timeline", [](sessionReading& r) { r.hasTimeline = false; }, PlayState::playing, -1, -1,
       false, 0us},
      {"end before start", [](sessionReading& r) { r.end = -5; }, PlayState::playing, -1, -1, false,
       0us},
      {"no length, a position", [](sessionReading& r) { r.end = 0; }, PlayState::playing,
       10'000'000, -1, false, 0us},
      {"position past the end", [](sessionReading& r) { r.position = 900 * kSecond; },
       PlayState::playing, 200'000'000, 200'000'000, true, 0us},
      {"position before the start", [](sessionReading& r) { r.position = -kSecond; },
       PlayState::playing, -1, 200'000'000, true, 0us},
      {"absurd length", [](sessionReading& r) { r.end = INT64_MAX; }, PlayState::playing, -1, -1,
       false, 0us},
      {"updated 3 s ago", [](sessionReading& r) { r.lastUpdated = 997 * kSecond; },
       PlayState::playing, 10'000'000, 200'000'000, true, 3s},
      {"updated in the future", [](sessionReading& r) { r.lastUpdated = 2000 * kSecond; },
       PlayState::playing, 10'000'000, 200'000'000, true, 0us},
      {"cannot seek", [](sessionReading& r) { r.canPosition = false; }, PlayState::playing,
       10'000'000, 200'000'000, false, 0us},
  };
  for (const auto& c : cases) {
    sessionReading r = Song(1, u"App.exe", u"Song");
    c.change(r);
    const Player p = sessionPlayer(r, now);
    EXPECT_EQ(p.state, c.state) << c.what;
    EXPECT_EQ(p.position, c.position) << c.what;
    EXPECT_EQ(p.length, c.length) << c.what;
    EXPECT_EQ(p.canSeek, c.canSeek) << c.what;
    EXPECT_EQ(now.steady - p.positionAt, c.age) << c.what;
  }

  sessionReading r = Song(1, u"App.exe", u"Song");
  for (double bad : {0.0, -1.0, 1e9, std::nan("")}) {
    r.rate = bad;
    EXPECT_EQ(sessionPlayer(r, now).rate, 1.0) << bad;
  }
  r.rate = 1.5;
  EXPECT_EQ(sessionPlayer(r, now).rate, 1.5);

  // A toggle alone still lets a phone play a paused player.
  r.canPlay = r.canPause = false;
  r.canToggle = true;
  r.status = static_cast<int>(sessionStatus::paused);
  EXPECT_TRUE(sessionPlayer(r, now).canPlay);
  EXPECT_FALSE(sessionPlayer(r, now).canPause);

  // The cover's tag follows the track and is empty without a picture.
  EXPECT_EQ(sessionPlayer(r, now).coverTag, "");
  r.hasThumbnail = true;
  const std::string tag = sessionPlayer(r, now).coverTag;
  EXPECT_FALSE(tag.empty());
  r.position += kSecond;
  EXPECT_EQ(sessionPlayer(r, now).coverTag, tag);
  r.title = u"Next song";
  EXPECT_NE(sessionPlayer(r, now).coverTag, tag);
}

TEST(WinSession, ChoosesCallsAndChecksSeeks) {
  sessionReading r = Song(1, u"A", u"S");
  struct Case {
    MediaCommand c;
    bool toggle;
    sessionStatus st;
    sessionCall want;
  } cases[] = {
      {MediaCommand::play, false, sessionStatus::paused, sessionCall::play},
      {MediaCommand::pause, false, sessionStatus::playing, sessionCall::pause},
      {MediaCommand::next, false, sessionStatus::playing, sessionCall::next},
      {MediaCommand::previous, false, sessionStatus::playing, sessionCall::previous},
      {MediaCommand::stop, false, sessionStatus::playing, sessionCall::stop},
      {MediaCommand::playPause, true, sessionStatus::playing, sessionCall::togglePlayPause},
      {MediaCommand::playPause, false, sessionStatus::playing, sessionCall::pause},
      {MediaCommand::playPause, false, sessionStatus::paused, sessionCall::play},
  };
  for (const auto& c : cases) {
    r.canToggle = c.toggle;
    r.status = static_cast<int>(c.st);
    EXPECT_EQ(sessionCallFor(c.c, r), c.want) << static_cast<int>(c.c);
  }

  r.start = 5 * kSecond;
  r.end = 105 * kSecond;
  EXPECT_EQ(*seekTicks(r, 0), 5 * kSecond);
  EXPECT_EQ(*seekTicks(r, 30'000'000), 35 * kSecond);
  EXPECT_EQ(*seekTicks(r, INT64_MAX), 105 * kSecond);  // the end, with no overflow
  EXPECT_FALSE(seekTicks(r, -1).ok());
  r.canPosition = false;
  EXPECT_FALSE(seekTicks(r, 0).ok());
  r.canPosition = true;
  r.end = 0;
  EXPECT_FALSE(seekTicks(r, 0).ok());
}

TEST(WinSession, FitsCoversIntoTheAskedSize) {
  struct Case {
    int w, h, px;
    bool ok;
    int ww, wh;
  } cases[] = {
      {1000, 500, 200, true, 200, 100}, {500, 1000, 200, true, 100, 200},
      {64, 64, 200, true, 64, 64},      {3000, 1, 100, true, 100, 1},
      {0, 10, 100, false, 0, 0},        {10, 10, 0, false, 0, 0},
      {100000, 10, 100, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto got = sessionCoverFit(c.w, c.h, c.px);
    ASSERT_EQ(got.ok(), c.ok) << c.w << "x" << c.h;
    if (c.ok) {
      EXPECT_EQ(*got, (std::pair{c.ww, c.wh}));
    }
  }
}

TEST(WinSession, TracksTheMostRecentlyActivePlayer) {
  sessionTracker t;
  const auto base = std::chrono::steady_clock::time_point{} + 1000h;
  auto at = [&](int s) { return readingTime{base + std::chrono::seconds(s), s * kSecond}; };
  auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& p : t.now().players) out.push_back(p.id);
    return out;
  };

  // Two paused players: the system's current one first.
  auto a = Song(1, u"A.exe", u"a1", sessionStatus::paused);
  auto b = Song(2, u"B.exe", u"b1", sessionStatus::paused);
  EXPECT_TRUE(t.update({a, b}, 2, at(0)));
  EXPECT_EQ(ids(), (std::vector<std::string>{"B.exe", "A.exe"}));

  // A starts playing: it leads, and keeps leading after B's reading again.
  a.status = static_cast<int>(sessionStatus::playing);
  EXPECT_TRUE(t.update({a, b}, 2, at(1)));
  EXPECT_EQ(ids(), (std::vector<std::string>{"A.exe", "B.exe"}));
  EXPECT_FALSE(t.update({a, b}, 2, at(2)));  // nothing new, even later

  // B changes its track while paused: that is activity too.
  b.title = u"b2";
  EXPECT_TRUE(t.update({a, b}, 1, at(3)));
  EXPECT_EQ(ids(), (std::vector<std::string>{"B.exe", "A.exe"}));
  EXPECT_EQ(t.now().players[0].activeAt, base + 3s);

  // A second session of one application gets an id of its own, and
  // commands find each by it.
  auto a2 = Song(3, u"A.exe", u"tab", sessionStatus::paused);
  EXPECT_TRUE(t.update({a, b, a2}, 1, at(4)));
  EXPECT_EQ(ids(), (std::vector<std::string>{"B.exe", "A.exe", "A.exe#2"}));
  EXPECT_EQ(t.find("A.exe#2")->key, 3u);
  EXPECT_EQ(t.find("")->key, 2u);
  EXPECT_FALSE(t.find("C.exe").ok());

  // B vanishes between readings: dropped, and the rest stays as it was.
  EXPECT_TRUE(t.update({a, a2}, 1, at(5)));
  EXPECT_EQ(ids(), (std::vector<std::string>{"A.exe", "A.exe#2"}));
  EXPECT_FALSE(t.find("B.exe").ok());

  // A reported twice in one reading counts once.
  EXPECT_FALSE(t.update({a, a, a2}, 1, at(6)));

  EXPECT_TRUE(t.update({}, 0, at(7)));
  EXPECT_TRUE(t.now().players.empty());
  EXPECT_EQ(t.find("").error().message(), "no media player is running");
}

// A media session of recorded answers.
class recordedSystem : public sessionSystem {
 public:
  struct state {
    std::mutex mu;
    std::function<void()> changed;
    std::vector<sessionReading> readings;
    std::uint64_t current = 0;
    Status openResult = OK();
    bool permanent = false;
    int opens = 0;
    std::vector<std::pair<std::uint64_t, sessionCall>> calls;
    std::vector<std::pair<std::uint64_t, std::int64_t>> seeks;
    Status callResult = OK();
    std::string picture = "picture";
    std::vector<std::pair<int, int>> scaledTo;
    bool destroyed = false;
    std::thread::id destroyedOn;
    int reads = 0;
  };
  explicit recordedSystem(std::shared_ptr<state> s) : s_(std::move(s)) {}
  ~recordedSystem() override {
    std::lock_guard lk(s_->mu);
    s_->destroyed = true;
    s_->destroyedOn = std::this_thread::get_id();
    s_->changed = nullptr;
  }
  Status open(std::function<void()> changed, bool* permanent) override {
    std::lock_guard lk(s_->mu);
    ++s_->opens;
    *permanent = s_->permanent;
    if (s_->openResult.ok()) s_->changed = std::move(changed);
    return s_->openResult;
  }
  Result<std::vector<sessionReading>> read(std::uint64_t* current) override {
    std::lock_guard lk(s_->mu);
    ++s_->reads;
    *current = s_->current;
    return s_->readings;
  }
  Status call(std::uint64_t key, sessionCall c) override {
    std::lock_guard lk(s_->mu);
    s_->calls.emplace_back(key, c);
    return s_->callResult;
  }
  Status seek(std::uint64_t key, std::int64_t ticks) override {
    std::lock_guard lk(s_->mu);
    s_->seeks.emplace_back(key, ticks);
    return s_->callResult;
  }
  Result<std::string> thumbnail(std::uint64_t, std::size_t) override {
    std::lock_guard lk(s_->mu);
    if (!s_->callResult.ok()) return s_->callResult.error();
    return s_->picture;
  }
  Result<std::string> scale(
      const std::string& picture,
      const std::function<Result<std::pair<int, int>>(int, int)>& fit) override {
    auto size = fit(640, 480);
    if (!size.ok()) return size.error();
    std::lock_guard lk(s_->mu);
    s_->scaledTo.push_back(*size);
    return "png of " + picture;
  }

 private:
  std::shared_ptr<state> s_;
};

// Waits for the listener to have been called n times.
struct counter {
  std::mutex mu;
  std::condition_variable cv;
  int n = 0;
  std::function<void()> listener() {
    return [this] {
      std::lock_guard lk(mu);
      ++n;
      cv.notify_all();
    };
  }
  bool waitFor(int want) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 20s, [&] { return n >= want; });
  }
};

TEST(WinMediaPlayers, FollowsTheSessionsAndCommandsTheChosenOne) {
  auto s = std::make_shared<recordedSystem::state>();
  s->readings = {Song(7, u"Spotify.exe", u"Song"), Song(8, u"vlc.exe", u"Film",
                                                        sessionStatus::paused)};
  s->readings[0].hasThumbnail = true;
  counter heard;
  auto players = std::make_unique<WinMediaPlayers>(std::make_unique<recordedSystem>(s));
  players->OnChange(heard.listener());
  // Opening reads once (perhaps before the listener was set).
  for (int i = 0; i < 4000 && players->Now().players.empty(); ++i) std::this_thread::sleep_for(5ms);
  auto now = players->Now();
  ASSERT_EQ(now.players.size(), 2u);
  EXPECT_EQ(now.players[0].id, "Spotify.exe");
  EXPECT_EQ(now.players[0].name, "Spotify");
  EXPECT_EQ(players->Absent(), "");

  // A notice from the system: a fresh reading, and the listener hears it.
  {
    std::lock_guard lk(s->mu);
    s->readings[0].title = u"Next";
    s->changed();
  }
  ASSERT_TRUE(heard.waitFor(1));
  for (int i = 0; i < 4000 && players->Now().players[0].title != "Next"; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(players->Now().players[0].title, "Next");

  ASSERT_TRUE(players->Control("", MediaCommand::next).ok());
  ASSERT_TRUE(players->Control("vlc.exe", MediaCommand::playPause).ok());
  ASSERT_TRUE(players->Seek("Spotify.exe", 2'000'000).ok());
  EXPECT_FALSE(players->Seek("Spotify.exe", -5).ok());
  auto missing = players->Control("foobar", MediaCommand::play);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no media player \"foobar\"");
  auto cover = players->Cover("", 100);
  ASSERT_TRUE(cover.ok()) << cover.error().message();
  EXPECT_EQ(*cover, "png of picture");
  EXPECT_FALSE(players->Cover("vlc.exe", 100).ok());  // it has no picture
  EXPECT_FALSE(players->Cover("", 0).ok());
  {
    std::lock_guard lk(s->mu);
    EXPECT_EQ(s->calls, (std::vector<std::pair<std::uint64_t, sessionCall>>{
                            {7, sessionCall::next}, {8, sessionCall::play}}));
    EXPECT_EQ(s->seeks, (std::vector<std::pair<std::uint64_t, std::int64_t>>{{7, 20'000'000}}));
    EXPECT_EQ(s->scaledTo, (std::vector<std::pair<int, int>>{{100, 75}}));
  }

  // The player vanished just before the call reached it: an error, no crash.
  {
    std::lock_guard lk(s->mu);
    s->callResult = Error("the player is gone");
  }
  EXPECT_EQ(players->Control("", MediaCommand::pause).error().message(), "the player is gone");
  EXPECT_FALSE(players->Cover("", 100).ok());

  // The listener may call back into the players from its own thread.
  std::promise<Status> fromListener;
  std::atomic<bool> once{false};
  players->OnChange([&] {
    if (!once.exchange(true)) fromListener.set_value(players->Control("", MediaCommand::play));
  });
  {
    std::lock_guard lk(s->mu);
    s->callResult = OK();
    s->readings.pop_back();
    s->changed();
  }
  auto answer = fromListener.get_future();
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(answer.get().ok());
  players->OnChange(nullptr);

  // The system goes on the session thread, not the caller's.
  players.reset();
  EXPECT_TRUE(s->destroyed);
  EXPECT_NE(s->destroyedOn, std::this_thread::get_id());
}

TEST(WinMediaPlayers, AStormOfNoticesCostsAFewReadings) {
  auto s = std::make_shared<recordedSystem::state>();
  s->readings = {Song(7, u"Chatty.exe", u"Song")};
  WinMediaPlayers players(std::make_unique<recordedSystem>(s));
  for (int i = 0; i < 4000 && players.Now().players.empty(); ++i) std::this_thread::sleep_for(5ms);
  std::function<void()> notice;
  {
    std::lock_guard lk(s->mu);
    notice = s->changed;
  }
  // A player reporting its position a thousand times in a row, the last
  // one with news: few readings, and the last state is the one shown.
  for (int i = 0; i < 1000; ++i) {
    if (i == 999) {
      std::lock_guard lk(s->mu);
      s->readings[0].position += kSecond;
    }
    notice();
  }
  for (int i = 0; i < 4000 && players.Now().players[0].position != 11'000'000; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(players.Now().players[0].position, 11'000'000);
  // Commands are not held back meanwhile.
  EXPECT_TRUE(players.Control("", MediaCommand::pause).ok());
  std::lock_guard lk(s->mu);
  EXPECT_LT(s->reads, 50);
}

TEST(WinMediaPlayers, WithoutAMediaSessionStartsEmptyAndSaysWhy) {
  auto s = std::make_shared<recordedSystem::state>();
  s->openResult = Error("no media session on this system");
  s->permanent = true;
  WinMediaPlayers players(std::make_unique<recordedSystem>(s));
  for (int i = 0; i < 2000 && players.Absent().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(players.Absent(), "no media session on this system");
  EXPECT_TRUE(players.Now().players.empty());
  EXPECT_EQ(players.Control("", MediaCommand::play).error().message(),
            "no media session on this system");
  EXPECT_FALSE(players.Seek("", 0).ok());
  EXPECT_FALSE(players.Cover("", 64).ok());
  std::lock_guard lk(s->mu);
  EXPECT_EQ(s->opens, 1);  // a missing class is not asked for again
}

}  // namespace
}  // namespace veltrano::platform
