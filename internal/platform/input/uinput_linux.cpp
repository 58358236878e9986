/*
 * Sends keys through a virtual keyboard made with uinput. A call that sends keys takes the lock,
 * gets a keymap, turns everything into event codes and only then opens the device and writes, so a
 * key that cannot be mapped fails before any goes out. The device is made once, by Prepare or by
 * the first call that needs it, and kept until destruction. With a Sink set no device is made and
 * key changes go to the Sink. openLocked, keymapLocked, emit and flush rely on the caller holding
 * the lock.
 */
#include "internal/platform/input/uinput_linux.h"

#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "internal/base/quote.h"
#include "internal/platform/input/evkeymap_linux.h"
#include "internal/platform/input/keysyms_linux.h"
#include "internal/platform/input/typing.h"
#include "internal/proc/env.h"

namespace veltrano::platform {

namespace {

using veltrano::Status;

// Each client of an event device has a small queue (64 events for a
// keyboard); text goes out in batches that fit it, with a pause after each so
// that the compositor reads them before the queue overflows and drops keys.
constexpr int kBatch = 32;
constexpr auto kBatchPause = std::chrono::milliseconds(3);
constexpr auto kTapPause = std::chrono::milliseconds(4);

constexpr const char* kRulePath = "/usr/lib/udev/rules.d/70-veltrano-uinput.rules";

}  // namespace

// Preparing in the background takes the settling delay off the first key. Its result can be
// dropped: after a failure ui_ is still null, so the next send tries again and returns the error
// itself.
UinputKeyboard::UinputKeyboard(Options options) : opt_(std::move(options)) {
  if (opt_.PrepareAtStart) preparing_ = std::jthread([this] { (void)Prepare(); });
}

// The thread is joined first because it may still be setting these fields. libevdev does not own
// the descriptor it was given, and destroying the device still uses it, so it is closed last.
UinputKeyboard::~UinputKeyboard() {
  if (preparing_.joinable()) preparing_.join();
  if (ui_) libevdev_uinput_destroy(ui_);
  if (dev_) libevdev_free(dev_);
  if (fd_ >= 0) close(fd_);
}

namespace {

std::string openFailure(const std::string& device, int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return fmt::format(
          "keys cannot reach the programs of this Wayland session: there is no {} (load the "
          "kernel's uinput module with \"sudo modprobe uinput\")",
          device);
    case EACCES:
    case EPERM:
      return fmt::format(
          "keys cannot reach the programs of this Wayland session: this user may not write to "
          "{} (install the Veltrano package, whose udev rule {} allows it, or add that rule: "
          "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", "
          "OPTIONS+=\"static_node=uinput\"; then log out and in again)",
          device, kRulePath);
    default:
      return fmt::format("cannot open {} for the virtual keyboard: {}", device,
                         std::strerror(err));
  }
}

}  // namespace

// Asks only for write permission and makes no device, so creating one can still fail after this
// succeeds.
Status UinputKeyboard::Reachable(const std::string& device) {
  if (access(device.c_str(), W_OK) != 0) return Error(openFailure(device, errno));
  return OK();
}

Status UinputKeyboard::Prepare() {
  std::lock_guard lock(mu_);
  return openLocked();
}

// Empty until the device has been made, and with a Sink, which never makes one.
std::string UinputKeyboard::DevNode() {
  std::lock_guard lock(mu_);
  if (!ui_) return {};
  const char* node = libevdev_uinput_get_devnode(ui_);
  return node ? node : "";
}

// On success the caller owns all three handles and must release them as the destructor above does;
// on failure they are already released. `enable` runs before the device is created because its
// event types and codes are fixed from then on.
Result<uinputDevice> MakeUinputDevice(const std::string& device, std::string_view what,
                                      const std::function<void(libevdev*)>& enable,
                                      const std::function<std::string(int)>& openFailure,
                                      std::chrono::milliseconds settle) {
  const int fd = open(device.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Error(openFailure(errno));
  libevdev* dev = libevdev_new();
  if (!dev) {
    close(fd);
    return Errorf("cannot make the virtual {}: out of memory", what);
  }
  libevdev_set_name(dev, fmt::format("Veltrano virtual {}", what).c_str());
  libevdev_set_id_bustype(dev, BUS_VIRTUAL);
  enable(dev);
  libevdev_uinput* ui = nullptr;
  const int rc = libevdev_uinput_create_from_device(dev, fd, &ui);
  if (rc < 0) {
    libevdev_free(dev);
    close(fd);
    // The path opened but does not answer uinput's requests, as with an ordinary file.
    if (rc == -ENOTTY || rc == -EINVAL)
      return Errorf("cannot make the virtual {}: {} is not a uinput device", what, device);
    return Errorf("cannot make the virtual {} on {}: {}", what, device, std::strerror(-rc));
  }
  // Programs need time to notice the new device and open it; events written before that never
  // reach them.
  std::this_thread::sleep_for(settle);
  return uinputDevice{fd, dev, ui};
}

// Cheap to call before each send, as it returns at once when the device exists. The fields are set
// only on success, so a failed attempt can be repeated.
Status UinputKeyboard::openLocked() {
  if (opt_.Sink || ui_) return OK();
  VT_ASSIGN_OR_RETURN(
      uinputDevice made,
      MakeUinputDevice(
          opt_.Device, "keyboard",
          [](libevdev* dev) {
            libevdev_enable_event_type(dev, EV_KEY);
            // Every keyboard key; the button codes above would make it a
            // pointer or a game pad.
            for (unsigned code = KEY_ESC; code < BTN_MISC; ++code)
              libevdev_enable_event_code(dev, EV_KEY, code, nullptr);
          },
          [&](int err) { return openFailure(opt_.Device, err); }, opt_.Settle));
  fd_ = made.fd;
  dev_ = made.dev;
  ui_ = made.ui;
  return OK();
}

// The map is fetched anew for each send and not kept. A Keymap option decides alone, and its
// failure is returned; a failure to read the X11 map only leads on to the system's layout.
Status UinputKeyboard::keymapLocked(std::unique_ptr<evKeymap>& out) {
  if (opt_.Keymap) {
    VT_ASSIGN_OR_RETURN(out, opt_.Keymap());
    return OK();
  }
  // XWayland holds the compositor's keymap and state; without it, the
  // layout the system is set up with.
  if (!proc::Env("DISPLAY").empty()) {
    auto x = evKeymap::FromX11("");
    if (x.ok()) {
      out = std::move(*x);
      return OK();
    }
  }
  VT_ASSIGN_OR_RETURN(out, evKeymap::FromSystem());
  return OK();
}

Status UinputKeyboard::emit(int code, bool down) {
  if (opt_.Sink) {
    opt_.Sink(code, down);
  } else {
    int rc = libevdev_uinput_write_event(ui_, EV_KEY, static_cast<unsigned>(code), down ? 1 : 0);
    // Each key change gets its own report, so that a press and its release are never merged into
    // one.
    if (rc == 0) rc = libevdev_uinput_write_event(ui_, EV_SYN, SYN_REPORT, 0);
    if (rc < 0) return Errorf("the virtual keyboard refused a key: {}", std::strerror(-rc));
  }
  // One key event and one report, both of which take room in the reader's queue.
  pending_ += 2;
  return OK();
}

// Called between whole presses, so the pause never comes while a modifier is held. A plain press
// counts 4 and one with a modifier 8, so the pause comes after 8 or 4 of them; a mixed run can
// pass the limit a little, as 28 + 8 = 36.
void UinputKeyboard::flush() {
  if (pending_ >= kBatch) {
    pending_ = 0;
    if (!opt_.Sink) std::this_thread::sleep_for(kBatchPause);
  }
}

namespace {

// Presses `p` once: its modifiers down, the key down and up, the modifiers up
// in reverse.
template <typename Emit>
Status press(const evPress& p, Emit&& emit) {
  for (int m : p.mods) VT_TRY(emit(m, true));
  VT_TRY(emit(p.code, true));
  VT_TRY(emit(p.code, false));
  for (auto it = p.mods.rbegin(); it != p.mods.rend(); ++it) VT_TRY(emit(*it, false));
  return OK();
}

Result<std::uint32_t> vkKeysym(std::uint16_t vk) {
  const std::uint32_t ks = keysymForVK(vk);
  // The table's 0 becomes an error here, so that it is never looked up in a keymap as a symbol.
  if (ks == 0) return Errorf("key code {} has no Linux equivalent", vk);
  return ks;
}

// The layout decides first. Only when it has no key for the symbol is the code's fixed position
// tried, and if that gives 0 the layout's own error is returned.
Result<int> keyForVK(const evKeymap& map, std::uint16_t vk) {
  VT_ASSIGN_OR_RETURN(std::uint32_t ks, vkKeysym(vk));
  auto k = map.KeyFor(ks);
  if (!k.ok())
    if (const int pos = positionalKey(vk)) return pos;
  return k;
}

}  // namespace

Status UinputKeyboard::SendCombo(const actions::Combo& combo) {
  std::lock_guard lock(mu_);
  std::unique_ptr<evKeymap> map;
  VT_TRY(keymapLocked(map));
  evPress p;
  for (auto vk : combo.Modifiers) {
    VT_ASSIGN_OR_RETURN(int code, keyForVK(*map, vk));
    // The combo's order is kept, and press relies on it: the first modifier goes down first and
    // comes up last.
    p.mods.push_back(code);
  }
  VT_ASSIGN_OR_RETURN(p.code, keyForVK(*map, combo.Key));
  VT_TRY(openLocked());
  pending_ = 0;
  return press(p, [this](int c, bool d) { return emit(c, d); });
}

Status UinputKeyboard::TapKey(std::uint16_t vk, int count) {
  // Nothing to press counts as success, without needing a keymap or a device.
  if (count <= 0) return OK();
  std::lock_guard lock(mu_);
  std::unique_ptr<evKeymap> map;
  VT_TRY(keymapLocked(map));
  VT_ASSIGN_OR_RETURN(int code, keyForVK(*map, vk));
  VT_TRY(openLocked());
  for (int i = 0; i < count; ++i) {
    VT_TRY(emit(code, true));
    VT_TRY(emit(code, false));
    // Repeated taps pause after each one instead of going through flush; a single tap returns
    // without waiting.
    if (count > 1 && !opt_.Sink) std::this_thread::sleep_for(kTapPause);
  }
  // emit has counted these events although flush was not used, so the count is cleared.
  pending_ = 0;
  return OK();
}

Status UinputKeyboard::TypeText(std::string_view text) {
  const auto steps = textSteps(text);
  if (steps.empty()) return OK();
  std::lock_guard lock(mu_);
  std::unique_ptr<evKeymap> map;
  VT_TRY(keymapLocked(map));
  // Every character is looked up before the first key goes out, so a text
  // that cannot be typed whole is not typed in part.
  std::vector<evPress> presses;
  presses.reserve(steps.size());
  for (const auto& step : steps) {
    // Enter and Tab steps are looked up by key symbol like characters, so all steps go through the
    // same map->Typing call.
    const std::uint32_t ks = step.kind == textStep::kEnter ? XKB_KEY_Return
                             : step.kind == textStep::kTab ? XKB_KEY_Tab
                                                           : keysymForChar(step.ch);
    // Unlike KeyFor, which gives a bare key code, Typing also gives the modifiers to hold for this
    // character.
    VT_ASSIGN_OR_RETURN(evPress p, map->Typing(ks));
    presses.push_back(std::move(p));
  }
  VT_TRY(openLocked());
  pending_ = 0;
  for (const auto& p : presses) {
    VT_TRY(press(p, [this](int c, bool d) { return emit(c, d); }));
    flush();
  }
  return OK();
}

}  // namespace veltrano::platform
