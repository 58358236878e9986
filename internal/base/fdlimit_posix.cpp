#include <sys/resource.h>

#include "internal/base/fdlimit.h"

namespace veltrano {

DescriptorLimit RaiseDescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return {};
  DescriptorLimit out;
  out.before = out.now =
      rl.rlim_cur == RLIM_INFINITY ? static_cast<std::size_t>(1) << 20 : rl.rlim_cur;
  if (rl.rlim_cur == rl.rlim_max) return out;
  // Linux refuses an unlimited soft limit for descriptors; its own ceiling
  // (fs.nr_open) is 1048576 unless raised.
  rlimit want = rl;
  want.rlim_cur = rl.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(1) << 20 : rl.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &want) == 0) out.now = want.rlim_cur;
  return out;
}

}  // namespace veltrano
