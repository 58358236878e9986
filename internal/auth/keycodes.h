// One-time codes that stand in for the administrator key on its way into the
// PC's own browser.
//
// The key must never travel as a program argument (other accounts on the PC
// can read those) or in an address (the browser keeps addresses in its
// history). So whoever opens the settings page asks for a code, puts only the
// code in the address, and the page trades the code for the key once it has
// loaded. A code is random, works once, and only within kCodeLife of its
// issue; at most kMaxCodes are outstanding, the oldest giving way to a new
// one. Redeem compares in constant time against every outstanding code.
//
// KeyCodes has its own lock and may be used from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/timefmt.h"

namespace veltrano::auth {

inline constexpr auto kCodeLife = std::chrono::seconds(60);
inline constexpr std::size_t kMaxCodes = 8;

class KeyCodes {
 public:
  std::function<Time()> Now;  // the system clock when empty

  // A new code: 32 characters of URL-safe base64 (24 random bytes).
  std::string Issue();
  // True exactly once for a code issued within the last kCodeLife; the code
  // is spent either way when it matched.
  bool Redeem(std::string_view code);

 private:
  struct entry {
    std::string code;
    Time expires;
  };
  Time now() const { return Now ? Now() : veltrano::Now(); }
  void dropExpiredLocked(Time t);

  std::mutex mu_;
  std::vector<entry> codes_;  // oldest first
};

}  // namespace veltrano::auth
