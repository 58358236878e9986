/*
 * Turns motion, button and scroll requests into XTest events on one X11 connection, which each
 * operation first obtains from openLocked while holding the lock. The events wait in Xlib's buffer
 * until flushLocked sends them, and it also reports a connection found lost by then. Such a
 * failure leaves dpy_ set with broken_ true, so the next operation drops the dead connection and
 * opens a new one.
 */
#include "internal/platform/input/xpointer_linux.h"

#include <cstdlib>

#include "internal/base/quote.h"
#include "internal/platform/input/xdisplay_linux.h"

// Xlib defines Status and friends as macros; they must not leak into ours.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status

namespace veltrano::platform {

using veltrano::Status;

namespace {

// X11's buttons: 1 left, 2 middle, 3 right; 4/5 wheel up/down, 6/7 left/right.
unsigned xButton(MouseButton b) {
  switch (b) {
    case MouseButton::left: return 1;
    case MouseButton::middle: return 2;
    case MouseButton::right: return 3;
  }
  return 1;
}

}  // namespace

XPointer::XPointer(std::string display) : display_(std::move(display)) {}

XPointer::~XPointer() {
  std::lock_guard lk(mu_);
  if (dpy_ && !broken_) {
    xErrorScope scope(dpy_);
    XCloseDisplay(dpy_);
  }
}

Status XPointer::openLocked() {
  if (dpy_ && broken_) dpy_ = nullptr;  // dead: Xlib must not touch it again
  if (dpy_) return OK();
  broken_ = false;
  VT_ASSIGN_OR_RETURN(Display * d, openXDisplay(display_, "pointer input", &broken_));
  xErrorScope scope(d);
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    // The name is copied before the close, because DisplayString points into memory that
    // XCloseDisplay frees.
    const std::string name = DisplayString(d);
    XCloseDisplay(d);
    return Errorf("the X11 display {} has no XTest extension, so the pointer cannot be moved",
                  Quote(name));
  }
  dpy_ = d;
  return OK();
}

Status XPointer::flushLocked() {
  XFlush(dpy_);
  if (broken_) return Errorf("the connection to the X11 display was lost");
  return OK();
}

Status XPointer::Move(int dx, int dy) {
  std::lock_guard lk(mu_);
  VT_TRY(openLocked());
  XTestFakeRelativeMotionEvent(dpy_, dx, dy, CurrentTime);
  return flushLocked();
}

Status XPointer::Button(MouseButton b, bool down) {
  std::lock_guard lk(mu_);
  VT_TRY(openLocked());
  XTestFakeButtonEvent(dpy_, xButton(b), down ? True : False, CurrentTime);
  return flushLocked();
}

void XPointer::clicksLocked(unsigned button, int count) {
  for (int i = 0; i < count; ++i) {
    XTestFakeButtonEvent(dpy_, button, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, button, False, CurrentTime);
  }
}

Status XPointer::Scroll(int dx, int dy) {
  std::lock_guard lk(mu_);
  VT_TRY(openLocked());
  // The counters are touched only once a connection exists, so a failed open uses up no scroll
  // distance.
  const int up = vertical_.Take(dy);
  const int right = horizontal_.Take(dx);
  if (up == 0 && right == 0) return OK();
  // A zero count sends nothing, so the button picked for it does not matter. With up = -2, button
  // 5 is pressed and released twice.
  clicksLocked(up > 0 ? 4 : 5, std::abs(up));
  clicksLocked(right > 0 ? 7 : 6, std::abs(right));
  return flushLocked();
}

}  // namespace veltrano::platform
