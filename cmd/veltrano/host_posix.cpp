#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cmd/veltrano/host.h"

namespace veltrano::cli {
namespace {

// A self-pipe: the handler may only do async-signal-safe work, so it writes
// one byte that the waiting thread reads.
int stopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  int saved = errno;
  char b = 1;
  [[maybe_unused]] ssize_t n = ::write(stopPipe[1], &b, 1);
  errno = saved;
}

}  // namespace

std::vector<std::string> CommandLineArgs(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void CatchStopRequests() {
  if (stopPipe[0] >= 0) return;
  if (::pipe2(stopPipe, O_CLOEXEC) != 0) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

void WaitForStopRequest() {
  if (stopPipe[0] < 0) {
    ::pause();
    return;
  }
  char b;
  while (::read(stopPipe[0], &b, 1) < 0 && errno == EINTR) {
  }
}

void TuneAllocator() {
#ifdef __GLIBC__
  // Two heaps serve 34 threads at a tray program's request rates without
  // waiting, and keep the memory of 50 phones leaving within 2 MB of where
  // it was (bench/phones_load.mjs).
  ::mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace veltrano::cli
