// The pointer under Wayland and on a console: a virtual pointer made with
// the kernel's uinput, beside the virtual keyboard.
//
// It sends relative motion (REL_X, REL_Y), the left, right and middle
// buttons, and scrolling both as high-resolution wheel events
// (REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES, in the same 1/120 notch units) for
// the programs that scroll smoothly and as whole notches (REL_WHEEL,
// REL_HWHEEL, the remainder kept) for the rest, as a real high-resolution
// mouse does. The device is made on first use and kept; it needs write
// access to /dev/uinput, as the keyboard does.
//
// Thread safety: all operations take the object's lock.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "internal/platform/input/pointer.h"

struct libevdev;
struct libevdev_uinput;

namespace veltrano::platform {

class UinputPointer : public Pointer {
 public:
  struct Options {
    std::string Device = "/dev/uinput";
    // How long a new device is given to be taken up by the compositor.
    std::chrono::milliseconds Settle{400};
    // Receives the events (type, code, value; SYN_REPORT included) instead
    // of a device (for tests).
    std::function<void(int type, int code, int value)> Sink;
  };

  UinputPointer() : UinputPointer(Options{}) {}
  explicit UinputPointer(Options options);
  ~UinputPointer() override;
  UinputPointer(const UinputPointer&) = delete;
  UinputPointer& operator=(const UinputPointer&) = delete;

  Status Move(int dx, int dy) override;
  Status Button(MouseButton b, bool down) override;
  Status Scroll(int dx, int dy) override;

  // The event device of the virtual pointer, once it is made.
  std::string DevNode();

 private:
  Status openLocked();
  Status emitLocked(int type, int code, int value);

  std::mutex mu_;
  Options opt_;
  libevdev* dev_ = nullptr;
  libevdev_uinput* ui_ = nullptr;
  int fd_ = -1;
  notchCounter vertical_, horizontal_;
};

}  // namespace veltrano::platform
