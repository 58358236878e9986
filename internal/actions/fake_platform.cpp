/*
 * Records calls for the tests and makes them fail or wait on demand. The operations of the three
 * fakes turn their arguments into strings and go through CallRecorder::Record, which stores the
 * call, waits while its operation is blocked, then returns the planted error or OK. One mutex
 * guards the call list and the three maps, and one condition variable serves both the held calls
 * and the tests waiting in WaitBlocked and WaitCalls.
 */
#include "internal/actions/fake_platform.h"

#include <fmt/format.h>

namespace veltrano::actions {

std::string Call::String() const { return fmt::format("{}({})", Op, fmt::join(Args, ", ")); }

void CallRecorder::FailOn(const std::string& op, Error err) {
  std::lock_guard lock(mu_);
  failures_.insert_or_assign(op, std::move(err));
}

void CallRecorder::ClearFailures() {
  std::lock_guard lock(mu_);
  failures_.clear();
}

void CallRecorder::Block(const std::string& op) {
  std::lock_guard lock(mu_);
  blocked_[op] = true;
}

void CallRecorder::Release(const std::string& op) {
  {
    std::lock_guard lock(mu_);
    blocked_[op] = false;
  }
  // Held calls and waiting tests share cv_, so waking a single thread might pick one whose
  // condition is still false and leave the released call asleep.
  cv_.notify_all();
}

// Counts the calls held right now, as Record lowers the number when a call leaves.
bool CallRecorder::WaitBlocked(const std::string& op, int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    auto it = waiting_.find(op);
    return it != waiting_.end() && it->second >= n;
  });
}

// Counts entries in calls_, so ClearCalls sets the count back to zero.
bool CallRecorder::WaitCalls(const std::string& op, int n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] {
    int count = 0;
    for (const auto& c : calls_) count += c.Op == op ? 1 : 0;
    return count >= n;
  });
}

std::vector<Call> CallRecorder::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> CallRecorder::CallsOf(std::string_view op) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : calls_)
    if (c.Op == op) out.push_back(c.String());
  return out;
}

std::vector<std::string> CallRecorder::CallStrings() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.String());
  return out;
}

void CallRecorder::ClearCalls() {
  std::lock_guard lock(mu_);
  calls_.clear();
}

Status CallRecorder::Record(std::string op, std::vector<std::string> args) {
  std::unique_lock lock(mu_);
  calls_.push_back(Call{op, std::move(args)});
  cv_.notify_all();
  auto blocked = [&] {
    auto it = blocked_.find(op);
    return it != blocked_.end() && it->second;
  };
  if (blocked()) {
    // Counted and announced before waiting, so that WaitBlocked sees the held call. The wait lets
    // go of mu_, which leaves other calls and Release free to proceed meanwhile.
    ++waiting_[op];
    cv_.notify_all();
    cv_.wait(lock, [&] { return !blocked(); });
    --waiting_[op];
  }
  // Looked up after the wait, so a FailOn made while the call is held still decides its result.
  if (auto it = failures_.find(op); it != failures_.end()) return it->second;
  return OK();
}

Status FakePlatform::Launch(const std::string& path, const std::string& args,
                            const std::string& dir) {
  return Record("Launch", {path, args, dir});
}

Status FakePlatform::OpenPath(const std::string& path) { return Record("OpenPath", {path}); }

Status FakePlatform::OpenURL(const std::string& url) { return Record("OpenURL", {url}); }

Status FakePlatform::RunCommand(const std::string& shell, const std::string& command,
                                const std::string& dir, bool hidden) {
  return Record("RunCommand", {shell, command, dir, hidden ? "true" : "false"});
}

Status FakePlatform::SendCombo(const Combo& combo) {
  // Modifiers 17 and 16 with key 84 are recorded as "17+16+84"; without modifiers the text is the
  // key alone.
  std::string keys;
  for (auto m : combo.Modifiers) keys += std::to_string(m) + "+";
  keys += std::to_string(combo.Key);
  return Record("SendCombo", {keys});
}

Status FakePlatform::System(const std::string& name) { return Record("System", {name}); }

Status FakePlatform::TapKey(std::uint16_t vk, int count) {
  return Record("TapKey", {std::to_string(vk), std::to_string(count)});
}

Status FakePlatform::TypeText(const std::string& text) { return Record("TypeText", {text}); }

Status FakeVolumePlatform::SetVolume(int percent) {
  return Record("SetVolume", {std::to_string(percent)});
}

Status FakeLaunchBox::LaunchGame(const std::string& game_id) {
  return Record("LaunchGame", {game_id});
}

}  // namespace veltrano::actions
