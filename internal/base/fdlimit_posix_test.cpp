#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/base/fdlimit.h"

namespace veltrano {
namespace {

// In a child, so that the test's own limit stays as it was: started with a
// low soft limit, the program takes the hard one.
TEST(DescriptorLimit, SoftLimitRisesToTheHardOne) {
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max <= 256) GTEST_SKIP() << "hard limit too low";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit low = rl;
    low.rlim_cur = 256;
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
    const DescriptorLimit got = RaiseDescriptorLimit();
    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    const bool ok = got.before == 256 && got.now == after.rlim_cur && after.rlim_cur > 256 &&
                    (rl.rlim_max == RLIM_INFINITY || after.rlim_cur == rl.rlim_max);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace veltrano
