#include <cstdlib>

#include "internal/platform/input/pointer.h"
#include "internal/platform/input/uinput_pointer_linux.h"
#include "internal/platform/input/xpointer_linux.h"

namespace veltrano::platform {

std::unique_ptr<Pointer> NewPointer(const std::string& display) {
  // XTest reaches only X11 programs (under Wayland, XWayland's); the
  // virtual pointer reaches everything, and is the only way on a console.
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  if (display.empty() && ((wayland && *wayland) || !x || !*x))
    return std::make_unique<UinputPointer>();
  return std::make_unique<XPointer>(display);
}

}  // namespace veltrano::platform
