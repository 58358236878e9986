/*
 * Resolves the kernel's link to the running program; once that file is replaced, " (deleted)"
 * follows the path.
 */
#include <filesystem>
#include <system_error>

#include "internal/app/install/selfpath.h"

namespace veltrano::app {

std::string ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

}  // namespace veltrano::app
