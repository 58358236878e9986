/*
 * Turns pointer moves, button changes and scrolling into kernel input events on a virtual pointer.
 * Move, Button and Scroll take the lock, make the device if there is none yet, write their events
 * through emitLocked and end with a SYN_REPORT, on which readers take the events before it as one
 * change. With a sink set, no device is made and the sink gets the same events. The notch counters
 * carry scroll state from one call to the next.
 */
#include "internal/platform/input/uinput_pointer_linux.h"

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "internal/platform/input/uinput_linux.h"

namespace veltrano::platform {

namespace {

int evButton(MouseButton b) {
  switch (b) {
    case MouseButton::left: return BTN_LEFT;
    case MouseButton::right: return BTN_RIGHT;
    case MouseButton::middle: return BTN_MIDDLE;
  }
  // Reached only by a value outside the enumerators above.
  return BTN_LEFT;
}

std::string openFailure(const std::string& device, int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return fmt::format(
          "the pointer cannot be moved in this session: there is no {} (load the kernel's uinput "
          "module with \"sudo modprobe uinput\")",
          device);
    case EACCES:
    case EPERM:
      return fmt::format(
          "the pointer cannot be moved in this session: this user may not write to {} (install "
          "the Veltrano package, whose udev rule allows it; then log out and in again)",
          device);
    default:
      return fmt::format("cannot open {} for the virtual pointer: {}", device,
                         std::strerror(err));
  }
}

}  // namespace

UinputPointer::UinputPointer(Options options) : opt_(std::move(options)) {}

UinputPointer::~UinputPointer() {
  std::lock_guard lk(mu_);
  // The device is taken down through the descriptor, so that is closed last.
  if (ui_) libevdev_uinput_destroy(ui_);
  if (dev_) libevdev_free(dev_);
  if (fd_ >= 0) close(fd_);
}

std::string UinputPointer::DevNode() {
  std::lock_guard lk(mu_);
  if (!ui_) return {};
  const char* node = libevdev_uinput_get_devnode(ui_);
  // The node may be null, from which a std::string must not be built.
  return node ? node : "";
}

Status UinputPointer::openLocked() {
  if (opt_.Sink || ui_) return OK();
  VT_ASSIGN_OR_RETURN(
      uinputDevice made,
      MakeUinputDevice(
          opt_.Device, "pointer",
          [](libevdev* dev) {
            libevdev_enable_property(dev, INPUT_PROP_POINTER);
            libevdev_enable_event_type(dev, EV_KEY);
            // The kernel passes on only the codes enabled before the device is made, so a button
            // added to evButton or a new axis must be enabled here too.
            for (int code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE})
              libevdev_enable_event_code(dev, EV_KEY, static_cast<unsigned>(code), nullptr);
            libevdev_enable_event_type(dev, EV_REL);
            for (int code : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES})
              libevdev_enable_event_code(dev, EV_REL, static_cast<unsigned>(code), nullptr);
          },
          [&](int err) { return openFailure(opt_.Device, err); }, opt_.Settle));
  // Set only after success: a failed attempt leaves ui_ null, and the next operation tries again.
  fd_ = made.fd;
  dev_ = made.dev;
  ui_ = made.ui;
  return OK();
}

Status UinputPointer::emitLocked(int type, int code, int value) {
  if (opt_.Sink) {
    opt_.Sink(type, code, value);
    return OK();
  }
  const int rc = libevdev_uinput_write_event(ui_, static_cast<unsigned>(type),
                                             static_cast<unsigned>(code), value);
  if (rc < 0) return Errorf("the virtual pointer: {}", std::strerror(-rc));
  return OK();
}

Status UinputPointer::Move(int dx, int dy) {
  std::lock_guard lk(mu_);
  VT_TRY(openLocked());
  if (dx != 0) VT_TRY(emitLocked(EV_REL, REL_X, dx));
  if (dy != 0) VT_TRY(emitLocked(EV_REL, REL_Y, dy));
  return emitLocked(EV_SYN, SYN_REPORT, 0);
}

Status UinputPointer::Button(MouseButton b, bool down) {
  std::lock_guard lk(mu_);
  VT_TRY(openLocked());
  VT_TRY(emitLocked(EV_KEY, evButton(b), down ? 1 : 0));
  return emitLocked(EV_SYN, SYN_REPORT, 0);
}

Status UinputPointer::Scroll(int dx, int dy) {
  std::lock_guard lk(mu_);
  // Opened before the notches are counted, so a scroll that fails for want of a device leaves the
  // remainders as they were.
  VT_TRY(openLocked());
  // The kernel's convention: positive REL_WHEEL is away from the user,
  // positive REL_HWHEEL to the right, as ours.
  const int notchesY = vertical_.Take(dy);
  const int notchesX = horizontal_.Take(dx);
  // Two scrolls of 60 each send 60 high-resolution units; the remainder kept from the first lets
  // the second also send one whole notch.
  if (dy != 0) VT_TRY(emitLocked(EV_REL, REL_WHEEL_HI_RES, dy));
  if (notchesY != 0) VT_TRY(emitLocked(EV_REL, REL_WHEEL, notchesY));
  if (dx != 0) VT_TRY(emitLocked(EV_REL, REL_HWHEEL_HI_RES, dx));
  if (notchesX != 0) VT_TRY(emitLocked(EV_REL, REL_HWHEEL, notchesX));
  return emitLocked(EV_SYN, SYN_REPORT, 0);
}

}  // namespace veltrano::platform
