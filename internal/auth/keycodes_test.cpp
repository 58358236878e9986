/*
 * Checks that a code works once and only within its minute, and that issuing more than kMaxCodes
 * pushes out the oldest.
 */
#include "internal/auth/keycodes.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

namespace veltrano::auth {
namespace {

using namespace std::chrono_literals;

TEST(KeyCodes, WorkOnceWithinTheirMinute) {
  Time t = Time(std::chrono::seconds(1'700'000'000));
  KeyCodes codes;
  codes.Now = [&t] { return t; };

  const std::string a = codes.Issue();
  EXPECT_TRUE(std::regex_match(a, std::regex("[A-Za-z0-9_-]{32}"))) << a;
  const std::string b = codes.Issue();
  EXPECT_NE(a, b);

  struct Case {
    const char* what;
    std::string code;
    // Time added before this case. The clock is never set back, so the cases depend on their
    // order: b is redeemed at 59 seconds, and one more second makes c exactly 60 seconds old and
    // refused.
    Time::duration later;
    bool ok;
  };
  const std::string c = codes.Issue();
  const std::string d = codes.Issue();
  const std::vector<Case> cases = {
      {"a fresh code", a, 0s, true},
      {"the same code again", a, 0s, false},
      {"another code, just in time", b, 59s, true},
      {"a code one minute old", c, 1s, false},
      {"after its expiry, even unused", d, 0s, false},
      {"nothing", "", 0s, false},
      {"a code never issued", std::string(32, 'A'), 0s, false},
      {"a code's prefix", b.substr(0, 31), 0s, false},
  };
  for (const auto& k : cases) {
    t += k.later;
    EXPECT_EQ(codes.Redeem(k.code), k.ok) << k.what;
  }
}

TEST(KeyCodes, OnlyTheNewestFewAreOutstanding) {
  KeyCodes codes;
  std::vector<std::string> issued;
  for (std::size_t i = 0; i < kMaxCodes + 3; ++i) issued.push_back(codes.Issue());
  EXPECT_EQ(std::set<std::string>(issued.begin(), issued.end()).size(), issued.size());
  for (std::size_t i = 0; i < issued.size(); ++i) {
    // Of 11 codes issued the newest 8 remain, so 0 to 2 fail and 3 to 10 work.
    EXPECT_EQ(codes.Redeem(issued[i]), i >= 3) << i;
  }
}

}  // namespace
}  // namespace veltrano::auth
