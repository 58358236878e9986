#include "internal/server/voicequeue.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace veltrano::server {

voiceQueue::voiceQueue(int workers, std::size_t capacity) : capacity_(capacity) {
  for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this] { work(); });
}

voiceQueue::~voiceQueue() {
  std::deque<job> left;
  {
    std::lock_guard lk(mu_);
    closing_ = true;
    left.swap(waiting_);
  }
  cv_.notify_all();
  for (auto& j : left) j.drop(dropped::closing);
  for (auto& t : workers_) t.join();
}

bool voiceQueue::Add(job j) {
  job replaced;
  {
    std::lock_guard lk(mu_);
    if (closing_) return false;
    auto same = std::find_if(waiting_.begin(), waiting_.end(),
                             [&](const job& w) { return w.sender == j.sender; });
    if (same != waiting_.end()) {
      // The newer recording takes the older one's place in the line.
      replaced = std::exchange(*same, std::move(j));
    } else {
      if (waiting_.size() >= capacity_) return false;
      waiting_.push_back(std::move(j));
    }
  }
  cv_.notify_one();
  if (replaced.drop) replaced.drop(dropped::replaced);
  return true;
}

std::size_t voiceQueue::Waiting() {
  std::lock_guard lk(mu_);
  return waiting_.size();
}

void voiceQueue::work() {
  for (;;) {
    job j;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return closing_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      j = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // A job that throws is dropped with what it holds (a deferred reply
    // answers 500 on its way out); the worker goes on.
    try {
      j.run();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace veltrano::server
