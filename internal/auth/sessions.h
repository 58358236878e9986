// The settings page's sessions: what a one-time code is traded for.
//
// A session secret lives in the running program and in the page that traded
// for it, nowhere else: it is never written to a file, so it dies when the
// program stops, and a page that someone else served on the settings port
// meanwhile (while the program was not running) learns only secrets that no
// longer open anything. A session ends after kSessionIdle without use, and
// kSessionLife after it began whatever its use; at most kMaxSessions live at
// once, the one used least recently giving way to a new one. Check compares
// in constant time against every live session.
//
// Sessions has its own lock and may be used from any thread.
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

// A settings tab left open polls every few seconds, so only a closed or
// sleeping one sits idle this long.
inline constexpr auto kSessionIdle = std::chrono::hours(12);
inline constexpr auto kSessionLife = std::chrono::hours(24 * 7);
inline constexpr std::size_t kMaxSessions = 16;

class Sessions {
 public:
  std::function<Time()> Now;  // the system clock when empty

  // A new session: 43 characters of URL-safe base64 (32 random bytes).
  std::string Open();
  // True when the secret names a live session, which then counts as used.
  bool Check(std::string_view secret);
  // Ends every session.
  void Clear();
  // Live sessions (for tests).
  std::size_t Count();

 private:
  struct entry {
    std::string secret;
    Time began;
    Time used;
  };
  Time now() const { return Now ? Now() : veltrano::Now(); }
  void dropEndedLocked(Time t);

  std::mutex mu_;
  std::vector<entry> live_;
};

}  // namespace veltrano::auth
