// The master volume on a private PulseAudio with a null sink, through
// libpulse and through pactl, and changes made with pactl from outside.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "internal/platform/media/pulse_linux.h"
#include "internal/platform/media/testing_media_linux.h"
#include "internal/testkit/files.h"

namespace veltrano::platform {
namespace {

// Feeds raw pactl text straight to the parser, so it needs no sound server. The second case has
// channels at 50% and 70% and must give 70; the third reads 150% and must give 100.
TEST(PactlVolumeTest, ReadsTheLoudestChannelAndTheMuteState) {
  struct Case {
    std::string volume, mute;
    int percent;
    bool muted, ok;
  } cases[] = {
      {"Volume: front-left: 19661 /  30% / -31.37 dB,   front-right: 19661 /  30% / -31.37 dB\n"
       "        balance 0.00\n",
       "Mute: no\n", 30, false, true},
      {"Volume: front-left: 32768 / 50% / -18 dB,   front-right: 45875 / 70% / -9 dB\n", "Mute: yes",
       70, true, true},
      {"Volume: mono: 98304 / 150% / 10.57 dB\n", "Mute: no", 100, false, true},
      {"Failed to get sink volume: No such entity\n", "", 0, false, false},
      {"", "Mute: yes", 0, false, false},
  };
  for (const auto& c : cases) {
    auto v = parsePactlVolume(c.volume, c.mute);
    ASSERT_EQ(v.ok(), c.ok) << c.volume;
    // A case expected to fail holds an error, so there is no value to compare.
    if (!c.ok) continue;
    EXPECT_EQ(v->percent, c.percent) << c.volume;
    EXPECT_EQ(v->muted, c.muted) << c.volume;
  }
}

// What the listener was told, to wait for.
class Told {
 public:
  void operator()(Volume v) {
    // The lock lets notices arrive on a thread other than the one waiting.
    std::lock_guard lk(mu_);
    seen_.push_back(v);
    cv_.notify_all();
  }
  // Compares the newest notice alone, so stale or intermediate ones are passed over. Returns at
  // once if the newest already matches, and false after 5 seconds without a match.
  bool WaitFor(Volume want) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(5), [&] {
      return !seen_.empty() && seen_.back() == want;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Volume> seen_;
};

// ASSERT_EQ needs a void function, and its failure leaves this helper while the calling test runs
// on. The child inherits PULSE_SERVER, which leads pactl to the private server.
void Pactl(const std::string& args) {
  ASSERT_EQ(std::system(("pactl " + args + " >/dev/null 2>&1").c_str()), 0) << args;
}

struct Backend {
  const char* name;
  std::unique_ptr<Mixer> (*make)();
};
const Backend kBackends[] = {
    {"libpulse", [] { return NewPulseMixer(); }},
    {"pactl", [] { return NewPactlMixer("pactl"); }},
};

// Waits until the mixer reads the server (libpulse connects in the background).
bool Connected(Mixer& m) {
  // 100 tries with 20 ms between them, so about 2 seconds plus the time spent in Get.
  for (int i = 0; i < 100; ++i) {
    if (m.Get().ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(MixerTest, SetsStepsAndFollowsTheDefaultOutput) {
  testkit::TempDir dir;
  testing::PrivateSound sound;
  if (auto why = sound.Start(dir.Path()); !why.empty()) GTEST_SKIP() << why;
  // Both backends run in turn against one server, so each pass must leave the sinks as the next
  // expects them.
  for (const Backend& b : kBackends) {
    SCOPED_TRACE(b.name);
    auto m = b.make();
    ASSERT_NE(m, nullptr) << "libpulse.so.0 does not load";
    ASSERT_TRUE(Connected(*m));
    Told told;
    m->OnChange([&](Volume v) { told(v); });

    ASSERT_TRUE(m->Set(30).ok());
    EXPECT_EQ(*m->Get(), (Volume{30, false}));
    EXPECT_TRUE(told.WaitFor({30, false}));

    // Muting must leave the level at 30.
    ASSERT_TRUE(m->SetMuted(true).ok());
    EXPECT_EQ(*m->Get(), (Volume{30, true}));
    EXPECT_TRUE(told.WaitFor({30, true}));
    // A level above 0 unmutes.
    ASSERT_TRUE(m->Set(45).ok());
    EXPECT_EQ(*m->Get(), (Volume{45, false}));

    // 45 + 70 = 115 is held at 100; from there 100 - 150 = -50 is held at 0.
    auto up = m->Step(70);
    ASSERT_TRUE(up.ok()) << up.error().message();
    EXPECT_EQ(*up, (Volume{100, false}));
    auto down = m->Step(-150);
    ASSERT_TRUE(down.ok());
    EXPECT_EQ(down->percent, 0);

    // Changes made on the PC, by another program.
    Pactl("set-sink-volume @DEFAULT_SINK@ 62%");
    // pactl's volume command leaves the mute state alone, so false here also shows that stepping
    // down to 0 did not mute.
    EXPECT_TRUE(told.WaitFor({62, false}));
    Pactl("set-sink-mute @DEFAULT_SINK@ 1");
    EXPECT_TRUE(told.WaitFor({62, true}));
    Pactl("set-sink-mute @DEFAULT_SINK@ 0");
    EXPECT_TRUE(told.WaitFor({62, false}));
    // A new default output is followed too.
    Pactl("load-module module-null-sink sink_name=other");
    // Set before the switch, so that 17 tells this sink apart from "null", which keeps its 62.
    Pactl("set-sink-volume other 17%");
    Pactl("set-default-sink other");
    EXPECT_TRUE(told.WaitFor({17, false}));
    Pactl("set-default-sink null");
    EXPECT_TRUE(told.WaitFor({62, false}));
    Pactl("unload-module module-null-sink");  // both, "null" comes again below
    Pactl("load-module module-null-sink sink_name=null");
    Pactl("set-default-sink null");
    // The listener refers to told, which is destroyed before m, so it is taken off first.
    m->OnChange({});
  }
}

TEST(MixerTest, SaysWhyWithoutASoundServerAndFindsItLater) {
  testkit::TempDir dir;
  // Where the server will be; nothing listens there yet.
  ::setenv("PULSE_SERVER", ("unix:" + dir.Path("pulse-run/native")).c_str(), 1);
  std::vector<std::unique_ptr<Mixer>> mixers;
  std::vector<std::unique_ptr<Told>> told;
  for (const Backend& b : kBackends) {
    SCOPED_TRACE(b.name);
    auto m = b.make();
    ASSERT_NE(m, nullptr);
    auto v = m->Get();
    ASSERT_FALSE(v.ok());
    EXPECT_NE(v.error().message().find("no sound server"), std::string::npos) << v.error().message();
    EXPECT_FALSE(m->Set(50).ok());
    EXPECT_FALSE(m->Step(5).ok());
    // Held by pointer, so the address given to the listener stays valid when the vector grows.
    told.push_back(std::make_unique<Told>());
    m->OnChange([t = told.back().get()](Volume v) { (*t)(v); });
    mixers.push_back(std::move(m));
  }
  testing::PrivateSound sound;
  if (auto why = sound.Start(dir.Path()); !why.empty()) GTEST_SKIP() << why;
  // The level of 33 gives the listeners a value to recognise the new server by.
  Pactl("set-sink-volume @DEFAULT_SINK@ 33%");
  for (std::size_t i = 0; i < mixers.size(); ++i) {
    // One mixer and one listener were added per backend, so index i names the same backend in all
    // three lists.
    SCOPED_TRACE(kBackends[i].name);
    // Found again within the retry, then followed as ever.
    EXPECT_TRUE(told[i]->WaitFor({33, false}));
    EXPECT_TRUE(mixers[i]->Get().ok());
  }
}

}  // namespace
}  // namespace veltrano::platform
