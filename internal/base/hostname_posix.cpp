/*
 * Reads the host name into a zeroed buffer whose last byte stays a terminator.
 */
#include <unistd.h>

#include <array>

#include "internal/base/hostname.h"

namespace veltrano {

std::string SystemHostName() {
  std::array<char, 256> buf{};
  if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
  return std::string(buf.data());
}

}  // namespace veltrano
