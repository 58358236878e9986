#include "internal/platform/media/coverchild_linux.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/platform/icons/drawchild_posix.h"
#include "internal/platform/media/cover_linux.h"

namespace veltrano::platform {

Result<std::string> DrawCoverInChild(const std::string& program, std::string_view picture, int px,
                                     const coverLimits& limits) {
  if (picture.size() > kMaxCoverFile) return Error("the cover picture is too large");
  // The picture goes in as a file in memory: the child reads it at its own
  // pace, and nothing here waits on a pipe it does not drain.
  const int in = ::memfd_create("veltrano-cover", MFD_CLOEXEC);
  if (in < 0) return Errorf("cannot hand over the cover: {}", std::strerror(errno));
  if (!WriteAllTo(in, picture) || ::lseek(in, 0, SEEK_SET) != 0) {
    ::close(in);
    return Error("cannot hand over the cover");
  }
  Result<std::string> png =
      RunDrawingChild(program, kDrawCover, px, {}, in,
                      {limits.wall, limits.cpuSeconds, limits.memoryBytes},
                      {"the cover picture could not be drawn",
                       "the cover picture took too long to draw"});
  ::close(in);
  return png;
}

int DrawCoverMain(const std::vector<std::string>& args) {
  int px = 0;
  std::vector<std::string> rest;
  if (int status = EnterDrawingChild(args, 0, "a cover", px, rest); status != 0) return status;
  std::string picture;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    picture.append(buf, static_cast<std::size_t>(n));
    if (picture.size() > kMaxCoverFile)
      return FinishDrawingChild(Error("the cover picture is too large"));
  }
  return FinishDrawingChild(coverPNG(picture, px));
}

}  // namespace veltrano::platform
