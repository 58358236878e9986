#include "internal/platform/input/xkeyboard_linux.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/base/quote.h"
#include "internal/platform/input/keysyms_linux.h"
#include "internal/platform/input/typing.h"
#include "internal/platform/input/xdisplay_linux.h"

// Xlib defines Status, Bool and friends as macros; they must not leak into
// our own names below.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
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
// Programs look a key code up when they get to the event, not when it is
// sent, and a busy one may get there late. Borrowed key codes are given back
// once the keyboard has rested this long ...
constexpr auto kRest = std::chrono::seconds(2);
// ... or, when a text needs more of them than there are, reused after this
// pause.
constexpr auto kSettle = std::chrono::milliseconds(250);

// One operation's view of the keyboard: its mapping, the state that decides
// what a key types (the active group and the locked modifiers, such as Caps
// Lock), and the spare key codes it may borrow for symbols that no key has.
class keySession {
 public:
  keySession(Display* d, const std::atomic<bool>& broken, std::vector<borrowedKey>& borrowed,
             std::function<void()> done)
      : d_(d), broken_(broken), borrowed_(borrowed), done_(std::move(done)), scope_(d) {
    XDisplayKeycodes(d_, &min_, &max_);
    KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
    if (syms) {
      syms_.assign(syms, syms + (max_ - min_ + 1) * per_);
      XFree(syms);
    }
    if (XModifierKeymap* mods = XGetModifierMapping(d_)) {
      for (int i = 0; i < 8 * mods->max_keypermod; ++i) isModifier_[mods->modifiermap[i]] = true;
      XFreeModifiermap(mods);
    }
    // Key codes borrowed earlier stay ours only while they still hold what
    // we bound (loading a new layout replaces the whole mapping).
    std::erase_if(borrowed_, [&](const borrowedKey& b) { return !holds(b); });
    for (int kc = max_; kc >= min_; --kc) {
      bool empty = true;
      for (int l = 0; l < per_; ++l) empty = empty && at(kc, l) == NoSymbol;
      if (empty && !isModifier_[kc]) spares_.push_back(kc);
    }
    shift_ = find(XK_Shift_L, 0);
  }

  ~keySession() {
    if (xkb_) XkbFreeKeyboard(xkb_, 0, 1);
    done_();
  }

  struct key {
    int code = 0;
    bool shift = false;
  };

  // For combos and taps: the key that shows `ks` unshifted in its first
  // group, the way the symbol is printed on a keyboard; a borrowed spare key
  // otherwise.
  Result<key> resolve(KeySym ks) {
    if (ks == NoSymbol) return Error("no X11 key symbol");
    if (int kc = find(ks, 0)) return key{kc, false};
    VT_ASSIGN_OR_RETURN(int kc, borrow(ks));
    return key{kc, false};
  }

  // For typing: the key, with or without Shift, that types `ks` in the
  // keyboard's present group and lock state; a borrowed spare key otherwise.
  Result<key> resolveTyped(KeySym ks) {
    if (ks == NoSymbol) return Error("no X11 key symbol");
    if (!typingReady_) prepareTyping();
    const KeySym want = sameCharacter(static_cast<std::uint32_t>(ks));
    if (auto it = typed_.find(want); it != typed_.end()) return it->second;
    VT_ASSIGN_OR_RETURN(int kc, borrow(ks));
    if (xkb_) {
      XSync(d_, 0);
      XkbGetUpdatedMap(d_, XkbKeySymsMask, xkb_);
      // The server guesses the key's type from its symbols, and takes a
      // lower- and upper-case pair beyond Latin (и, И) for two unrelated
      // symbols, which Caps Lock would then capitalise on both levels. The
      // alphabetic type makes Caps Lock pick the level, as on a letter key.
      const borrowedKey& b = borrowed_.back();
      if (b.lower != b.upper) {
        int alphabetic[1] = {XkbAlphabeticIndex};
        XkbMapChangesRec changes{};
        if (XkbChangeTypesOfKey(xkb_, kc, 1, XkbGroup1Mask, alphabetic, &changes) == Success)
          XkbChangeMap(d_, xkb_, &changes);
      }
    }
    learn(kc, false);
    learn(kc, true);
    if (auto it = typed_.find(want); it != typed_.end()) return it->second;
    return Errorf("the X11 keyboard cannot type {} in its present state",
                  XKeysymToString(ks) ? XKeysymToString(ks) : "this character");
  }

  void send(int kc, bool down) {
    XTestFakeKeyEvent(d_, static_cast<unsigned>(kc), down ? 1 : 0, CurrentTime);
    ++events_;
  }

  void tap(const key& k) {
    const int shift = k.shift ? shift_ : 0;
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
    if (scope_.error() != 0)
      return Errorf("the X11 display refused the simulated keys ({})",
                    xErrorText(d_, scope_.error()));
    return OK();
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
  std::vector<KeySym> bound(const borrowedKey& b) const {
    std::vector<KeySym> mapping(static_cast<std::size_t>(per_), NoSymbol);
    mapping[0] = b.lower;
    if (per_ > 1) mapping[1] = b.upper;
    return mapping;
  }
  // The server repeats a key's first group in the columns of the others, so
  // only the first two columns tell.
  bool holds(const borrowedKey& b) const {
    if (b.code < min_ || b.code > max_) return false;
    return at(b.code, 0) == b.lower && (per_ < 2 || at(b.code, 1) == b.upper);
  }

  // What key `kc` types now, with Shift held or not.
  KeySym produces(int kc, bool shift) const {
    if (!xkb_) return at(kc, shift ? 1 : 0);
    const unsigned mods = locked_ | (shift ? ShiftMask : 0);
    unsigned consumed = 0;
    KeySym ks = NoSymbol;
    if (!XkbTranslateKeyCode(xkb_, static_cast<KeyCode>(kc), XkbBuildCoreState(mods, group_),
                             &consumed, &ks))
      return NoSymbol;
    // Caps Lock capitalises whatever the key's type leaves to it.
    if ((mods & ~consumed & LockMask) != 0) {
      KeySym lower = ks, upper = ks;
      XConvertCase(ks, &lower, &upper);
      ks = upper;
    }
    return ks;
  }

  // Records what key `kc` types with Shift held or not, keeping keys found
  // earlier.
  void learn(int kc, bool shift) {
    if (shift && !shift_) return;
    const KeySym ks = produces(kc, shift);
    if (ks != NoSymbol)
      typed_.emplace(sameCharacter(static_cast<std::uint32_t>(ks)), key{kc, shift});
  }

  void prepareTyping() {
    typingReady_ = true;
    int opcode = 0, ev = 0, err = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(d_, &opcode, &ev, &err, &major, &minor)) {
      XkbStateRec state{};
      if (XkbGetState(d_, XkbUseCoreKbd, &state) == 0) {
        group_ = state.group;
        locked_ = state.locked_mods;
        xkb_ = XkbGetMap(d_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
      }
    }
    // Unshifted keys first, so that Shift is held only where it must be.
    for (bool shift : {false, true})
      for (int kc = min_; kc <= max_; ++kc)
        if (!isModifier_[kc]) learn(kc, shift);
  }

  Result<int> borrow(KeySym ks) {
    if (spares_.empty() && !borrowed_.empty()) giveBackAll();
    if (spares_.empty())
      return Errorf("the X11 keyboard has no spare key code to type {}",
                    XKeysymToString(ks) ? XKeysymToString(ks) : "this character");
    const int kc = spares_.back();
    spares_.pop_back();
    borrowedKey b{kc, ks, ks};
    XConvertCase(ks, &b.lower, &b.upper);
    const auto mapping = bound(b);
    XChangeKeyboardMapping(d_, kc, per_, const_cast<KeySym*>(mapping.data()), 1);
    set(kc, mapping);
    borrowed_.push_back(b);
    return kc;
  }

  // Returns every borrowed key code to its empty state, in the middle of an
  // operation whose text needs more of them than there are: programs must
  // first have read the events that used them.
  void giveBackAll() {
    if (broken_) return;
    XSync(d_, 0);
    std::this_thread::sleep_for(kSettle);
    const std::vector<KeySym> empty(static_cast<std::size_t>(per_), NoSymbol);
    for (const auto& b : borrowed_) {
      XChangeKeyboardMapping(d_, b.code, per_, const_cast<KeySym*>(empty.data()), 1);
      set(b.code, empty);
      spares_.push_back(b.code);
      std::erase_if(typed_, [&](const auto& entry) { return entry.second.code == b.code; });
    }
    borrowed_.clear();
    XSync(d_, 0);
  }

  Display* d_;
  const std::atomic<bool>& broken_;
  std::vector<borrowedKey>& borrowed_;
  std::function<void()> done_;
  xErrorScope scope_;
  int min_ = 8, max_ = 255, per_ = 1;
  std::vector<KeySym> syms_;
  std::array<bool, 256> isModifier_{};
  std::vector<int> spares_;
  int shift_ = 0;
  int events_ = 0;

  bool typingReady_ = false;
  XkbDescPtr xkb_ = nullptr;
  unsigned group_ = 0;
  unsigned locked_ = 0;
  std::unordered_map<KeySym, key> typed_;
};

Result<KeySym> vkSym(std::uint16_t vk) {
  const std::uint32_t ks = keysymForVK(vk);
  if (ks == 0) return Errorf("key code {} has no X11 equivalent", vk);
  return static_cast<KeySym>(ks);
}

}  // namespace

XKeyboard::~XKeyboard() {
  if (giver_.joinable()) {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    wake_.notify_all();
    giver_.join();
  }
  std::lock_guard lock(mu_);
  if (!borrowed_.empty()) std::this_thread::sleep_until(lastUse_ + kSettle);
  giveBackLocked();
  closeLocked();
}

void XKeyboard::finishedLocked() {
  lastUse_ = std::chrono::steady_clock::now();
  if (borrowed_.empty()) return;
  if (giver_.joinable())
    wake_.notify_all();
  else
    giver_ = std::thread([this] { giveBackWhenRested(); });
}

// Stopped by a flag under mu_, not a stop token, whose callback hand-over
// goes through libstdc++'s semaphore and can lose its wake-up (GCC bug
// 98033): the destructor's join would then wait for ever.
void XKeyboard::giveBackWhenRested() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (borrowed_.empty()) {
      wake_.wait(lock, [&] { return stopping_ || !borrowed_.empty(); });
      continue;
    }
    const auto due = lastUse_ + kRest;
    if (std::chrono::steady_clock::now() >= due) {
      giveBackLocked();
      continue;
    }
    wake_.wait_until(lock, due, [&] { return stopping_; });
  }
}

void XKeyboard::giveBackLocked() {
  if (dpy_ && !broken_ && !borrowed_.empty()) {
    xErrorScope scope(dpy_);
    for (const auto& b : borrowed_) {
      // Only what still holds our symbols: someone may have loaded a new
      // layout meanwhile.
      int per = 0;
      KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(b.code), 1, &per);
      if (!syms) continue;
      const bool ours = per > 0 && syms[0] == b.lower && (per < 2 || syms[1] == b.upper);
      XFree(syms);
      if (!ours) continue;
      const std::vector<KeySym> empty(static_cast<std::size_t>(per), NoSymbol);
      XChangeKeyboardMapping(dpy_, b.code, per, const_cast<KeySym*>(empty.data()), 1);
    }
    XSync(dpy_, 0);
  }
  borrowed_.clear();
}

void XKeyboard::closeLocked() {
  if (dpy_ && !broken_) {
    xErrorScope scope(dpy_);
    XCloseDisplay(dpy_);
  }
  dpy_ = nullptr;
}

Status XKeyboard::openLocked() {
  if (dpy_ && broken_) {
    // The old connection is dead; Xlib must not touch it again. Its memory is
    // left behind on purpose: freeing it would talk to the lost server.
    dpy_ = nullptr;
    borrowed_.clear();
  }
  if (dpy_) return OK();
  broken_ = false;
  VT_ASSIGN_OR_RETURN(Display * d, openXDisplay(display_, "keyboard input", &broken_));
  xErrorScope scope(d);
  int ev = 0, err = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &ev, &err, &major, &minor)) {
    const std::string name = DisplayString(d);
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
  keySession s(dpy_, broken_, borrowed_, [this] { finishedLocked(); });
  std::vector<int> mods;
  for (auto vk : combo.Modifiers) {
    VT_ASSIGN_OR_RETURN(KeySym ks, vkSym(vk));
    VT_ASSIGN_OR_RETURN(auto k, s.resolve(ks));
    mods.push_back(k.code);
  }
  VT_ASSIGN_OR_RETURN(KeySym ks, vkSym(combo.Key));
  VT_ASSIGN_OR_RETURN(auto key, s.resolve(ks));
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
  keySession s(dpy_, broken_, borrowed_, [this] { finishedLocked(); });
  VT_ASSIGN_OR_RETURN(auto key, s.resolve(ks));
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
  keySession s(dpy_, broken_, borrowed_, [this] { finishedLocked(); });
  for (const auto& step : steps) {
    KeySym ks = step.kind == textStep::kEnter ? XK_Return
                : step.kind == textStep::kTab ? XK_Tab
                                              : keysymForChar(step.ch);
    VT_ASSIGN_OR_RETURN(auto key, s.resolveTyped(ks));
    s.tap(key);
    if (step.kind == textStep::kChar && s.events() >= kTextBatch) {
      VT_TRY(s.sync());
      s.resetEvents();
      std::this_thread::sleep_for(kTextPause);
    }
  }
  return s.sync();
}

}  // namespace veltrano::platform
