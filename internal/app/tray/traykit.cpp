#include "internal/app/tray/traykit.h"

#include <atomic>
#include <thread>

namespace veltrano::app {

int TrayKit::NextClick() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return closed_ || !clicks_.empty(); });
  if (clicks_.empty()) return -1;
  int id = clicks_.front();
  clicks_.pop_front();
  return id;
}

void TrayKit::postClick(int item) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    clicks_.push_back(item);
  }
  cv_.notify_all();
}

void TrayKit::closeClicks() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    clicks_.clear();
  }
  cv_.notify_all();
}

void TrayKit::setExit(std::function<void()> onExit) { onExit_ = std::move(onExit); }

void TrayKit::exitOnce() {
  std::call_once(exitFlag_, [this] {
    closeClicks();
    if (onExit_) onExit_();
  });
}

namespace {

class HeadlessTray : public TrayKit {
 public:
  void Run(std::function<void()> onReady, std::function<void()> onExit) override {
    setExit(std::move(onExit));
    std::thread ready(std::move(onReady));
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [this] { return quit_; });
    }
    exitOnce();
    ready.join();
  }
  void SetIcon(std::string_view) override {}
  void SetTooltip(const std::string&) override {}
  int AddItem(const std::string&, const std::string&) override { return next_++; }
  int AddCheckbox(const std::string&, const std::string&, bool) override { return next_++; }
  void AddSeparator() override {}
  void SetChecked(int, bool) override {}
  void Quit() override {
    exitOnce();
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
  }
  bool Visible() const override { return false; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
  std::atomic<int> next_{1};
};

}  // namespace

std::unique_ptr<TrayKit> NewHeadlessTray() { return std::make_unique<HeadlessTray>(); }

}  // namespace veltrano::app
