#include "internal/server/icondrawer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

namespace veltrano::server {

namespace {

// Drawings past their limit that may still run before new ones are refused.
constexpr int kMaxOverdue = 4;
// How often a worker waiting for a drawing looks whether the drawer ends.
constexpr auto kStopCheck = std::chrono::milliseconds(50);

// One drawing's outcome, shared with the thread that draws it, which may
// outlive the worker that waits for it.
struct slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<std::string>> png;
  bool abandoned = false;  // no one waits any more
};

}  // namespace

struct iconDrawer::State {
  std::mutex mu;
  std::condition_variable cv;  // a job queued, or stopping
  std::deque<std::pair<std::string, Job>> queue;
  std::set<std::string, std::less<>> pending;
  std::chrono::milliseconds limit{};
  int overdue = 0;  // drawings past their limit, still running
  std::atomic<bool> stopping{false};
};

iconDrawer::iconDrawer(int workers, std::chrono::milliseconds limit, Done done)
    : st_(std::make_shared<State>()), done_(std::move(done)) {
  st_->limit = limit;
  for (int i = 0; i < std::max(1, workers); ++i) workers_.emplace_back([this] { work(); });
}

iconDrawer::~iconDrawer() {
  {
    std::lock_guard lk(st_->mu);
    st_->stopping = true;
  }
  st_->cv.notify_all();
  for (auto& t : workers_) t.join();
}

void iconDrawer::Draw(const std::string& id, Job job) {
  {
    std::lock_guard lk(st_->mu);
    if (st_->stopping || !st_->pending.insert(id).second) return;
    st_->queue.emplace_back(id, std::move(job));
  }
  st_->cv.notify_one();
}

bool iconDrawer::Pending(const std::string& id) const {
  std::lock_guard lk(st_->mu);
  return st_->pending.contains(id);
}

namespace {

// Runs the job on a thread of its own and waits for it up to `limit` (or
// the drawer's end); past that the thread is left to finish alone.
Result<std::string> DrawWithin(const std::shared_ptr<iconDrawer::State>& st, iconDrawer::Job job);

}  // namespace

void iconDrawer::work() {
  const std::shared_ptr<State> st = st_;
  for (;;) {
    std::pair<std::string, Job> next;
    bool refuse = false;
    {
      std::unique_lock lk(st->mu);
      st->cv.wait(lk, [&] { return st->stopping || !st->queue.empty(); });
      if (st->stopping) return;
      next = std::move(st->queue.front());
      st->queue.pop_front();
      refuse = st->overdue >= kMaxOverdue;
    }
    Result<std::string> png =
        refuse ? Result<std::string>(Error("icon drawings are stuck")) : DrawWithin(st, next.second);
    if (st->stopping) return;
    done_(next.first, std::move(png));
    std::lock_guard lk(st->mu);
    st->pending.erase(next.first);
  }
}

namespace {

Result<std::string> DrawWithin(const std::shared_ptr<iconDrawer::State>& st, iconDrawer::Job job) {
  auto out = std::make_shared<slot>();
  std::thread drawing([out, st, job = std::move(job)] {
    Result<std::string> r = Error("no icon");
    try {
      r = job();
    } catch (const std::exception& e) {
      r = Error(e.what());
    }
    {
      std::lock_guard lk(out->mu);
      if (!out->abandoned) {
        out->png = std::move(r);
        out->cv.notify_all();
        return;
      }
    }
    std::lock_guard lk(st->mu);
    --st->overdue;
  });
  const auto deadline = std::chrono::steady_clock::now() + st->limit;
  std::unique_lock lk(out->mu);
  while (!out->png && !st->stopping && std::chrono::steady_clock::now() < deadline)
    out->cv.wait_for(lk, std::min<std::chrono::steady_clock::duration>(
                             kStopCheck, deadline - std::chrono::steady_clock::now()));
  if (out->png) {
    Result<std::string> png = std::move(*out->png);
    lk.unlock();
    drawing.join();
    return png;
  }
  out->abandoned = true;
  lk.unlock();
  drawing.detach();
  {
    std::lock_guard slk(st->mu);
    ++st->overdue;
  }
  return Error("the icon took too long to draw");
}

}  // namespace

}  // namespace veltrano::server
