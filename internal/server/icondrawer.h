// Draws library icons on workers of their own, off the request threads.
//
// Each id is drawn at most once at a time however many requests ask for it;
// a request never waits for a drawing (the icon endpoint answers "not yet"
// meanwhile). Every drawing has a wall-clock limit: past it the drawing
// counts as failed, its worker goes on with the next one, and whatever the
// drawing returns later is dropped. Drawings that outlive their limit are
// left to finish on their own thread; while a few of them still run, new
// drawings fail at once rather than pile up more threads.
//
// Safe from any thread. `done` runs on a worker, never after the drawer is
// gone; the destructor waits for no drawing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::server {

class iconDrawer {
 public:
  using Job = std::function<Result<std::string>()>;
  using Done = std::function<void(const std::string& id, Result<std::string> png)>;

  iconDrawer(int workers, std::chrono::milliseconds limit, Done done);
  ~iconDrawer();
  iconDrawer(const iconDrawer&) = delete;
  iconDrawer& operator=(const iconDrawer&) = delete;

  // Queues a drawing of `id` unless one is queued or running.
  void Draw(const std::string& id, Job job);
  // Whether a drawing of `id` is queued or running. After `done` for a
  // drawing has returned, its id is no longer pending.
  bool Pending(const std::string& id) const;

  struct State;

 private:
  void work();

  std::shared_ptr<State> st_;
  Done done_;
  std::vector<std::thread> workers_;
};

}  // namespace veltrano::server
