/*
 * Checks an action, then dispatches it by its type string to the platform or the LaunchBox runner.
 * Execute is the entry: plain actions go straight to run, while a macro first takes one of the
 * limited slots and then feeds its steps to run one by one. Simulated input is serialised by
 * inputMu_; launchBoxMu_ guards only the runner pointer, and the two locks are never held
 * together.
 */
#include "internal/actions/engine.h"

#include <algorithm>

#include "internal/actions/combo.h"
#include "internal/base/quote.h"
#include "internal/base/utf8.h"

namespace veltrano::actions {
namespace {

// Sending 50 volume-down taps takes any mixer from its top to zero; each tap
// raises or lowers the master volume by two percent.
constexpr int kVolumeTaps = 50;

}  // namespace

const Error& ErrConfirmationRequired() {
  static const Error e = Error::Sentinel("confirmation required");
  return e;
}

const Error& ErrMacroLimit() {
  static const Error e = Error::Sentinel("two macros are already running; try again in a moment");
  return e;
}

Engine::Engine(std::shared_ptr<Platform> p) : P(std::move(p)) {}

// Returns a copy, so a runner in use stays alive even if SetLaunchBox replaces it meanwhile.
std::shared_ptr<LaunchBoxRunner> Engine::LaunchBox() const {
  std::lock_guard lock(launchBoxMu_);
  return launchBox_;
}

void Engine::SetLaunchBox(std::shared_ptr<LaunchBoxRunner> runner) {
  std::lock_guard lock(launchBoxMu_);
  launchBox_ = std::move(runner);
}

Status Engine::Execute(const Context& ctx, const Options& opts, const Action& a) {
  VT_TRY(a.Validate());
  if (a.NeedsConfirm() && !opts.Confirmed) return ErrConfirmationRequired();
  if (a.Type != "macro") return run(a);

  if (!tryEnterMacro()) return ErrMacroLimit();
  // Frees the slot on every way out, and exists only once a slot was taken, so the count stays
  // balanced.
  struct Leave {
    Engine* e;
    ~Leave() { e->leaveMacro(); }
  } leave{this};
  return runMacro(ctx, a);
}

// A failed exchange reloads n, so the limit is tested again before each attempt and the count
// never exceeds it, even briefly.
bool Engine::tryEnterMacro() {
  int n = macros_.load();
  while (n < kMacroLimit) {
    if (macros_.compare_exchange_weak(n, n + 1)) return true;
  }
  return false;
}

void Engine::leaveMacro() { macros_.fetch_sub(1); }

// Stops at the first failure. Step errors carry a number counted from 1; a cancelled context or
// failed delay is returned without that prefix.
Status Engine::runMacro(const Context& ctx, const Action& a) {
  for (std::size_t i = 0; i < a.Steps.size(); ++i) {
    VT_TRY(ctx.Err());
    const Action& step = a.Steps[i];
    if (step.Type == "delay") {
      VT_TRY(wait(ctx, std::chrono::milliseconds(step.Value)));
      continue;
    }
    if (Status s = run(step); !s.ok()) {
      return Wrapf(s.error(), "step {} ({}): ", i + 1, step.Describe());
    }
  }
  return OK();
}

Status Engine::wait(const Context& ctx, std::chrono::milliseconds d) {
  if (Sleep) return Sleep(ctx, d);
  return ctx.Sleep(d);
}

Status Engine::run(const Action& a) {
  const std::string& t = a.Type;
  if (t == "url") {
    VT_TRY(ValidateURL(a.Target));
    return P->OpenURL(std::string(utf8::TrimSpace(a.Target)));
  }
  if (t == "open") return P->OpenPath(a.Target);
  if (t == "launch") return P->Launch(a.Target, a.Args, a.Dir);
  if (t == "text") {
    std::lock_guard lock(inputMu_);
    return P->TypeText(a.Target);
  }
  if (t == "keys") {
    // Parsed before locking, so a bad combo fails without waiting for other input.
    VT_ASSIGN_OR_RETURN(Combo combo, ParseCombo(a.Target));
    std::lock_guard lock(inputMu_);
    return P->SendCombo(combo);
  }
  if (t == "media") {
    const auto code = MediaKeyCode(a.Target);
    if (!code) return Errorf("unknown media key {}", Quote(a.Target));
    int count = 1;
    if (a.Target == "volup" || a.Target == "voldown") {
      // At two percent per tap, 7 gives 3 taps, 1 still gives one, and 500 is capped at 50.
      count = a.Value < 1 ? 1 : static_cast<int>(std::clamp<std::int64_t>(a.Value / 2, 1, 50));
    }
    std::lock_guard lock(inputMu_);
    return P->TapKey(*code, count);
  }
  if (t == "volume") {
    if (auto* vs = dynamic_cast<VolumeSetter*>(P.get())) {
      return vs->SetVolume(static_cast<int>(std::clamp<std::int64_t>(a.Value, 0, 100)));
    }
    // Rounds up to whole taps: 35 gives 18, which lands on 36 percent. The lock spans both runs of
    // taps, so no other input gets between going to zero and coming back up.
    const int up = static_cast<int>(std::clamp<std::int64_t>((a.Value + 1) / 2, 0, kVolumeTaps));
    std::lock_guard lock(inputMu_);
    VT_TRY(P->TapKey(vk::kVolumeDown, kVolumeTaps));
    if (up > 0) return P->TapKey(vk::kVolumeUp, up);
    return OK();
  }
  if (t == "system") return P->System(a.Target);
  if (t == "command")
    return P->RunCommand(a.Shell.empty() ? "cmd" : a.Shell, a.Target, a.Dir, a.Hidden);
  if (t == "launchbox") {
    auto runner = LaunchBox();
    if (!runner) return Error("LaunchBox is not configured");
    return runner->LaunchGame(a.Target);
  }
  if (t == "page" || t == "none") return OK();
  // A macro nested as a step ends here, since only Execute handles that type.
  return Errorf("cannot run {} here", Quote(a.Type));
}

}  // namespace veltrano::actions
