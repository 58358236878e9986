#include "internal/platform/input/keyboard_linux.h"

#include <cstdlib>

#include "internal/platform/input/uinput_linux.h"
#include "internal/platform/input/xkeyboard_linux.h"
#include "internal/platform/os.h"

namespace veltrano::platform {

namespace {

bool waylandSession() {
  const char* v = std::getenv("WAYLAND_DISPLAY");
  return v && *v;
}

}  // namespace

std::unique_ptr<Keyboard> NewKeyboard(const std::string& display) {
  if (display.empty() && waylandSession()) {
    // Made in the background at start, so the first key press is not the one
    // that waits for the compositor to take the device up.
    return std::make_unique<UinputKeyboard>(
        UinputKeyboard::Options{.PrepareAtStart = UinputKeyboard::Reachable().ok()});
  }
  return std::make_unique<XKeyboard>(display);
}

std::string KeyboardReachNotice() {
  if (!waylandSession()) return {};
  if (auto s = UinputKeyboard::Reachable(); !s.ok()) return s.error().message();
  return {};
}

}  // namespace veltrano::platform
