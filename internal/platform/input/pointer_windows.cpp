/*
 * Connects WinPointer to SendInput by copying its records byte for byte into INPUT structures and
 * sending them in one call.
 */
#include <windows.h>

#include <cstring>

#include "internal/platform/input/pointer.h"
#include "internal/platform/input/wpointer.h"

namespace veltrano::platform {

// The copy below relies on equal sizes: SendInput reads the array in steps of sizeof(INPUT).
static_assert(sizeof(INPUT) == sizeof(mouseRecord), "mouseRecord must be an INPUT");
static_assert(MOUSEEVENTF_WHEEL == kMouseWheel && MOUSEEVENTF_HWHEEL == kMouseHWheel &&
                  MOUSEEVENTF_MOVE == kMouseMove,
              "the flags must be Windows' own");

MouseSendFn SystemMouseSend() {
  return [](const std::vector<mouseRecord>& records) -> unsigned {
    std::vector<INPUT> raw(records.size());
    std::memcpy(raw.data(), records.data(), records.size() * sizeof(INPUT));
    // SendInput returns how many events it inserted, which can be fewer than were passed.
    return SendInput(static_cast<UINT>(raw.size()), raw.data(), sizeof(INPUT));
  };
}

std::unique_ptr<Pointer> NewPointer(const std::string&) {
  return std::make_unique<WinPointer>(SystemMouseSend());
}

}  // namespace veltrano::platform
