// The Windows master volume, with the decisions kept apart from the system
// calls.
//
// The default output's volume interface sits behind endpointVolume
// (mixer_windows.cpp implements it over the endpoint volume of Windows' core
// audio); WinMixer holds the rules: levels as whole percents, clamping,
// unmuting with a level, opening the output when it is first needed (so a
// PC without one yet starts working when one appears), following a new
// default output, and telling the listener once per change whether the PC
// or this object made it.
//
// Thread safety: WinMixer may be used from any thread; endpointVolume
// objects must be too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/platform/media/media.h"

namespace veltrano::platform {

// One output's volume control.
class endpointVolume {
 public:
  virtual ~endpointVolume() = default;  // no change notice after it returns
  virtual Result<float> level() = 0;    // 0.0-1.0
  virtual Result<bool> muted() = 0;
  virtual Status setLevel(float level) = 0;
  virtual Status setMuted(bool muted) = 0;
};

// Opens the default output; `changed` is called (from any thread) with the
// output's new level and mute state whenever the system reports a change.
using endpointOpener = std::function<Result<std::unique_ptr<endpointVolume>>(
    std::function<void(float level, bool muted)> changed)>;

// A level as a whole percent, 0-100 (nonsense reads as 0).
int endpointPercent(float level);

// The message for a failed core-audio call: "no sound output device" when
// Windows has none (E_NOTFOUND, the missing-element error), what is missing
// when the call is not implemented (E_NOTIMPL, as in wine), else the call's
// name and its code.
Error endpointError(std::int32_t hr, const char* call);

class WinMixer : public Mixer {
 public:
  explicit WinMixer(endpointOpener open);
  ~WinMixer() override;

  Result<Volume> Get() override;
  Status Set(int percent) override;
  Status SetMuted(bool muted) override;
  Result<Volume> Step(int delta) override;
  void OnChange(std::function<void(Volume)> listener) override;

  // The default output changed: the new one is opened now and the listener
  // hears its state.
  void DefaultChanged();

 private:
  struct shared;
  Result<endpointVolume*> endpointLocked();
  // An output dropped under the lock goes to `gone`, which the caller
  // destroys after unlocking: its destructor waits for a change notice under
  // way, whose listener may be calling this mixer.
  Result<Volume> readLocked(std::unique_ptr<endpointVolume>& gone);

  endpointOpener open_;
  std::mutex mu_;  // over ep_
  std::unique_ptr<endpointVolume> ep_;
  std::shared_ptr<shared> shared_;
};

}  // namespace veltrano::platform
