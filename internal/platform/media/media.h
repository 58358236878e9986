// What the PC is playing and how loud it is: the media players that report
// their state (MPRIS on a Linux session bus, the system media session on
// Windows) and the master volume (PulseAudio's protocol on Linux, the
// default endpoint's volume on Windows).
//
// Both are watched, not polled: a backend follows its players' and its sound
// server's change notices and calls the listener given to OnChange, from a
// thread of its own, whenever what Now()/Get() would return has changed.
// The listener should be quick (take the new state and hand it on); it is
// never called after the object is destroyed, and never called while a
// call into the same object is in progress on the listener's thread.
//
// Everything a player reports is outside input: texts are valid UTF-8 and cut
// to kMaxText bytes, numbers are checked, and a cover is read only from a
// local file or data the player handed over itself, never fetched from an
// address.
//
// Thread safety: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::platform {

enum class PlayState { stopped, playing, paused };

// One player and what it reports of its current track.
struct Player {
  // Stable for as long as the player runs ("org.mpris.MediaPlayer2.mpv" on
  // Linux, the application's id on Windows); names it in Control and Cover.
  std::string id;
  std::string name;  // as the player calls itself ("mpv", "Spotify")
  std::string title, artist, album;
  PlayState state = PlayState::stopped;
  // Microseconds; -1 where the player does not say. The position was
  // `position` at `positionAt` and advances at `rate` while playing.
  std::int64_t position = -1, length = -1;
  double rate = 1.0;
  std::chrono::steady_clock::time_point positionAt{};
  bool canPlay = false, canPause = false, canNext = false, canPrevious = false,
       canSeek = false;
  // Changes whenever the cover picture does; empty when there is none.
  std::string coverTag;
  // When the player last started playing or changed its track, for
  // choosing the most recently active.
  std::chrono::steady_clock::time_point activeAt{};

  bool operator==(const Player&) const = default;
};

// The players running now, the most recently active first.
struct NowPlaying {
  std::vector<Player> players;
  bool operator==(const NowPlaying&) const = default;
};

enum class MediaCommand { play, pause, playPause, next, previous, stop };

class MediaPlayers {
 public:
  static constexpr std::size_t kMaxText = 512;  // bytes of a title, artist, album or name

  virtual ~MediaPlayers() = default;
  virtual NowPlaying Now() = 0;
  // Replaces the listener; empty to stop listening.
  virtual void OnChange(std::function<void()> listener) = 0;
  // `player` as in Player::id; empty for the most recently active one.
  virtual Status Control(const std::string& player, MediaCommand c) = 0;
  // To a position in microseconds from the track's start.
  virtual Status Seek(const std::string& player, std::int64_t position) = 0;
  // The current track's cover as a PNG at most `px` pixels on its longer
  // side; an error when there is none or it cannot be read safely.
  virtual Result<std::string> Cover(const std::string& player, int px) = 0;
};

struct Volume {
  int percent = 0;  // 0-100 (a level above 100% reads as 100)
  bool muted = false;
  bool operator==(const Volume&) const = default;
};

class Mixer {
 public:
  virtual ~Mixer() = default;
  // The default output's level and mute state.
  virtual Result<Volume> Get() = 0;
  // Sets the level (0-100); unmutes when percent > 0.
  virtual Status Set(int percent) = 0;
  virtual Status SetMuted(bool muted) = 0;
  // Changes the level by `delta` percent, clamped to 0-100; the new state.
  virtual Result<Volume> Step(int delta) = 0;
  // Replaces the listener; empty to stop listening. Called with the new
  // state whenever it changes, from the PC or through this object.
  virtual void OnChange(std::function<void(Volume)> listener) = 0;
};

// The session's players and mixer. Where the system has none (no session
// bus, no sound server, no media session), these still return an object:
// Now() is then empty, Get() an error that says why, and both start working
// when the service appears later.
std::unique_ptr<MediaPlayers> NewMediaPlayers();
std::unique_ptr<Mixer> NewMixer();

}  // namespace veltrano::platform
