/*
 * Checks the session limits with a clock moved by hand: Now reads the local t by reference, so
 * adding to t ages the sessions without waiting. One test follows three sessions along a timeline,
 * the other fills the store and sees which session gives way.
 */
#include "internal/auth/sessions.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace veltrano::auth {
namespace {

using namespace std::chrono_literals;

TEST(Sessions, LiveUntilIdleOrOld) {
  Time t = Time(std::chrono::seconds(1'700'000'000));
  Sessions s;
  s.Now = [&t] { return t; };

  const std::string a = s.Open();
  EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9_-]{43}"))) << a;
  const std::string b = s.Open();
  const std::string c = s.Open();
  EXPECT_NE(a, b);

  struct Case {
    const char* what;
    std::string secret;
    Time::duration later;
    bool ok;
  };
  // The delays add up, so the order matters: b is checked at 11 hours and a again at 12, exactly
  // its idle limit.
  const std::vector<Case> cases = {
      {"a fresh session", a, 0s, true},
      {"the same session again", a, 0s, true},
      {"another, used within its idle time", b, 11h, true},
      {"one idle for 12 hours", a, 1h, false},
      {"one idle longer, though never checked", c, 0s, false},
      {"nothing", "", 0s, false},
      {"a secret never handed out", std::string(43, 'A'), 0s, false},
      {"a session's prefix", b.substr(0, 42), 0s, false},
  };
  for (const auto& k : cases) {
    t += k.later;
    EXPECT_EQ(s.Check(k.secret), k.ok) << k.what;
  }
  // Kept in use, a session still ends a week after it began.
  while (t - Time(std::chrono::seconds(1'700'000'000)) + 10h < kSessionLife) {
    // Steps of 10 hours stay below the idle limit, so only age can end b: it passes up to hour 162
    // and fails at 172, past the 168 of a week.
    t += 10h;
    ASSERT_TRUE(s.Check(b));
  }
  t += 10h;
  EXPECT_FALSE(s.Check(b));
  EXPECT_EQ(s.Count(), 0u);
}

TEST(Sessions, BoundedLeastRecentlyUsedGoesFirstAndClearEndsAll) {
  Time t = Time(std::chrono::seconds(1'700'000'000));
  Sessions s;
  s.Now = [&t] { return t; };
  std::vector<std::string> open;
  for (std::size_t i = 0; i < kMaxSessions; ++i) {
    // Gives each session its own time of use, so the least recent one is unambiguous.
    t += 1s;
    open.push_back(s.Open());
  }
  t += 1s;
  ASSERT_TRUE(s.Check(open[0]));  // now the most recently used
  t += 1s;
  const std::string extra = s.Open();
  EXPECT_EQ(s.Count(), kMaxSessions);
  EXPECT_TRUE(s.Check(open[0]));
  EXPECT_FALSE(s.Check(open[1])) << "the least recently used one gave way";
  EXPECT_TRUE(s.Check(open[2]));
  EXPECT_TRUE(s.Check(extra));

  s.Clear();
  EXPECT_FALSE(s.Check(extra));
  EXPECT_EQ(s.Count(), 0u);
}

}  // namespace
}  // namespace veltrano::auth
