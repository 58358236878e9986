#include "internal/base/shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace veltrano {
namespace {

// Each thread copies the state, changes the copy and puts it back under the
// write lock, then reads it under the read lock, as the configuration store's
// callers do: the number and its text must always agree, and no change may be
// lost.
TEST(SharedMutex, WritersExcludeEveryoneReadersShare) {
  struct State {
    long n = 0;
    std::string text = "0";
  };
  SharedMutex mu;
  State state;
  constexpr int kThreads = 4, kEach = 10000;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        {
          std::unique_lock lock(mu);
          State next = state;
          next.n++;
          next.text = std::to_string(next.n) + " changes so far";
          state = std::move(next);
        }
        std::shared_lock lock(mu);
        const State seen = state;
        if (seen.text != std::to_string(seen.n) + " changes so far" && seen.n != 0) ++torn;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(state.n, static_cast<long>(kThreads) * kEach);
  EXPECT_EQ(torn, 0);

  // A held write lock keeps out readers and writers; a read lock only writers.
  mu.lock();
  EXPECT_FALSE(mu.try_lock_shared());
  std::thread([&] { EXPECT_FALSE(mu.try_lock()); }).join();
  mu.unlock();
  mu.lock_shared();
  std::thread([&] {
    EXPECT_TRUE(mu.try_lock_shared());
    mu.unlock_shared();
    EXPECT_FALSE(mu.try_lock());
  }).join();
  mu.unlock_shared();
}

}  // namespace
}  // namespace veltrano
