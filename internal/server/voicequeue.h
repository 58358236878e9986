// Recognitions of spoken commands, on workers of their own, off the request
// threads: a request hands its recording over and its reply is given when
// a worker is done (a deferred reply), so that no request thread waits on
// speech and other phones and the settings page are never held up by it.
//
// The queue is bounded: past `capacity` waiting jobs a new one is refused.
// Each job names who sent it (a device, the settings page, or the grammar's
// own preparation); a new job from the same sender replaces its job that
// still waits, which is dropped with the reason `replaced`. Jobs that
// started run to their end.
//
// Safe from any thread. The destructor drops every waiting job (reason
// `closing`) and waits for the running ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrano::server {

class voiceQueue {
 public:
  enum class dropped { replaced, closing };
  struct job {
    std::string sender;
    std::function<void()> run;              // on a worker
    std::function<void(dropped why)> drop;  // instead of run, on the dropping thread
  };

  voiceQueue(int workers, std::size_t capacity);
  ~voiceQueue();
  voiceQueue(const voiceQueue&) = delete;
  voiceQueue& operator=(const voiceQueue&) = delete;

  // Queues the job, dropping the sender's waiting one; false (and the job
  // untouched) when the queue is full or closing.
  bool Add(job j);
  // Jobs waiting now (for tests).
  std::size_t Waiting();

 private:
  void work();

  const std::size_t capacity_;
  std::mutex mu_;  // guards the three below
  std::condition_variable cv_;
  std::deque<job> waiting_;
  bool closing_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace veltrano::server
