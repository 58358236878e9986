// The operating-system operations the engine relies on. The platform package
// implements them for Linux and Windows; tests use a recording fake.
//
// Implementations must be safe for concurrent calls: the engine calls them from
// many threads and serialises only keyboard input itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/actions/combo.h"
#include "internal/base/result.h"

namespace veltrano::actions {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Status Launch(const std::string& path, const std::string& args,
                        const std::string& dir) = 0;
  virtual Status OpenPath(const std::string& path) = 0;
  virtual Status OpenURL(const std::string& url) = 0;
  virtual Status RunCommand(const std::string& shell, const std::string& command,
                            const std::string& dir, bool hidden) = 0;
  virtual Status SendCombo(const Combo& combo) = 0;
  virtual Status System(const std::string& name) = 0;
  virtual Status TapKey(std::uint16_t vk, int count) = 0;
  virtual Status TypeText(const std::string& text) = 0;
};

// Optional: a platform that can set the master volume directly.
class VolumeSetter {
 public:
  virtual ~VolumeSetter() = default;
  virtual Status SetVolume(int percent) = 0;
};

// Optional: the PC's media players and master volume reached directly, so
// that media and volume actions need no desktop that takes the media keys.
class MediaControl {
 public:
  virtual ~MediaControl() = default;
  // Does what a media key ("playpause", "next", "prev", "stop", "mute",
  // "volup", "voldown"; value: the step in percent, 0 for the usual) or
  // "volume" (value: the level) asks, and returns what to tell the user
  // ("Sound off", "Volume 40%"; empty: nothing more than the action's own
  // label). Nothing (no error) when there is nothing
  // to act on here (no player running, no sound server): the key is then
  // tapped as before.
  virtual Result<std::optional<std::string>> Media(std::string_view key, int value) = 0;
};

// Starts LaunchBox games; present once a LaunchBox library is loaded.
class LaunchBoxRunner {
 public:
  virtual ~LaunchBoxRunner() = default;
  virtual Status LaunchGame(const std::string& game_id) = 0;
};

}  // namespace veltrano::actions
