/*
 * Hands a log line to the callback in the options, or drops it when none is set.
 */
#include "internal/platform/os.h"

namespace veltrano::platform {

void OS::logf(std::string line) const {
  if (opt_.Logf) opt_.Logf(std::move(line));
}

}  // namespace veltrano::platform
