// A recording Platform for tests of the engine and of its callers.
//
// Every call is recorded as an operation name and its arguments as texts, in
// the order the calls arrived, before the call fails or blocks. Tests can make
// an operation fail with a given error, or hold its calls until released to
// arrange concurrency. All members are safe from any thread.
//
// Recorded forms (Call::String()):
//   Launch(path, args, dir)           OpenPath(path)       OpenURL(url)
//   RunCommand(shell, command, dir, true|false)            SendCombo(17+16+84)
//   System(name)     TapKey(vk, count)     TypeText(text)  SetVolume(percent)
//   LaunchGame(id)
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/actions/platform.h"

namespace veltrano::actions {

struct Call {
  std::string Op;
  std::vector<std::string> Args;

  // "Op(arg1, arg2)"; the arguments as they were, unquoted.
  std::string String() const;
  bool operator==(const Call&) const = default;
};

// The shared recorder behind FakePlatform and FakeLaunchBox.
class CallRecorder {
 public:
  // Every call of `op` from now on fails with `err` (after being recorded).
  void FailOn(const std::string& op, Error err);
  void ClearFailures();

  // Calls of `op` from now on wait (after being recorded) until Release(op).
  void Block(const std::string& op);
  // Lets waiting and future calls of `op` through.
  void Release(const std::string& op);
  // Waits until at least `n` calls are held in `op`; false on timeout.
  bool WaitBlocked(const std::string& op, int n,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits until at least `n` calls of `op` have been recorded; false on timeout.
  bool WaitCalls(const std::string& op, int n,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));

  std::vector<Call> Calls() const;
  // Calls of one operation, as strings ("TapKey(174, 50)").
  std::vector<std::string> CallsOf(std::string_view op) const;
  // All calls as strings, in order.
  std::vector<std::string> CallStrings() const;
  void ClearCalls();

  // Records a call, then blocks or fails as arranged.
  Status Record(std::string op, std::vector<std::string> args);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::map<std::string, Error, std::less<>> failures_;
  std::map<std::string, bool, std::less<>> blocked_;
  std::map<std::string, int, std::less<>> waiting_;
};

class FakePlatform : public Platform, public CallRecorder {
 public:
  Status Launch(const std::string& path, const std::string& args, const std::string& dir) override;
  Status OpenPath(const std::string& path) override;
  Status OpenURL(const std::string& url) override;
  Status RunCommand(const std::string& shell, const std::string& command, const std::string& dir,
                    bool hidden) override;
  Status SendCombo(const Combo& combo) override;
  Status System(const std::string& name) override;
  Status TapKey(std::uint16_t vk, int count) override;
  Status TypeText(const std::string& text) override;
};

// A fake platform that can also set the volume directly.
class FakeVolumePlatform : public FakePlatform, public VolumeSetter {
 public:
  Status SetVolume(int percent) override;
};

// A recording LaunchBox runner.
class FakeLaunchBox : public LaunchBoxRunner, public CallRecorder {
 public:
  Status LaunchGame(const std::string& game_id) override;
};

}  // namespace veltrano::actions
