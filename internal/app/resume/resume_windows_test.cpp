// The wake-up watch's hidden window, sent the power broadcasts that Windows
// sends it around a sleep.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/app/resume/resume.h"

namespace veltrano::app {
namespace {

TEST(ResumeWatchTest, ResumeBroadcastsCountAndOthersDoNot) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Status> ready;
  int wakeUps = 0;
  auto watch = ResumeWatch::Start(ResumeWatch::Options{
      .onResume =
          [&] {
            std::lock_guard lock(mu);
            ++wakeUps;
          },
      .onReady =
          [&](const Status& s) {
            std::lock_guard lock(mu);
            ready = s;
            cv.notify_all();
          },
      .bus = "",
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return ready.has_value(); }));
    ASSERT_TRUE(ready->ok()) << ready->error().message();
  }
  HWND w = FindWindowW(L"VeltranoPowerWatch", nullptr);
  ASSERT_NE(w, nullptr);

  struct Case {
    WPARAM event;
    int wakeUps;  // counted so far, after this broadcast
  };
  const Case cases[] = {
      {PBT_APMSUSPEND, 0},
      {PBT_APMPOWERSTATUSCHANGE, 0},
      {PBT_APMRESUMEAUTOMATIC, 1},
      {PBT_APMRESUMESUSPEND, 2},
  };
  for (const auto& c : cases) {
    // Sent, not posted: it returns once the watch's thread has handled it.
    EXPECT_EQ(SendMessageW(w, WM_POWERBROADCAST, c.event, 0), TRUE);
    std::lock_guard lock(mu);
    EXPECT_EQ(wakeUps, c.wakeUps) << "after event " << c.event;
  }
  watch.reset();
  EXPECT_EQ(FindWindowW(L"VeltranoPowerWatch", nullptr), nullptr);
}

}  // namespace
}  // namespace veltrano::app
