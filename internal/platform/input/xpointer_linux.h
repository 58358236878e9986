// The X11 pointer: motion and buttons through XTest, scrolling as wheel
// buttons 4 to 7 with the remainder of a notch kept.
//
// (Smooth scrolling needs a device with scroll valuators, which XTest's
// virtual pointer lacks; under X11 the notches are what every program
// understands.) The connection is opened on first use and opened again
// after its server went away. Thread safety: all operations take the
// object's lock.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "internal/platform/input/pointer.h"

typedef struct _XDisplay Display;

namespace veltrano::platform {

class XPointer : public Pointer {
 public:
  explicit XPointer(std::string display = "");
  ~XPointer() override;
  XPointer(const XPointer&) = delete;
  XPointer& operator=(const XPointer&) = delete;

  Status Move(int dx, int dy) override;
  Status Button(MouseButton b, bool down) override;
  Status Scroll(int dx, int dy) override;

 private:
  Status openLocked();
  Status flushLocked();
  void clicksLocked(unsigned button, int count);

  std::mutex mu_;
  std::string display_;
  Display* dpy_ = nullptr;
  std::atomic<bool> broken_{false};
  notchCounter vertical_, horizontal_;
};

}  // namespace veltrano::platform
