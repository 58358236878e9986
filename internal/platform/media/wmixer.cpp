#include "internal/platform/media/wmixer.h"

#include <algorithm>
#include <cmath>

namespace veltrano::platform {

// What the change notices need, which may come after the mixer is gone.
struct WinMixer::shared {
  std::recursive_mutex callMu;  // held while the listener runs
  std::mutex mu;                // over the rest
  std::function<void(Volume)> listener;
  std::optional<Volume> told;
  bool closed = false;

  // Tells the listener about v unless it already knows.
  void tell(Volume v) {
    std::lock_guard call(callMu);
    std::function<void(Volume)> l;
    {
      std::lock_guard lk(mu);
      if (closed || told == v) return;
      told = v;
      l = listener;
    }
    if (l) l(v);
  }
};

int endpointPercent(float level) {
  if (!std::isfinite(level)) return 0;
  return std::clamp(static_cast<int>(std::lround(level * 100.0f)), 0, 100);
}

Error endpointError(std::int32_t hr, const char* call) {
  constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0x80070490);
  constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001);
  if (hr == kNotFound) return Error("no sound output device");
  if (hr == kNotImplemented) return Errorf("the sound system does not offer {}", call);
  return Errorf("{} failed (0x{:08x})", call, static_cast<std::uint32_t>(hr));
}

WinMixer::WinMixer(endpointOpener open)
    : open_(std::move(open)), shared_(std::make_shared<shared>()) {}

WinMixer::~WinMixer() {
  std::unique_ptr<endpointVolume> gone;
  {
    std::lock_guard lk(mu_);
    gone = std::move(ep_);
  }
  gone.reset();
  std::lock_guard call(shared_->callMu);
  std::lock_guard lk(shared_->mu);
  shared_->closed = true;
}

Result<endpointVolume*> WinMixer::endpointLocked() {
  if (ep_) return ep_.get();
  std::weak_ptr<shared> weak = shared_;
  auto ep = open_([weak](float level, bool muted) {
    if (auto s = weak.lock()) s->tell(Volume{endpointPercent(level), muted});
  });
  if (!ep.ok()) return ep.error();
  ep_ = std::move(*ep);
  return ep_.get();
}

Result<Volume> WinMixer::readLocked(std::unique_ptr<endpointVolume>& gone) {
  auto ep = endpointLocked();
  if (!ep.ok()) return ep.error();
  auto level = (*ep)->level();
  auto muted = level.ok() ? (*ep)->muted() : Result<bool>(level.error());
  if (!muted.ok()) {
    // An output that stopped answering (unplugged) is opened afresh next time.
    gone = std::move(ep_);
    return muted.error();
  }
  return Volume{endpointPercent(*level), *muted};
}

Result<Volume> WinMixer::Get() {
  std::unique_ptr<endpointVolume> gone;
  std::lock_guard lk(mu_);
  return readLocked(gone);
}

Status WinMixer::Set(int percent) {
  Volume v;
  std::unique_ptr<endpointVolume> gone;
  {
    std::lock_guard lk(mu_);
    auto ep = endpointLocked();
    if (!ep.ok()) return ep.error();
    percent = std::clamp(percent, 0, 100);
    if (Status st = (*ep)->setLevel(static_cast<float>(percent) / 100.0f); !st.ok()) return st;
    if (percent > 0)
      if (Status st = (*ep)->setMuted(false); !st.ok()) return st;
    auto now = readLocked(gone);
    if (!now.ok()) return now.error();
    v = *now;
  }
  shared_->tell(v);
  return OK();
}

Status WinMixer::SetMuted(bool muted) {
  Volume v;
  std::unique_ptr<endpointVolume> gone;
  {
    std::lock_guard lk(mu_);
    auto ep = endpointLocked();
    if (!ep.ok()) return ep.error();
    if (Status st = (*ep)->setMuted(muted); !st.ok()) return st;
    auto now = readLocked(gone);
    if (!now.ok()) return now.error();
    v = *now;
  }
  shared_->tell(v);
  return OK();
}

Result<Volume> WinMixer::Step(int delta) {
  Volume v;
  std::unique_ptr<endpointVolume> gone;
  {
    std::lock_guard lk(mu_);
    auto was = readLocked(gone);
    if (!was.ok()) return was.error();
    const int percent =
        static_cast<int>(std::clamp<std::int64_t>(std::int64_t{was->percent} + delta, 0, 100));
    if (Status st = ep_->setLevel(static_cast<float>(percent) / 100.0f); !st.ok())
      return st.error();
    auto now = readLocked(gone);
    if (!now.ok()) return now.error();
    v = *now;
  }
  shared_->tell(v);
  return v;
}

void WinMixer::OnChange(std::function<void(Volume)> listener) {
  std::lock_guard call(shared_->callMu);
  std::lock_guard lk(shared_->mu);
  shared_->listener = std::move(listener);
}

void WinMixer::DefaultChanged() {
  Result<Volume> v = Error("");
  std::unique_ptr<endpointVolume> old, gone;
  {
    std::lock_guard lk(mu_);
    old = std::move(ep_);
    v = readLocked(gone);
  }
  if (v.ok()) shared_->tell(*v);
}

}  // namespace veltrano::platform
