// The operating-system operations the engine relies on. The platform package
// implements them for Linux and Windows; tests use a recording fake.
//
// Implementations must be safe for concurrent calls: the engine calls them from
// many threads and serialises only keyboard input itself.
#pragma once

#include <cstdint>
#include <string>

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

// Starts LaunchBox games; present once a LaunchBox library is loaded.
class LaunchBoxRunner {
 public:
  virtual ~LaunchBoxRunner() = default;
  virtual Status LaunchGame(const std::string& game_id) = 0;
};

}  // namespace veltrano::actions
