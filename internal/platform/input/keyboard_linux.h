// Simulated key input on Linux, whatever the display system.
//
// Keys are named by Windows virtual-key codes everywhere in Veltrano; each
// display system has one implementation that turns them into its own keys:
// XKeyboard (X11, through XTest) and UinputKeyboard (Wayland, through a
// virtual keyboard made with the kernel's uinput). The backend picks one at
// start and uses nothing else.
//
// Thread safety: implementations are safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/actions/combo.h"
#include "internal/base/result.h"

namespace veltrano::platform {

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  // Holds the combo's modifiers, outermost first, around one press of its key.
  virtual Status SendCombo(const actions::Combo& combo) = 0;
  // Presses and releases a key `count` times.
  virtual Status TapKey(std::uint16_t vk, int count) = 0;
  // Types UTF-8 text as characters, whatever the keyboard layout.
  virtual Status TypeText(std::string_view text) = 0;
};

// The keyboard for this session: the virtual keyboard in a Wayland session
// when no X11 display is named, so that keys reach native Wayland programs as
// well as X11 ones; XTest on `display` (empty: $DISPLAY) otherwise.
std::unique_ptr<Keyboard> NewKeyboard(const std::string& display);

}  // namespace veltrano::platform
