// The X11 keyboard: simulated keys through the XTest extension.
//
// Virtual-key codes become X keysyms (keysyms_linux.h). Text is typed as
// characters whatever the layout, its active group and the locked modifiers
// (Caps Lock): each character goes to the key, with or without Shift, that
// types it in the keyboard's present state, and a character that no key types
// is bound to a spare key code.
// Programs look key codes up only when they get to an event, so borrowed key
// codes stay bound until typing has rested for a while, and are given back
// then (or when the object goes). The display is opened on first use, so a
// machine without an X11 session only sees an error from keyboard operations.
//
// Thread safety: all operations take the object's lock; one X connection is
// used by one thread at a time. A background task, started with the first
// borrowed key code, gives the key codes back.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "internal/actions/combo.h"
#include "internal/base/result.h"
#include "internal/platform/input/keyboard_linux.h"

typedef struct _XDisplay Display;

namespace veltrano::platform {

// A spare key code bound to a character's lower- and upper-case key symbols.
struct borrowedKey {
  int code = 0;
  unsigned long lower = 0, upper = 0;
};

class XKeyboard : public Keyboard {
 public:
  explicit XKeyboard(std::string display) : display_(std::move(display)) {}
  ~XKeyboard() override;
  XKeyboard(const XKeyboard&) = delete;
  XKeyboard& operator=(const XKeyboard&) = delete;

  Status SendCombo(const actions::Combo& combo) override;
  Status TapKey(std::uint16_t vk, int count) override;
  Status TypeText(std::string_view text) override;

 private:
  Status openLocked();
  void closeLocked();
  // Notes the end of an operation; borrowed key codes go back once the
  // keyboard has rested.
  void finishedLocked();
  void giveBackLocked();
  void giveBackWhenRested();

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;  // under mu_: the giver ends
  std::string display_;
  Display* dpy_ = nullptr;
  std::atomic<bool> broken_{false};  // set by Xlib when the server connection dies
  std::vector<borrowedKey> borrowed_;
  std::chrono::steady_clock::time_point lastUse_;
  std::thread giver_;
};

}  // namespace veltrano::platform
