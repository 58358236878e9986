// Windows pointer input: mouse records for SendInput, built without the
// Windows API, and the pointer that sends them.
//
// The records have the layout of the 64-bit INPUT structure with its
// MOUSEINPUT variant, so the Windows backend hands them to SendInput as
// they are; building them is pure logic, tested on every platform. Motion
// is relative (MOUSEEVENTF_MOVE), so Windows' own pointer speed applies as
// it does to a mouse. Wheel deltas are sent in the 1/120 notch units that
// Windows takes (WHEEL_DELTA is 120, and programs that scroll smoothly use
// the parts of a notch); MOUSEEVENTF_HWHEEL scrolls sideways.
//
// WinPointer is safe for concurrent use; the send function must be too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "internal/platform/input/pointer.h"
#include "internal/platform/input/winput.h"

namespace veltrano::platform {

inline constexpr std::uint32_t kInputMouse = 0;
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHWheel = 0x1000;

struct mouseInput {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::uint32_t mouseData = 0;  // the wheel delta, as a signed value's bits
  std::uint32_t dwFlags = 0;
  std::uint32_t time = 0;
  std::uint32_t pad = 0;
  std::uint64_t dwExtraInfo = kInputMarker;

  bool operator==(const mouseInput&) const = default;
};

struct mouseRecord {
  std::uint32_t type = kInputMouse;
  std::uint32_t pad = 0;
  mouseInput mi;

  bool operator==(const mouseRecord&) const = default;
};

static_assert(sizeof(mouseInput) == 32, "mouseInput must match MOUSEINPUT on 64-bit Windows");
static_assert(sizeof(mouseRecord) == kInputSize, "mouseRecord must match INPUT on 64-bit Windows");
static_assert(offsetof(mouseRecord, mi) == 8, "the union starts after the type and its padding");

// One relative move; none for (0, 0).
std::vector<mouseRecord> moveInputs(int dx, int dy);
std::vector<mouseRecord> buttonInputs(MouseButton b, bool down);
// A vertical wheel record for dy, then a horizontal one for dx; none for 0.
std::vector<mouseRecord> scrollInputs(int dx, int dy);

// Hands records to SendInput; answers how many it took.
using MouseSendFn = std::function<unsigned(const std::vector<mouseRecord>&)>;

// SendInput itself (Windows only).
MouseSendFn SystemMouseSend();

class WinPointer : public Pointer {
 public:
  explicit WinPointer(MouseSendFn send) : send_(std::move(send)) {}

  Status Move(int dx, int dy) override;
  Status Button(MouseButton b, bool down) override;
  Status Scroll(int dx, int dy) override;

 private:
  Status send(const std::vector<mouseRecord>& records);

  std::mutex mu_;
  MouseSendFn send_;
};

}  // namespace veltrano::platform
