#include "internal/actions/engine.h"

#include "internal/actions/kind.h"
#include "internal/base/quote.h"

namespace veltrano::actions {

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
  if (const Kind* k = FindKind(a.Type); k == nullptr || !k->hasSteps) return run(a, opts.Report);

  if (!tryEnterMacro()) return ErrMacroLimit();
  struct Leave {
    Engine* e;
    ~Leave() { e->leaveMacro(); }
  } leave{this};
  return runMacro(ctx, a, opts.Report);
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

Status Engine::runMacro(const Context& ctx, const Action& a, std::string* report) {
  for (std::size_t i = 0; i < a.Steps.size(); ++i) {
    VT_TRY(ctx.Err());
    const Action& step = a.Steps[i];
    if (step.Type == "delay") {
      VT_TRY(wait(ctx, std::chrono::milliseconds(step.Value)));
      continue;
    }
    if (Status s = run(step, report); !s.ok()) {
      return Wrapf(s.error(), "step {} ({}): ", i + 1, step.Describe());
    }
  }
  return OK();
}

Status Engine::wait(const Context& ctx, std::chrono::milliseconds d) {
  if (Sleep) return Sleep(ctx, d);
  return ctx.Sleep(d);
}

Status Engine::run(const Action& a, std::string* report) {
  const Kind* k = FindKind(a.Type);
  if (k == nullptr || k->run == nullptr) return Errorf("cannot run {} here", Quote(a.Type));
  const std::shared_ptr<LaunchBoxRunner> launchBox = LaunchBox();
  return k->run(RunEnv{*P, inputMu_, launchBox.get(), Media.get(), report}, a);
}

}  // namespace veltrano::actions
