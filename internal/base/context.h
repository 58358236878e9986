// Cancellation with an optional deadline, in the manner of a request context.
//
// A Context is a cheap handle to shared state; copies observe the same
// cancellation. WithTimeout/WithCancel make a child that is cancelled when its
// parent is. All operations are safe from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "internal/base/result.h"

namespace veltrano {

class Context {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  // A context that is never cancelled and has no deadline.
  static Context Background();
  static Context WithCancel(const Context& parent);
  static Context WithTimeout(const Context& parent, Duration timeout);
  static Context WithDeadline(const Context& parent, TimePoint deadline);

  // Cancels this context and all its children. Idempotent.
  void Cancel() const;

  // Nothing while the context is live; otherwise Canceled() or
  // DeadlineExceeded().
  Status Err() const;
  bool Done() const { return !Err().ok(); }
  std::optional<TimePoint> Deadline() const;

  // Waits for d or until the context ends, whichever is first. Returns OK when
  // the full duration passed, the context's error otherwise.
  Status Sleep(Duration d) const;

  static const Error& Canceled();          // "context canceled"
  static const Error& DeadlineExceeded();  // "context deadline exceeded"

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace veltrano
