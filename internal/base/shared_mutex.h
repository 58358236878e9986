// A reader-writer lock for state that many threads read and few change (the
// configuration store, the library), used with std::shared_lock and
// std::unique_lock.
//
// On Windows it is the system's slim reader/writer lock. std::shared_mutex
// there rests on the reader-writer lock of the MinGW POSIX-threads layer,
// which under contention let two writers in at once and lost updates.
#pragma once

#ifndef _WIN32
#include <shared_mutex>
#endif

namespace veltrano {

#ifdef _WIN32

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* srw_ = nullptr;  // an SRWLOCK: one pointer, all zero when free
};

#else

using SharedMutex = std::shared_mutex;

#endif

}  // namespace veltrano
