// The Wayland keyboard: simulated keys through a virtual keyboard made with
// the kernel's uinput.
//
// A Wayland compositor takes keys only from its input devices; keys sent with
// XTest reach the X server of the session (XWayland) and so only X11
// programs. The virtual keyboard is an input device like any other, so its
// keys reach every program, the way a person's would.
//
// A keyboard device sends key positions, which the compositor turns into
// characters with its keymap; it cannot be given keys of its own the way the
// X11 keyboard borrows spare key codes. So every key and character is looked
// up in the session's active keymap first: the one XWayland holds, which is
// the compositor's own, with its active layout and locked modifiers (Caps
// Lock), or, without an X server, the layout named in the system's keyboard
// settings. A character that no key of the active layout types is an error
// that says so, before any key is pressed.
//
// The device is made on first use and kept; the compositor needs a moment to
// take it up, so the first operation waits for that. Making it needs write
// access to /dev/uinput, which the package's udev rule gives the user at the
// seat; without it, every operation fails with a message naming the fix.
//
// Thread safety: all operations take the object's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/actions/combo.h"
#include "internal/base/result.h"
#include "internal/platform/input/evkeymap_linux.h"
#include "internal/platform/input/keyboard_linux.h"

struct libevdev;
struct libevdev_uinput;

namespace veltrano::platform {

// A virtual input device made on uinput: the descriptor it was made on and
// libevdev's handles, for the owner to destroy in reverse order.
struct uinputDevice {
  int fd = -1;
  libevdev* dev = nullptr;
  libevdev_uinput* ui = nullptr;
};

// Opens `device` and makes "Veltrano virtual <what>" on it, with the events
// that `enable` turns on; `openFailure` words a failed open from its errno.
// Waits `settle` before it returns: the compositor learns of the new device
// from udev and opens it, and events sent before that would go nowhere.
Result<uinputDevice> MakeUinputDevice(const std::string& device, std::string_view what,
                                      const std::function<void(libevdev*)>& enable,
                                      const std::function<std::string(int)>& openFailure,
                                      std::chrono::milliseconds settle);

class UinputKeyboard : public Keyboard {
 public:
  struct Options {
    // The uinput device.
    std::string Device = "/dev/uinput";
    // Where the keymap comes from; the session's, as above, when unset.
    std::function<Result<std::unique_ptr<evKeymap>>()> Keymap;
    // How long a new device is given to be taken up by the compositor.
    std::chrono::milliseconds Settle{400};
    // Receives the key events instead of a device (for tests).
    std::function<void(int code, bool down)> Sink;
    // Makes the device in the background at once (see Prepare).
    bool PrepareAtStart = false;
  };

  UinputKeyboard() : UinputKeyboard(Options{}) {}
  explicit UinputKeyboard(Options options);
  ~UinputKeyboard() override;
  UinputKeyboard(const UinputKeyboard&) = delete;
  UinputKeyboard& operator=(const UinputKeyboard&) = delete;

  Status SendCombo(const actions::Combo& combo) override;
  Status TapKey(std::uint16_t vk, int count) override;
  Status TypeText(std::string_view text) override;

  // Makes the virtual keyboard now, so that the first key is not kept
  // waiting while the compositor takes it up.
  Status Prepare();

  // The event device of the virtual keyboard ("/dev/input/event7"), once it
  // is made; empty before.
  std::string DevNode();

  // Whether a virtual keyboard can be made here; the reason and its fix when
  // not. Does not make one.
  static Status Reachable(const std::string& device = "/dev/uinput");

 private:
  Status openLocked();
  Status keymapLocked(std::unique_ptr<evKeymap>& out);
  Status emit(int code, bool down);
  void flush();

  std::mutex mu_;
  Options opt_;
  libevdev* dev_ = nullptr;
  libevdev_uinput* ui_ = nullptr;
  int fd_ = -1;
  int pending_ = 0;
  std::jthread preparing_;
};

}  // namespace veltrano::platform
