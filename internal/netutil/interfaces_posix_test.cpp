#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/netutil/netutil.h"

namespace veltrano::netutil {
namespace {

// With every descriptor in use the list cannot be read, and says so instead
// of answering a PC without addresses. In a child, whose limit is its own.
TEST(SystemInterfaces, NoDescriptorLeftIsAnError) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit low{64, 64};
    rlimit now{};
    ::getrlimit(RLIMIT_NOFILE, &now);
    if (now.rlim_max < low.rlim_max) low = now;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
    if (!SystemInterfaces().ok()) ::_exit(3);  // it works with descriptors to spare
    while (::dup(0) >= 0) {
    }
    const bool failed = !SystemInterfaces().ok() && !ReadBindAddrs(SystemInterfaces).ok();
    ::_exit(failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace veltrano::netutil
