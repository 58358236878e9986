// Simulated keyboard input under X11, through the XTest extension.
//
// Keys are named by Windows virtual-key codes everywhere in Veltrano; here
// they become X keysyms. Text is typed as characters whatever the layout:
// a character that no key produces is bound for a moment to a spare key code,
// which is given back afterwards. The display is opened on first use, so a
// machine without an X11 session only sees an error from keyboard operations.
//
// Thread safety: all operations take the object's lock; one X connection is
// used by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/actions/combo.h"
#include "internal/base/result.h"

typedef struct _XDisplay Display;

namespace veltrano::platform {

// The X keysym for a virtual key; 0 when there is none.
std::uint32_t keysymForVK(std::uint16_t vk);

// The X keysym that types a character.
std::uint32_t keysymForChar(char32_t ch);

class XKeyboard {
 public:
  explicit XKeyboard(std::string display) : display_(std::move(display)) {}
  ~XKeyboard();
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  Status SendCombo(const actions::Combo& combo);
  Status TapKey(std::uint16_t vk, int count);
  Status TypeText(std::string_view text);
  // Turns the monitors off through the display's power management (DPMS).
  Status MonitorOff();

 private:
  Status openLocked();
  void closeLocked();

  std::mutex mu_;
  std::string display_;
  Display* dpy_ = nullptr;
  std::atomic<bool> broken_{false};  // set by Xlib when the server connection dies
};

}  // namespace veltrano::platform
