/*
 * Draws a cover in a short-lived child process and holds both sides of that exchange. The parent
 * puts the picture into a memory file, starts the program with that file as input and a pipe as
 * output, and collects what comes until end of file, the deadline or the size cap. The child
 * limits itself, reads the picture, calls coverPNG and writes the PNG or a prefixed error message.
 * Both sides must agree on the argument order, the prefix and the exit status, since the output is
 * one plain byte stream.
 */
#include "internal/platform/media/coverchild_linux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "internal/platform/launch/spawn_posix.h"
#include "internal/platform/media/cover_linux.h"

namespace veltrano::platform {

namespace {

constexpr std::size_t kMaxOutput = 16u << 20;
constexpr std::string_view kPNGSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kErrorPrefix = "error: ";

// Accepts only text that is a number from end to end: "12" passes, while "12x", an empty string or
// a value too big for T is refused.
template <typename T>
bool parseNumber(const std::string& text, T& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A sanitizer's runtime maps terabytes of shadow memory before main: there
// an address-space limit would fail every picture, so only the CPU limit and
// the wall clock hold.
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

Result<std::string> DrawCoverInChild(const std::string& program, std::string_view picture, int px,
                                     const coverLimits& limits) {
  if (picture.size() > kMaxCoverFile) return Error("the cover picture is too large");
  // The picture goes in as a file in memory: the child reads it at its own
  // pace, and nothing here waits on a pipe it does not drain.
  const int in = ::memfd_create("veltrano-cover", MFD_CLOEXEC);
  if (in < 0) return Errorf("cannot hand over the cover: {}", std::strerror(errno));
  // Writing leaves the file's offset at its end, and the child inherits that offset with the
  // descriptor; without the rewind it would read an empty picture.
  if (!writeAll(in, picture) || ::lseek(in, 0, SEEK_SET) != 0) {
    ::close(in);
    return Error("cannot hand over the cover");
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ::close(in);
    return Errorf("cannot make a pipe: {}", std::strerror(errno));
  }
  spawnRequest req;
  req.argv = {program, std::string(kDrawCover), std::to_string(limits.cpuSeconds),
              std::to_string(limits.memoryBytes), std::to_string(px)};
  req.outFd = fds[1];
  req.inFd = in;
  // Once the child has its copies, the parent's go: as long as the pipe's write end stayed open
  // here, read would never report end of file.
  auto pid = spawnChild(req);
  ::close(fds[1]);
  ::close(in);
  if (!pid.ok()) {
    ::close(fds[0]);
    return pid.error();
  }
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + limits.wall;
  std::string out;
  bool ended = false;
  for (;;) {
    // Worked out anew on each pass, so that a child sending one byte at a time cannot stretch the
    // limit: with 5000 ms allowed and 1800 spent, poll waits at most 3200.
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
  // Only when the output has ended does the child get the time that is left to exit; after a
  // timeout or too much output the wait is zero.
  const childExit exit = waitChild(*pid, ended ? left : std::chrono::milliseconds(0), true);
  ::close(fds[0]);
  if (out.size() > kMaxOutput) return Error("the cover picture could not be drawn");
  if (!ended || !exit.finished || !exit.exited)
    return Error("the cover picture took too long to draw");
  // Exit status 0 alone is not enough: the output must also begin as a PNG, which no text starting
  // with the error prefix does.
  if (exit.code == 0 && out.starts_with(kPNGSignature)) return out;
  if (out.starts_with(kErrorPrefix)) return Error(out.substr(kErrorPrefix.size()));
  return Error("the cover picture could not be drawn");
}

int DrawCoverMain(const std::vector<std::string>& args) {
  int cpu = 0, px = 0;
  std::size_t memory = 0;
  if (args.size() != 3 || !parseNumber(args[0], cpu) || !parseNumber(args[1], memory) ||
      !parseNumber(args[2], px) || cpu < 1 || memory == 0) {
    writeAll(1, std::string(kErrorPrefix) + "bad arguments to draw a cover");
    return 2;
  }
  // The limits first, before a byte of the picture is read.
  const rlimit cpuLimit{static_cast<rlim_t>(cpu), static_cast<rlim_t>(cpu) + 1};
  const rlimit memoryLimit{static_cast<rlim_t>(memory), static_cast<rlim_t>(memory)};
  // At the soft CPU limit the kernel sends SIGXCPU, at the hard one SIGKILL: an argument of 3
  // gives 3 and 4 seconds.
  if (::setrlimit(RLIMIT_CPU, &cpuLimit) != 0 ||
      (kLimitAddressSpace && ::setrlimit(RLIMIT_AS, &memoryLimit) != 0)) {
    writeAll(1, std::string(kErrorPrefix) + "cannot limit the drawing");
    return 1;
  }
#if defined(__GLIBC__)
  // Each further malloc arena reserves address space of its own, which RLIMIT_AS counts even while
  // it is unused.
  mallopt(M_ARENA_MAX, 2);
#endif
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 2);
    ::close(null);
  }
  std::string picture;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    picture.append(buf, static_cast<std::size_t>(n));
    if (picture.size() > kMaxCoverFile) {
      writeAll(1, std::string(kErrorPrefix) + "the cover picture is too large");
      return 1;
    }
  }
  Result<std::string> png = coverPNG(picture, px);
  if (!png.ok()) {
    writeAll(1, std::string(kErrorPrefix) + png.error().message());
    return 1;
  }
  return writeAll(1, *png) ? 0 : 1;
}

}  // namespace veltrano::platform
