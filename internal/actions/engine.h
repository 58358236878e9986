// The action engine: carries out an Action through a Platform.
//
// Execute validates the action, refuses one that needs a confirmation the
// caller has not given, runs macros step by step with waits, keeps simulated
// keyboard input from interleaving (one input lock for text, combos, media and
// volume taps) and admits at most two macros at a time.
//
// Thread safety: Execute may be called from many threads at once. The
// LaunchBox runner may be replaced at any time (SetLaunchBox). P and Sleep are
// set at construction/assembly and not changed afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "internal/actions/action.h"
#include "internal/actions/platform.h"
#include "internal/base/context.h"
#include "internal/base/result.h"

namespace veltrano::actions {

// The recognisable error Execute returns when a confirmation is missing
// ("confirmation required"); compare with Is(), never by text.
const Error& ErrConfirmationRequired();

// The error of a macro refused because two are already running
// ("two macros are already running; try again in a moment").
const Error& ErrMacroLimit();

struct Options {
  bool Confirmed = false;  // the user has confirmed this run
  // Where a run that learns its outcome says it for the user ("Sound off",
  // "Volume 40%"); left as it was otherwise. May be null.
  std::string* Report = nullptr;
};

class Engine {
 public:
  // Replaces the engine's own waiting for "delay" steps (a hook for another
  // clock). Receives the caller's context and the duration.
  using SleepFunc = std::function<Status(const Context&, std::chrono::milliseconds)>;

  // How many macros may run at once.
  static constexpr int kMacroLimit = 2;

  explicit Engine(std::shared_ptr<Platform> p);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The operating-system operations; required. When the object also
  // implements VolumeSetter, "volume" actions set the volume directly.
  const std::shared_ptr<Platform> P;

  // Optional replacement for waiting; set before the first Execute.
  SleepFunc Sleep;

  // The players and the mixer themselves, for media and volume actions;
  // optional (without, they tap keys); set before the first Execute.
  std::shared_ptr<MediaControl> Media;

  // The LaunchBox runner; null until a LaunchBox library has been loaded.
  std::shared_ptr<LaunchBoxRunner> LaunchBox() const;
  void SetLaunchBox(std::shared_ptr<LaunchBoxRunner> runner);

  // Runs the action and returns when it (or every step of the macro) is done.
  // The context is honoured between macro steps and during delays; a platform
  // operation that has started is not interrupted.
  Status Execute(const Context& ctx, const Options& opts, const Action& a);

  // Number of macros running right now (for status displays and tests).
  int RunningMacros() const { return macros_.load(); }

 private:
  Status run(const Action& a, std::string* report);
  Status runMacro(const Context& ctx, const Action& a, std::string* report);
  Status wait(const Context& ctx, std::chrono::milliseconds d);
  bool tryEnterMacro();
  void leaveMacro();

  std::mutex inputMu_;
  std::atomic<int> macros_{0};
  mutable std::mutex launchBoxMu_;
  std::shared_ptr<LaunchBoxRunner> launchBox_;
};

}  // namespace veltrano::actions
