// The keymap side of the Wayland keyboard: which kernel key, with which
// modifiers, types a character or shows a key symbol in the session's active
// keymap (xkbcommon), read from XWayland or compiled from the system's
// keyboard settings. The virtual keyboard (uinput_linux.h) presses what it
// finds. A loaded keymap is used by one thread at a time (the keyboard's
// lock).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal/base/result.h"

struct xkb_context;
struct xkb_keymap;

namespace veltrano::platform {

// A key as the kernel names it (KEY_A is 30), with the modifier keys that are
// held while it is pressed, outermost first.
struct evPress {
  int code = 0;
  std::vector<int> mods;

  bool operator==(const evPress&) const = default;
};

// Which keys type what in a keymap, in a given state of its layout group and
// locked modifiers.
class evKeymap {
 public:
  ~evKeymap();
  evKeymap(const evKeymap&) = delete;
  evKeymap& operator=(const evKeymap&) = delete;

  // The keymap and state of the X server on `display` (empty: $DISPLAY).
  static Result<std::unique_ptr<evKeymap>> FromX11(const std::string& display);
  // A keymap compiled from layout names; empty names take the defaults.
  // `capsLock` starts it with Caps Lock on.
  static Result<std::unique_ptr<evKeymap>> FromNames(const std::string& layout,
                                                     const std::string& variant = "",
                                                     const std::string& options = "",
                                                     bool capsLock = false);
  // The keymap the system's keyboard settings name (/etc/default/keyboard,
  // or the XKB_DEFAULT_* variables); US English when nothing is set.
  static Result<std::unique_ptr<evKeymap>> FromSystem();

  // For combos and taps: the key that shows `keysym` on its first level, the
  // way the symbol is printed on a keyboard, in the active layout or
  // another one of the keymap.
  Result<int> KeyFor(std::uint32_t keysym) const;
  // For typing: the key, and the modifiers held with it, that types `keysym`
  // (compared as the character it types) in the present state.
  Result<evPress> Typing(std::uint32_t keysym) const;
  // The active layout's name ("English (US)").
  std::string LayoutName() const;

 private:
  evKeymap(xkb_context* ctx, xkb_keymap* map, std::uint32_t lockedMods, std::uint32_t layout);
  void learn() const;

  xkb_context* ctx_;
  xkb_keymap* map_;
  std::uint32_t locked_;
  std::uint32_t layout_;
  mutable bool learned_ = false;
  mutable std::unordered_map<std::uint32_t, evPress> typed_;
};

// Where the letters and digits are on a US keyboard, as kernel keys (0 for
// any other key code): the keys a combo names when the active layouts have no
// Latin letters.
int positionalKey(std::uint16_t vk);

}  // namespace veltrano::platform
