// Stand-ins for MediaPlayers and Mixer that tests set by hand and that
// record what they were asked.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/media/media.h"

namespace veltrano::platform {

// Commands and seeks succeed for any player id and are recorded in the order of the calls. The
// mutex is taken inside the methods only; a test that reads or sets the public fields directly
// does not hold it, so it should do that while no call is running.
class FakeMediaPlayers : public MediaPlayers {
 public:
  NowPlaying Now() override {
    std::lock_guard lk(mu_);
    return now_;
  }
  void OnChange(std::function<void()> listener) override {
    std::lock_guard lk(mu_);
    listener_ = std::move(listener);
  }
  Status Control(const std::string& player, MediaCommand c) override {
    std::lock_guard lk(mu_);
    commands.emplace_back(player, c);
    return OK();
  }
  Status Seek(const std::string& player, std::int64_t position) override {
    std::lock_guard lk(mu_);
    seeks.emplace_back(player, position);
    return OK();
  }
  // The player and the size are ignored: the bytes come back as the test set them, unscaled.
  Result<std::string> Cover(const std::string&, int) override {
    std::lock_guard lk(mu_);
    if (cover.empty()) return Error("no cover picture");
    return cover;
  }

  // Sets what Now() returns and tells the listener.
  void Set(NowPlaying n) {
    // The listener is copied under the lock and called after its release: std::mutex is not
    // recursive, so a listener that calls Now() would otherwise deadlock.
    std::function<void()> l;
    {
      std::lock_guard lk(mu_);
      now_ = std::move(n);
      l = listener_;
    }
    if (l) l();
  }

  std::vector<std::pair<std::string, MediaCommand>> commands;
  std::vector<std::pair<std::string, std::int64_t>> seeks;
  std::string cover;  // PNG bytes

 private:
  std::mutex mu_;
  NowPlaying now_;
  std::function<void()> listener_;
};

class FakeMixer : public Mixer {
 public:
  Result<Volume> Get() override {
    std::lock_guard lk(mu_);
    if (!available) return Error("no sound server");
    return v_;
  }
  Status Set(int percent) override {
    Volume v;
    {
      std::lock_guard lk(mu_);
      // A level of 150 is stored as 100 and -5 as 0. Only a request above zero clears the mute, so
      // Set(0) leaves it as it was.
      v_.percent = std::clamp(percent, 0, 100);
      if (percent > 0) v_.muted = false;
      v = v_;
    }
    tell(v);
    return OK();
  }
  Status SetMuted(bool muted) override {
    Volume v;
    {
      std::lock_guard lk(mu_);
      v_.muted = muted;
      v = v_;
    }
    tell(v);
    return OK();
  }
  Result<Volume> Step(int delta) override {
    Volume v;
    {
      std::lock_guard lk(mu_);
      // Counts from the stored level, 95 plus 10 giving 100, and unlike Set leaves the mute alone.
      v_.percent = std::clamp(v_.percent + delta, 0, 100);
      v = v_;
    }
    tell(v);
    return v;
  }
  void OnChange(std::function<void(Volume)> listener) override {
    std::lock_guard lk(mu_);
    listener_ = std::move(listener);
  }
  // A change made on the PC.
  void Change(Volume v) {
    {
      std::lock_guard lk(mu_);
      v_ = v;
    }
    tell(v);
  }

  // Only Get looks at this; the setters go on working and notifying while it is false.
  bool available = true;

 private:
  void tell(Volume v) {
    std::function<void(Volume)> l;
    {
      std::lock_guard lk(mu_);
      l = listener_;
    }
    if (l) l(v);
  }
  std::mutex mu_;
  Volume v_{.percent = 50, .muted = false};
  std::function<void(Volume)> listener_;
};

}  // namespace veltrano::platform
