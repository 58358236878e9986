#include "internal/platform/icons/drawchild_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

#include "internal/proc/spawn_posix.h"

namespace veltrano::platform {

namespace {

// A 1024-pixel PNG is at most a few megabytes; anything longer is not one.
constexpr std::size_t kMaxOutput = 16u << 20;
constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kErrorPrefix = "error: ";

template <typename T>
bool parseNumber(const std::string& text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A sanitizer's runtime has mapped terabytes of shadow memory before main
// starts: in such a build an address-space limit would fail every drawing,
// so only the CPU limit and the wall clock hold there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kLimitAddressSpace = false;
#else
constexpr bool kLimitAddressSpace = true;
#endif
#else
constexpr bool kLimitAddressSpace = true;
#endif

}  // namespace

bool WriteAllTo(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<std::string> RunDrawingChild(const std::string& program, std::string_view flag, int px,
                                    const std::vector<std::string>& extra, int inFd,
                                    const drawLimits& limits, const drawFailures& failures) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return Errorf("cannot make a pipe: {}", std::generic_category().message(errno));
  proc::SpawnRequest req;
  req.argv = {program, std::string(flag), std::to_string(limits.cpuSeconds),
              std::to_string(limits.memoryBytes), std::to_string(px)};
  req.argv.insert(req.argv.end(), extra.begin(), extra.end());
  req.outFd = fds[1];
  req.inFd = inFd;
  auto pid = proc::SpawnChild(req);
  ::close(fds[1]);
  if (!pid.ok()) {
    ::close(fds[0]);
    return pid.error();
  }

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limits.wall;
  std::string out;
  bool ended = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[16384];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxOutput) break;
  }
  const auto left = std::max(std::chrono::milliseconds(0),
                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - clock::now()));
  // Past the limit, or printing more than a picture: killed at once.
  const proc::ChildExit exit =
      proc::WaitChild(*pid, ended ? left : std::chrono::milliseconds(0), true);
  ::close(fds[0]);
  if (out.size() > kMaxOutput) return Error(std::string(failures.failed));
  if (!ended || !exit.finished || !exit.exited) return Error(std::string(failures.tooSlow));
  if (exit.code == 0 && out.starts_with(kPNGSignature)) return out;
  if (out.starts_with(kErrorPrefix)) return Error(out.substr(kErrorPrefix.size()));
  return Error(std::string(failures.failed));
}

int EnterDrawingChild(const std::vector<std::string>& args, std::size_t extra,
                      std::string_view what, int& px, std::vector<std::string>& rest) {
  int cpu = 0;
  std::size_t memory = 0;
  if (args.size() != 3 + extra || !parseNumber(args[0], cpu) || !parseNumber(args[1], memory) ||
      !parseNumber(args[2], px) || cpu < 1 || memory == 0) {
    WriteAllTo(1, std::string(kErrorPrefix) + "bad arguments to draw " + std::string(what));
    return 2;
  }
  // The limits come first, before a byte of the picture is read: past the
  // CPU time the kernel ends the process (SIGXCPU, then SIGKILL).
  const rlimit cpuLimit{static_cast<rlim_t>(cpu), static_cast<rlim_t>(cpu) + 1};
  const rlimit memoryLimit{static_cast<rlim_t>(memory), static_cast<rlim_t>(memory)};
  if (::setrlimit(RLIMIT_CPU, &cpuLimit) != 0 ||
      (kLimitAddressSpace && ::setrlimit(RLIMIT_AS, &memoryLimit) != 0)) {
    WriteAllTo(1, std::string(kErrorPrefix) + "cannot limit the drawing");
    return 1;
  }
#if defined(__GLIBC__)
  // Each malloc arena reserves 64 MiB of address space: a few are enough.
  mallopt(M_ARENA_MAX, 2);
#endif
  // Decoders and their loaders print warnings of their own; only the
  // picture or the error goes out.
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 2);
    ::close(null);
  }
  rest.assign(args.begin() + 3, args.end());
  return 0;
}

int FinishDrawingChild(const Result<std::string>& png) {
  if (!png.ok()) {
    WriteAllTo(1, std::string(kErrorPrefix) + png.error().message());
    return 1;
  }
  return WriteAllTo(1, *png) ? 0 : 1;
}

}  // namespace veltrano::platform
