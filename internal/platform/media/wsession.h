// The Windows media session's players, with the decisions kept apart from
// the system calls.
//
// Windows lists the players that publish what they play (the system media
// transport controls) as sessions of one session manager. The calls into it
// sit behind sessionSystem (media_windows.cpp implements it over the Windows
// Runtime); everything else is here and is tested with recorded readings:
// turning what a session reports into a Player (texts from UTF-16 to clean
// UTF-8 within kMaxText, times checked), telling sessions apart, choosing the
// most recently active, picking the call for a command, checking a seek.
//
// WinMediaPlayers makes every sessionSystem call on one thread of its own,
// which also runs the listener and, at its end, destroys the system there;
// the system's change notices only ask that thread for a fresh reading.
//
// Thread safety: WinMediaPlayers may be used from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/platform/media/media.h"

namespace veltrano::platform {

// The runtime's playback states, by value.
enum class sessionStatus : int { closed = 0, opened = 1, changing = 2, stopped = 3, playing = 4,
                                 paused = 5 };

// The runtime counts time in ticks of 100 ns.
inline constexpr std::int64_t kTicksPerMicrosecond = 10;
// Longer tracks than this, or later positions, are taken as nonsense.
inline constexpr std::int64_t kMaxTrackTicks = 7LL * 24 * 3600 * 1000 * 1000 * kTicksPerMicrosecond;
// Bytes of a cover picture read from a player, at most.
inline constexpr std::size_t kMaxCoverBytes = 16u << 20;
// Sides of a cover picture as decoded, at most.
inline constexpr int kMaxCoverSide = 16384;

// What one session reported in one reading, as the system gave it.
struct sessionReading {
  // Names the session for as long as it lives; the system's own identity.
  std::uint64_t key = 0;
  std::u16string appId;  // the application user model id
  std::u16string title, artist, album;
  int status = 0;  // a sessionStatus value, or anything a player makes up
  bool canPlay = false, canPause = false, canToggle = false, canStop = false, canNext = false,
       canPrevious = false, canPosition = false;
  // The timeline, in ticks; lastUpdated is a system time (ticks since 1601).
  bool hasTimeline = false;
  std::int64_t start = 0, end = 0, position = 0, lastUpdated = 0;
  std::optional<double> rate;
  bool hasThumbnail = false;
};

// When a reading was taken, on both clocks.
struct readingTime {
  std::chrono::steady_clock::time_point steady;
  std::int64_t systemTicks = 0;  // ticks since 1601, the runtime's DateTime
};

// The text as valid, one-line UTF-8 of at most `max` bytes, cut between
// characters.
std::string sessionText(std::u16string_view s, std::size_t max = MediaPlayers::kMaxText);

// A person's name for an application user model id: "Spotify" for
// "SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify", "chrome" for "chrome.exe".
std::string sessionAppName(std::u16string_view appId);

// The Player for one reading, with its activity time left unset.
Player sessionPlayer(const sessionReading& r, const readingTime& now);

// The session calls behind the commands.
enum class sessionCall { play, pause, togglePlayPause, stop, next, previous };

// The call for `c` on a session in the state `r` reports. A toggle the
// player does not offer becomes play or pause by its state.
sessionCall sessionCallFor(MediaCommand c, const sessionReading& r);

// The timeline position, in ticks, to ask for when a phone seeks to
// `position` microseconds; an error when the player cannot seek or the
// position is not on the track. Beyond the end means the end.
Result<std::int64_t> seekTicks(const sessionReading& r, std::int64_t position);

// The size to scale a w x h picture to so that its longer side is at most
// px; never larger than it is. An error for a bad picture or px.
Result<std::pair<int, int>> sessionCoverFit(int w, int h, int px);

// The players of a series of readings: ids made unique, the time each was
// last active kept from one reading to the next, the most recently active
// first (on a tie, the one the system calls current).
class sessionTracker {
 public:
  // Returns true when what Now() would answer changed.
  bool update(const std::vector<sessionReading>& readings, std::uint64_t currentKey,
              const readingTime& now);
  const NowPlaying& now() const { return now_; }
  // The session behind a Player id; the most recently active for "".
  Result<sessionReading> find(const std::string& id) const;

 private:
  struct entry {
    Player player;
    sessionReading reading;
  };
  NowPlaying now_;
  std::map<std::uint64_t, entry> byKey_;
  std::vector<std::pair<std::string, std::uint64_t>> ids_;  // Player id -> key, in order
};

// The calls into the system's media session.
class sessionSystem {
 public:
  virtual ~sessionSystem() = default;
  // Reaches the session manager; `changed` is to be called (from any thread)
  // when a session appears, goes or reports something new. An error when
  // the system has no media session; `permanent` says whether trying again
  // later could help.
  virtual Status open(std::function<void()> changed, bool* permanent) = 0;
  // Every session now, and the key of the one the system calls current (0
  // for none). A session that fails to answer is left out.
  virtual Result<std::vector<sessionReading>> read(std::uint64_t* current) = 0;
  virtual Status call(std::uint64_t key, sessionCall c) = 0;
  virtual Status seek(std::uint64_t key, std::int64_t ticks) = 0;
  // The current track's picture as the player gave it, at most maxBytes.
  virtual Result<std::string> thumbnail(std::uint64_t key, std::size_t maxBytes) = 0;
  // Decodes a picture and scales it to w x h (from sessionCoverFit), as PNG; the
  // size of the picture first goes to `fit`, which answers w x h.
  virtual Result<std::string> scale(
      const std::string& picture,
      const std::function<Result<std::pair<int, int>>(int, int)>& fit) = 0;
};

class WinMediaPlayers : public MediaPlayers {
 public:
  // How long a call waits for the session thread.
  static constexpr std::chrono::seconds kCallWait{10};
  // How soon a manager that failed to open is tried again.
  static constexpr std::chrono::seconds kRetry{30};
  // Readings at most this often, however often the players report.
  static constexpr std::chrono::milliseconds kMinGap{100};

  explicit WinMediaPlayers(std::unique_ptr<sessionSystem> system);
  ~WinMediaPlayers() override;

  NowPlaying Now() override;
  void OnChange(std::function<void()> listener) override;
  Status Control(const std::string& player, MediaCommand c) override;
  Status Seek(const std::string& player, std::int64_t position) override;
  Result<std::string> Cover(const std::string& player, int px) override;

  // Why there are no players, when the system has no media session; empty
  // otherwise (for the program's log).
  std::string Absent();

 private:
  using job = std::function<void()>;
  void run(std::stop_token stop);
  void refresh();
  // Runs `f` on the session thread and waits for it.
  template <typename T>
  Result<T> onThread(std::function<Result<T>()> f);

  std::unique_ptr<sessionSystem> system_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::deque<job> jobs_;
  bool dirty_ = false;
  NowPlaying now_;
  std::string absent_;
  std::function<void()> listener_;
  sessionTracker tracker_;  // the session thread's
  bool open_ = false;       // the session thread's
  std::chrono::steady_clock::time_point lastRead_{};  // the session thread's
  std::jthread thread_;
};

}  // namespace veltrano::platform
