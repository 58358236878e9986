#include "internal/platform/icons/iconchild.h"

#include "internal/platform/icons/drawchild_posix.h"
#include "internal/platform/icons/icon.h"

namespace veltrano::platform {

Result<std::string> DrawIconInChild(const std::string& program, const std::string& path, int size,
                                    const iconLimits& limits) {
  return RunDrawingChild(program, kDrawIcon, size, {path}, -1,
                         {limits.wall, limits.cpuSeconds, limits.memoryBytes},
                         {"the icon could not be drawn", kIconTooSlow});
}

int DrawIconMain(const std::vector<std::string>& args) {
  int size = 0;
  std::vector<std::string> rest;
  if (int status = EnterDrawingChild(args, 1, "an icon", size, rest); status != 0) return status;
  return FinishDrawingChild(ExtractIconPNG(rest[0], size));
}

}  // namespace veltrano::platform
