// Simulated pointer input: relative motion, the three buttons, and
// scrolling in 1/120 of a wheel notch (the unit of Windows' wheel and of
// Linux's high-resolution wheel events).
//
// One implementation per input path, chosen at start like the keyboard's:
// XTest on X11 (XPointer), a uinput virtual pointer under Wayland and on a
// console (UinputPointer), SendInput on Windows. Scrolling: dy > 0 scrolls
// away from the user (up), dx > 0 to the right. A backend that can only
// scroll whole notches keeps what is left for the next call.
//
// Thread safety: implementations are safe for concurrent use.
#pragma once

#include <memory>
#include <string>

#include "internal/base/result.h"

namespace veltrano::platform {

enum class MouseButton { left = 0, right = 1, middle = 2 };

class Pointer {
 public:
  virtual ~Pointer() = default;
  virtual Status Move(int dx, int dy) = 0;
  virtual Status Button(MouseButton b, bool down) = 0;
  virtual Status Scroll(int dx, int dy) = 0;
};

// The pointer for this session, on the same path as NewKeyboard's choice
// (`display` as there; ignored on Windows).
std::unique_ptr<Pointer> NewPointer(const std::string& display);

// Whole notches out of 1/120 units, the remainder kept (each axis its own).
class notchCounter {
 public:
  // The whole notches that `units` complete, toward zero; a change of
  // direction drops what was left of the other way.
  int Take(int units) {
    if ((units > 0 && rest_ < 0) || (units < 0 && rest_ > 0)) rest_ = 0;
    rest_ += units;
    const int whole = rest_ / 120;
    rest_ -= whole * 120;
    return whole;
  }

 private:
  int rest_ = 0;
};

}  // namespace veltrano::platform
