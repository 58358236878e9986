/*
 * Keeps contexts as a tree of shared states in which each parent refers weakly to its children. A
 * deadline is merged from the parent once, when the child is made, whereas cancellation is pushed
 * down the tree when it happens. No timer runs: Err compares the clock on each call, and Sleep
 * waits on the state's condition variable until its own end, the deadline or a cancel.
 */
#include "internal/base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace veltrano {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
  std::optional<TimePoint> deadline;
  std::vector<std::weak_ptr<State>> children;

  void CancelTree() {
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (canceled) return;
      canceled = true;
      // Taking the list out lets the recursion run without this lock held, so no thread holds a
      // parent's and a child's lock together here.
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& w : kids)
      if (auto k = w.lock()) k->CancelTree();
  }
};

const Error& Context::Canceled() {
  static const Error e = Error::Sentinel("context canceled");
  return e;
}

const Error& Context::DeadlineExceeded() {
  static const Error e = Error::Sentinel("context deadline exceeded");
  return e;
}

Context Context::Background() { return Context(nullptr); }

Context Context::WithCancel(const Context& parent) {
  return WithDeadline(parent, TimePoint::max());
}

Context Context::WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(parent, std::chrono::steady_clock::now() + timeout);
}

Context Context::WithDeadline(const Context& parent, TimePoint deadline) {
  auto s = std::make_shared<State>();
  // TimePoint::max() stands for no deadline, which is how WithCancel asks for none.
  if (deadline != TimePoint::max()) s->deadline = deadline;
  if (parent.s_) {
    // The lock covers both the canceled check and the registration; a Cancel between the two would
    // otherwise miss the new child.
    std::lock_guard lock(parent.s_->mu);
    if (parent.s_->deadline && (!s->deadline || *parent.s_->deadline < *s->deadline)) {
      s->deadline = parent.s_->deadline;
    }
    if (parent.s_->canceled) {
      s->canceled = true;
    } else {
      auto& kids = parent.s_->children;
      // Dropping expired entries here keeps a long-lived parent's list from growing with every
      // short-lived child.
      kids.erase(std::remove_if(kids.begin(), kids.end(), [](auto& w) { return w.expired(); }),
                 kids.end());
      kids.push_back(s);
    }
  }
  return Context(std::move(s));
}

void Context::Cancel() const {
  if (s_) s_->CancelTree();
}

Status Context::Err() const {
  if (!s_) return OK();
  std::lock_guard lock(s_->mu);
  if (s_->canceled) return Canceled();
  if (s_->deadline && std::chrono::steady_clock::now() >= *s_->deadline) return DeadlineExceeded();
  return OK();
}

std::optional<Context::TimePoint> Context::Deadline() const {
  if (!s_) return std::nullopt;
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

Status Context::Sleep(Duration d) const {
  const auto until = std::chrono::steady_clock::now() + d;
  if (!s_) {
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    // The constant false makes a spurious wakeup go back to waiting until the full time is over.
    cv.wait_until(lock, until, [] { return false; });
    return OK();
  }
  std::unique_lock lock(s_->mu);
  const bool deadline_first = s_->deadline && *s_->deadline < until;
  const auto wake = deadline_first ? *s_->deadline : until;
  s_->cv.wait_until(lock, wake, [&] { return s_->canceled; });
  if (s_->canceled) return Canceled();
  if (deadline_first) return DeadlineExceeded();
  return OK();
}

}  // namespace veltrano
