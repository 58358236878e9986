#include "internal/platform/xkeyboard_linux.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "internal/base/quote.h"
#include "internal/platform/typing.h"

// Xlib defines Status, Bool and friends as macros; they must not leak into
// our own names below.
#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>
#include <X11/keysym.h>
#undef Status
#undef Bool

namespace veltrano::platform {

namespace {

using veltrano::Status;

// Text goes out in batches of this many events, with a short pause after
// each, so that the receiving program keeps up.
constexpr int kTextBatch = 64;
constexpr auto kTextPause = std::chrono::milliseconds(2);
constexpr auto kTapPause = std::chrono::milliseconds(4);
// Programs look a key code up when they handle the event, not when it is
// sent; a borrowed key code keeps its character this long before it is given
// back.
constexpr auto kSettle = std::chrono::milliseconds(100);

// X reports errors through a process-wide handler. Errors on our connection,
// raised on the thread that is using it, are collected here; all others go to
// the handler that was there before.
thread_local Display* tDisplay = nullptr;
thread_local int tError = 0;
XErrorHandler gPrevHandler = nullptr;
XIOErrorHandler gPrevIOHandler = nullptr;
std::once_flag gInstallOnce;

int onXError(Display* d, XErrorEvent* e) {
  if (d == tDisplay) {
    if (tError == 0) tError = e->error_code;
    return 0;
  }
  return gPrevHandler ? gPrevHandler(d, e) : 0;
}

// When the X server goes away, Xlib's own handlers end the whole program. For
// our connection these mark it broken instead, so the call fails and the next
// one opens a new connection; other connections keep their old handling.
void onIOExit(Display*, void* broken) { static_cast<std::atomic<bool>*>(broken)->store(true); }

int onXIOError(Display* d) {
  if (d == tDisplay) return 0;
  return gPrevIOHandler ? gPrevIOHandler(d) : 0;
}

struct errorScope {
  explicit errorScope(Display* d) {
    tDisplay = d;
    tError = 0;
  }
  ~errorScope() { tDisplay = nullptr; }
};

std::string errorText(Display* d, int code) {
  char buf[256] = {0};
  XGetErrorText(d, code, buf, sizeof buf);
  return buf;
}

// One operation's view of the keyboard mapping, with the spare key codes it
// borrows for characters that no key produces.
class keySession {
 public:
  keySession(Display* d, const std::atomic<bool>& broken) : d_(d), broken_(broken), scope_(d) {
    XDisplayKeycodes(d_, &min_, &max_);
    KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
    if (syms) {
      syms_.assign(syms, syms + (max_ - min_ + 1) * per_);
      XFree(syms);
    }
    std::vector<bool> isModifier(256, false);
    if (XModifierKeymap* mods = XGetModifierMapping(d_)) {
      for (int i = 0; i < 8 * mods->max_keypermod; ++i) isModifier[mods->modifiermap[i]] = true;
      XFreeModifiermap(mods);
    }
    for (int kc = max_; kc >= min_; --kc) {
      bool empty = true;
      for (int l = 0; l < per_; ++l) empty = empty && at(kc, l) == NoSymbol;
      if (empty && !isModifier[kc]) spares_.push_back(kc);
    }
  }

  ~keySession() { giveBack(); }

  struct key {
    int code = 0;
    bool shift = false;
  };

  // The key that produces `ks`, with Shift when `allowShift` and the symbol
  // sits on a key's shifted level; a borrowed spare key otherwise.
  Result<key> resolve(KeySym ks, bool allowShift) {
    if (ks == NoSymbol) return Error("no X11 key symbol");
    if (int kc = find(ks, 0)) return key{kc, false};
    if (allowShift) {
      const int shift = find(XK_Shift_L, 0);
      if (int kc = find(ks, 1); kc && shift) return key{kc, true};
    }
    if (spares_.empty() && !bound_.empty()) giveBack();
    if (spares_.empty())
      return Errorf("the X11 keyboard has no spare key code to type {}",
                    XKeysymToString(ks) ? XKeysymToString(ks) : "this character");
    const int kc = spares_.back();
    spares_.pop_back();
    std::vector<KeySym> mapping(per_, NoSymbol);
    mapping[0] = ks;
    if (per_ > 1) mapping[1] = ks;
    XChangeKeyboardMapping(d_, kc, per_, mapping.data(), 1);
    set(kc, mapping);
    bound_.push_back(kc);
    return key{kc, false};
  }

  void send(int kc, bool down) {
    XTestFakeKeyEvent(d_, static_cast<unsigned>(kc), down ? 1 : 0, CurrentTime);
    ++events_;
  }

  void tap(const key& k) {
    const int shift = k.shift ? find(XK_Shift_L, 0) : 0;
    if (shift) send(shift, true);
    send(k.code, true);
    send(k.code, false);
    if (shift) send(shift, false);
  }

  int events() const { return events_; }
  void resetEvents() { events_ = 0; }

  // Makes the server carry out everything sent so far; an error when it
  // refused any of it.
  Status sync() {
    XSync(d_, 0);
    if (broken_) return Error("the connection to the X11 display was lost");
    if (tError != 0)
      return Errorf("the X11 display refused the simulated keys ({})", errorText(d_, tError));
    return OK();
  }

  // Returns the borrowed key codes to their empty state, once programs have
  // had time to read the events that used them.
  void giveBack() {
    if (bound_.empty() || broken_) return;
    XSync(d_, 0);
    std::this_thread::sleep_for(kSettle);
    std::vector<KeySym> empty(per_, NoSymbol);
    for (int kc : bound_) {
      XChangeKeyboardMapping(d_, kc, per_, empty.data(), 1);
      set(kc, empty);
      spares_.push_back(kc);
    }
    bound_.clear();
    XSync(d_, 0);
  }

 private:
  KeySym at(int kc, int level) const {
    const std::size_t i = static_cast<std::size_t>((kc - min_) * per_ + level);
    return i < syms_.size() ? syms_[i] : NoSymbol;
  }
  void set(int kc, const std::vector<KeySym>& mapping) {
    for (int l = 0; l < per_; ++l) {
      const std::size_t i = static_cast<std::size_t>((kc - min_) * per_ + l);
      if (i < syms_.size()) syms_[i] = mapping[static_cast<std::size_t>(l)];
    }
  }
  int find(KeySym ks, int level) const {
    if (level >= per_) return 0;
    for (int kc = min_; kc <= max_; ++kc)
      if (at(kc, level) == ks) return kc;
    return 0;
  }

  Display* d_;
  const std::atomic<bool>& broken_;
  errorScope scope_;
  int min_ = 8, max_ = 255, per_ = 1;
  std::vector<KeySym> syms_;
  std::vector<int> spares_;
  std::vector<int> bound_;
  int events_ = 0;
};

Result<KeySym> vkSym(std::uint16_t vk) {
  const std::uint32_t ks = keysymForVK(vk);
  if (ks == 0) return Errorf("key code {} has no X11 equivalent", vk);
  return static_cast<KeySym>(ks);
}

}  // namespace

std::uint32_t keysymForVK(std::uint16_t vk) {
  if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
  if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
  if (vk >= 0x60 && vk <= 0x69) return XK_KP_0 + (vk - 0x60);
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case 0x08:
      return XK_BackSpace;
    case 0x09:
      return XK_Tab;
    case 0x0C:
      return XK_Clear;
    case 0x0D:
      return XK_Return;
    case 0x10:
      return XK_Shift_L;
    case 0x11:
      return XK_Control_L;
    case 0x12:
      return XK_Alt_L;
    case 0x13:
      return XK_Pause;
    case 0x14:
      return XK_Caps_Lock;
    case 0x1B:
      return XK_Escape;
    case 0x20:
      return XK_space;
    case 0x21:
      return XK_Prior;
    case 0x22:
      return XK_Next;
    case 0x23:
      return XK_End;
    case 0x24:
      return XK_Home;
    case 0x25:
      return XK_Left;
    case 0x26:
      return XK_Up;
    case 0x27:
      return XK_Right;
    case 0x28:
      return XK_Down;
    case 0x2C:
      return XK_Print;
    case 0x2D:
      return XK_Insert;
    case 0x2E:
      return XK_Delete;
    case 0x2F:
      return XK_Help;
    case 0x5B:
      return XK_Super_L;
    case 0x5C:
      return XK_Super_R;
    case 0x5D:
      return XK_Menu;
    case 0x5F:
      return XF86XK_Sleep;
    case 0x6A:
      return XK_KP_Multiply;
    case 0x6B:
      return XK_KP_Add;
    case 0x6C:
      return XK_KP_Separator;
    case 0x6D:
      return XK_KP_Subtract;
    case 0x6E:
      return XK_KP_Decimal;
    case 0x6F:
      return XK_KP_Divide;
    case 0x90:
      return XK_Num_Lock;
    case 0x91:
      return XK_Scroll_Lock;
    case 0xA0:
      return XK_Shift_L;
    case 0xA1:
      return XK_Shift_R;
    case 0xA2:
      return XK_Control_L;
    case 0xA3:
      return XK_Control_R;
    case 0xA4:
      return XK_Alt_L;
    case 0xA5:
      return XK_Alt_R;
    case 0xA6:
      return XF86XK_Back;
    case 0xA7:
      return XF86XK_Forward;
    case 0xA8:
      return XF86XK_Refresh;
    case 0xA9:
      return XF86XK_Stop;
    case 0xAA:
      return XF86XK_Search;
    case 0xAB:
      return XF86XK_Favorites;
    case 0xAC:
      return XF86XK_HomePage;
    case 0xAD:
      return XF86XK_AudioMute;
    case 0xAE:
      return XF86XK_AudioLowerVolume;
    case 0xAF:
      return XF86XK_AudioRaiseVolume;
    case 0xB0:
      return XF86XK_AudioNext;
    case 0xB1:
      return XF86XK_AudioPrev;
    case 0xB2:
      return XF86XK_AudioStop;
    case 0xB3:
      return XF86XK_AudioPlay;
    case 0xB4:
      return XF86XK_Mail;
    case 0xB5:
      return XF86XK_AudioMedia;
    case 0xBA:
      return XK_semicolon;
    case 0xBB:
      return XK_equal;
    case 0xBC:
      return XK_comma;
    case 0xBD:
      return XK_minus;
    case 0xBE:
      return XK_period;
    case 0xBF:
      return XK_slash;
    case 0xC0:
      return XK_grave;
    case 0xDB:
      return XK_bracketleft;
    case 0xDC:
      return XK_backslash;
    case 0xDD:
      return XK_bracketright;
    case 0xDE:
      return XK_apostrophe;
    case 0xE2:
      return XK_less;
    default:
      return 0;
  }
}

std::uint32_t keysymForChar(char32_t ch) {
  // Latin-1 characters are their own key symbols; control characters that
  // have a key are typed with it; everything else has a Unicode symbol.
  if ((ch >= 0x20 && ch <= 0x7E) || (ch >= 0xA0 && ch <= 0xFF)) return ch;
  switch (ch) {
    case 0x08:
      return XK_BackSpace;
    case 0x09:
      return XK_Tab;
    case 0x0A:
      return XK_Return;
    case 0x0D:
      return XK_Return;
    case 0x1B:
      return XK_Escape;
    case 0x7F:
      return XK_Delete;
    default:
      return 0x01000000u | static_cast<std::uint32_t>(ch);
  }
}

XKeyboard::~XKeyboard() {
  std::lock_guard lock(mu_);
  closeLocked();
}

void XKeyboard::closeLocked() {
  if (dpy_ && !broken_) {
    errorScope scope(dpy_);
    XCloseDisplay(dpy_);
  }
  dpy_ = nullptr;
}

Status XKeyboard::openLocked() {
  if (dpy_ && broken_) {
    // The old connection is dead; Xlib must not touch it again. Its memory is
    // left behind on purpose: freeing it would talk to the lost server.
    dpy_ = nullptr;
  }
  if (dpy_) return OK();
  broken_ = false;
  std::string name = display_;
  if (name.empty()) {
    const char* env = std::getenv("DISPLAY");
    name = env ? env : "";
  }
  if (name.empty()) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
      return Error(
          "keyboard input needs an X11 display, and this Wayland session has none (DISPLAY is "
          "not set)");
    return Error("keyboard input needs an X11 session, and none is running (DISPLAY is not set)");
  }
  std::call_once(gInstallOnce, [] {
    gPrevHandler = XSetErrorHandler(onXError);
    gPrevIOHandler = XSetIOErrorHandler(onXIOError);
  });
  Display* d = XOpenDisplay(name.c_str());
  if (!d)
    return Errorf(
        "cannot open the X11 display {} for keyboard input \u2014 is the session running and may "
        "this user use it?",
        Quote(name));
  XSetIOErrorExitHandler(d, onIOExit, &broken_);
  errorScope scope(d);
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    XCloseDisplay(d);
    return Errorf("the X11 display {} has no XTest extension, so keys cannot be simulated",
                  Quote(name));
  }
  dpy_ = d;
  return OK();
}

Status XKeyboard::SendCombo(const actions::Combo& combo) {
  std::lock_guard lock(mu_);
  VT_TRY(openLocked());
  keySession s(dpy_, broken_);
  std::vector<int> mods;
  for (auto vk : combo.Modifiers) {
    VT_ASSIGN_OR_RETURN(KeySym ks, vkSym(vk));
    VT_ASSIGN_OR_RETURN(auto k, s.resolve(ks, false));
    mods.push_back(k.code);
  }
  VT_ASSIGN_OR_RETURN(KeySym ks, vkSym(combo.Key));
  VT_ASSIGN_OR_RETURN(auto key, s.resolve(ks, false));
  for (int kc : mods) s.send(kc, true);
  s.send(key.code, true);
  s.send(key.code, false);
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) s.send(*it, false);
  return s.sync();
}

Status XKeyboard::TapKey(std::uint16_t vk, int count) {
  if (count <= 0) return OK();
  std::lock_guard lock(mu_);
  VT_TRY(openLocked());
  VT_ASSIGN_OR_RETURN(KeySym ks, vkSym(vk));
  keySession s(dpy_, broken_);
  VT_ASSIGN_OR_RETURN(auto key, s.resolve(ks, false));
  for (int i = 0; i < count; ++i) {
    s.send(key.code, true);
    s.send(key.code, false);
    VT_TRY(s.sync());
    if (count > 1) std::this_thread::sleep_for(kTapPause);
  }
  return OK();
}

Status XKeyboard::TypeText(std::string_view text) {
  const auto steps = textSteps(text);
  if (steps.empty()) return OK();
  std::lock_guard lock(mu_);
  VT_TRY(openLocked());
  keySession s(dpy_, broken_);
  for (const auto& step : steps) {
    KeySym ks = step.kind == textStep::kEnter ? XK_Return
                : step.kind == textStep::kTab ? XK_Tab
                                              : keysymForChar(step.ch);
    VT_ASSIGN_OR_RETURN(auto key, s.resolve(ks, true));
    s.tap(key);
    if (step.kind == textStep::kChar && s.events() >= kTextBatch) {
      VT_TRY(s.sync());
      s.resetEvents();
      std::this_thread::sleep_for(kTextPause);
    }
  }
  return s.sync();
}

Status XKeyboard::MonitorOff() {
  std::lock_guard lock(mu_);
  VT_TRY(openLocked());
  errorScope scope(dpy_);
  int ev = 0, err = 0;
  if (!DPMSQueryExtension(dpy_, &ev, &err) || !DPMSCapable(dpy_))
    return Error("this X11 display cannot turn its monitors off (it has no DPMS support)");
  DPMSEnable(dpy_);
  DPMSForceLevel(dpy_, DPMSModeOff);
  XSync(dpy_, 0);
  if (broken_) return Error("the connection to the X11 display was lost");
  if (tError != 0)
    return Errorf("the X11 display refused to turn the monitors off ({})", errorText(dpy_, tError));
  return OK();
}

}  // namespace veltrano::platform
