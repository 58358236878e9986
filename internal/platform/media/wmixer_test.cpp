#include "internal/platform/media/wmixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>

namespace veltrano::platform {
namespace {

// A default output of recorded answers; `changed` is the system's notice.
struct recordedOutput {
  std::mutex mu;
  float level = 0.5f;
  bool muted = false;
  Status fail = OK();  // what every call answers when not OK
  int opens = 0;
  std::vector<std::string> calls;
  std::function<void(float, bool)> changed;
  // Runs as an endpoint goes, as Windows finishes a notice under way then.
  std::function<void()> onClose;

  void pcChanges(float l, bool m) {
    std::function<void(float, bool)> c;
    {
      std::lock_guard lk(mu);
      level = l;
      muted = m;
      c = changed;
    }
    if (c) c(l, m);
  }
};

class recordedEndpoint : public endpointVolume {
 public:
  explicit recordedEndpoint(recordedOutput& o) : o_(o) {}
  ~recordedEndpoint() override {
    std::function<void()> close;
    {
      std::lock_guard lk(o_.mu);
      o_.changed = nullptr;
      close = o_.onClose;
    }
    if (close) close();
  }
  Result<float> level() override {
    std::lock_guard lk(o_.mu);
    if (!o_.fail.ok()) return o_.fail.error();
    return o_.level;
  }
  Result<bool> muted() override {
    std::lock_guard lk(o_.mu);
    if (!o_.fail.ok()) return o_.fail.error();
    return o_.muted;
  }
  Status setLevel(float l) override {
    std::lock_guard lk(o_.mu);
    o_.calls.push_back(fmt::format("level {:.2f}", l));
    if (!o_.fail.ok()) return o_.fail;
    o_.level = l;
    return OK();
  }
  Status setMuted(bool m) override {
    std::lock_guard lk(o_.mu);
    o_.calls.push_back(m ? "mute" : "unmute");
    if (!o_.fail.ok()) return o_.fail;
    o_.muted = m;
    return OK();
  }

 private:
  recordedOutput& o_;
};

endpointOpener Opener(recordedOutput& o, bool* present) {
  return [&o, present](std::function<void(float, bool)> changed)
             -> Result<std::unique_ptr<endpointVolume>> {
    std::lock_guard lk(o.mu);
    ++o.opens;
    if (!*present)
      return endpointError(static_cast<std::int32_t>(0x80070490), "GetDefaultAudioEndpoint");
    o.changed = std::move(changed);
    return std::unique_ptr<endpointVolume>(std::make_unique<recordedEndpoint>(o));
  };
}

TEST(WinMixer, LevelsArePercentsAndChangesAreToldOnce) {
  struct Case {
    float level;
    int percent;
  } cases[] = {{0.0f, 0}, {0.304f, 30}, {0.305f, 31}, {1.0f, 100}, {1.7f, 100}, {-0.2f, 0},
               {std::nanf(""), 0}, {INFINITY, 0}};
  for (const auto& c : cases) EXPECT_EQ(endpointPercent(c.level), c.percent) << c.level;

  recordedOutput out;
  bool present = true;
  WinMixer m(Opener(out, &present));
  std::vector<Volume> heard;
  m.OnChange([&](Volume v) { heard.push_back(v); });

  EXPECT_EQ(*m.Get(), (Volume{50, false}));
  out.pcChanges(0.2f, true);  // the PC mutes and lowers
  out.pcChanges(0.2f, true);  // told again: no news
  ASSERT_TRUE(m.Set(40).ok());  // a level unmutes
  out.pcChanges(0.4f, false);   // the system's notice of that change
  ASSERT_TRUE(m.SetMuted(true).ok());
  EXPECT_EQ(*m.Step(70), (Volume{100, true}));  // clamped
  EXPECT_EQ(*m.Step(-250), (Volume{0, true}));
  ASSERT_TRUE(m.Set(500).ok());
  ASSERT_TRUE(m.Set(0).ok());  // zero leaves the mute as it is
  EXPECT_EQ(heard, (std::vector<Volume>{{20, true},
                                        {40, false},
                                        {40, true},
                                        {100, true},
                                        {0, true},
                                        {100, false},
                                        {0, false}}));
  std::lock_guard lk(out.mu);
  EXPECT_EQ(out.calls, (std::vector<std::string>{"level 0.40", "unmute", "mute", "level 1.00",
                                                 "level 0.00", "level 1.00", "unmute",
                                                 "level 0.00"}));
  EXPECT_EQ(out.opens, 1);
}

TEST(WinMixer, WithoutAnOutputSaysSoAndStartsWhenOneAppears) {
  recordedOutput out;
  bool present = false;
  WinMixer m(Opener(out, &present));
  std::vector<Volume> heard;
  m.OnChange([&](Volume v) { heard.push_back(v); });
  EXPECT_EQ(m.Get().error().message(), "no sound output device");
  EXPECT_EQ(m.Set(10).error().message(), "no sound output device");
  EXPECT_FALSE(m.SetMuted(true).ok());
  EXPECT_FALSE(m.Step(5).ok());
  EXPECT_TRUE(heard.empty());

  present = true;  // a headset is plugged in and becomes the default
  m.DefaultChanged();
  EXPECT_EQ(heard, (std::vector<Volume>{{50, false}}));
  EXPECT_EQ(*m.Step(5), (Volume{55, false}));

  // The output stops answering (unplugged): the error, then a fresh open.
  {
    std::lock_guard lk(out.mu);
    out.fail = Error("IAudioEndpointVolume failed (0x88890004)");
  }
  EXPECT_EQ(m.Get().error().message(), "IAudioEndpointVolume failed (0x88890004)");
  {
    std::lock_guard lk(out.mu);
    out.fail = OK();
  }
  EXPECT_TRUE(m.Get().ok());
  std::lock_guard lk(out.mu);
  EXPECT_EQ(out.opens, 6);
}

TEST(WinMixer, AnOutputGoesWithoutWaitingForTheMixer) {
  // A new default output: the old one goes while a notice of it is under
  // way on another thread, whose listener asks the mixer for the volume.
  recordedOutput out;
  bool present = true;
  WinMixer m(Opener(out, &present));
  ASSERT_TRUE(m.Get().ok());
  std::optional<Result<Volume>> fromNotice;
  {
    std::lock_guard lk(out.mu);
    out.onClose = [&] {
      std::thread notice([&] { fromNotice.emplace(m.Get()); });
      notice.join();  // would never end if the mixer were locked now
    };
  }
  m.DefaultChanged();
  ASSERT_TRUE(fromNotice.has_value());
  EXPECT_TRUE(fromNotice->ok());
  std::lock_guard lk(out.mu);
  out.onClose = nullptr;
}

TEST(WinMixer, NoNoticeReachesAListenerAfterTheMixerIsGone) {
  recordedOutput out;
  bool present = true;
  std::function<void(float, bool)> kept;
  int heard = 0;
  {
    WinMixer m(Opener(out, &present));
    m.OnChange([&](Volume) { ++heard; });
    ASSERT_TRUE(m.Get().ok());
    std::lock_guard lk(out.mu);
    kept = out.changed;  // a notice the system still delivers late
  }
  kept(0.9f, false);
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(endpointError(static_cast<std::int32_t>(0x80004005), "Activate").message(),
            "Activate failed (0x80004005)");
  EXPECT_EQ(endpointError(static_cast<std::int32_t>(0x80004001), "SetMute").message(),
            "the sound system does not offer SetMute");
}

}  // namespace
}  // namespace veltrano::platform
