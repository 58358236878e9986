// Keyboard input against a real X server: the test starts its own Xvfb and a
// small X client that records the key events it receives.
#include "internal/platform/input/xkeyboard_linux.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/base/utf8.h"
#include "internal/platform/input/testing_xserver.h"
#include "internal/platform/os.h"
#include "internal/proc/spawn_posix.h"

// After our own headers: Xlib defines Status and Bool as macros.
#include <X11/XKBlib.h>
#include <xkbcommon/xkbcommon.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef Bool

namespace veltrano::platform {
namespace {

using ::testing::ElementsAre;

struct keyEvent {
  bool press;
  std::string key;   // name of the key's unshifted symbol
  std::string text;  // what the event types, with the modifiers then held
};

// A focused window that records every key event, on a thread of its own so
// that it reads events as they come, like a real program.
class recorder {
 public:
  explicit recorder(const std::string& display) {
    d_ = XOpenDisplay(display.c_str());
    if (!d_) return;
    w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(d_, w_, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    XMapWindow(d_, w_);
    for (XEvent e;;) {
      XNextEvent(d_, &e);
      if (e.type == MapNotify) break;
    }
    XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
    // Xlib loads its copy of the key map at the first lookup and only then
    // asks to hear of changes; a key code the sender bound in between would
    // stay unknown. A real program has long done so when keys come in.
    XkbKeycodeToKeysym(d_, 8, 0, 0);
    XSync(d_, 0);
    thread_ = std::thread([this] { loop(); });
  }
  ~recorder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }

  // Everything received up to now; the sender has already synced with the
  // server, so one round trip here brings in all its events.
  std::vector<keyEvent> take() {
    std::unique_lock lock(mu_);
    syncWanted_ = true;
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !syncWanted_; });
    return std::exchange(events_, {});
  }

  // Leaves the events unread for a while, like a program that is busy.
  void stall(std::chrono::milliseconds d) {
    std::lock_guard lock(mu_);
    stallUntil_ = std::chrono::steady_clock::now() + d;
  }

  // True when some key code currently produces `ks`.
  bool mapped(KeySym ks) {
    std::unique_lock lock(mu_);
    checkSym_ = ks;
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return checkSym_ == 0; });
    return checkResult_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{ConnectionNumber(d_), POLLIN, 0};
      poll(&p, 1, 10);
      std::lock_guard lock(mu_);
      if (std::chrono::steady_clock::now() < stallUntil_) continue;
      drain();
      if (syncWanted_) {
        XSync(d_, 0);
        drain();
        syncWanted_ = false;
        cv_.notify_all();
      }
      if (checkSym_ != 0) {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(d_, &min, &max);
        KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(min), max - min + 1, &per);
        checkResult_ = false;
        for (int i = 0; i < (max - min + 1) * per; ++i) checkResult_ |= syms[i] == checkSym_;
        XFree(syms);
        checkSym_ = 0;
        cv_.notify_all();
      }
    }
  }

  void drain() {
    while (XPending(d_)) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
      } else if (e.type == KeyPress || e.type == KeyRelease) {
        char buf[32];
        KeySym ks = NoSymbol;
        XLookupString(&e.xkey, buf, sizeof buf, &ks, nullptr);
        const KeySym base = XkbKeycodeToKeysym(d_, static_cast<KeyCode>(e.xkey.keycode), 0, 0);
        events_.push_back({e.type == KeyPress, name(base), typed(ks)});
      }
    }
  }

  static std::string name(KeySym ks) {
    const char* n = XKeysymToString(ks);
    return n ? n : fmt::format("0x{:x}", ks);
  }

  static std::string typed(KeySym ks) {
    std::string out;
    const char32_t ch = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(ks));
    if (ch >= 0x20 && ch != 0x7F && !(ks >= XK_KP_Space && ks <= XK_KP_Equal)) {
      utf8::Append(out, ch);
    } else {
      out = "<" + name(ks) + ">";
    }
    return out;
  }

  Display* d_ = nullptr;
  Window w_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool syncWanted_ = false;
  std::chrono::steady_clock::time_point stallUntil_;
  KeySym checkSym_ = 0;
  bool checkResult_ = false;
  std::vector<keyEvent> events_;
};

class XKeyboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new xServer;
    if (!server_->start()) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (!server_) GTEST_SKIP() << "Xvfb is not installed or did not start";
    rec_ = std::make_unique<recorder>(server_->name());
    ASSERT_TRUE(rec_->ok());
    Options o;
    o.Display = server_->name();
    os_ = std::make_unique<OS>(o);
  }

  void TearDown() override {
    if (changedKeyboard_) setKeyboard("us", 0, false);
  }

  // Loads a layout list into the server and locks a group and Caps Lock, as a
  // person switching layouts would.
  void setKeyboard(const std::string& layouts, int group, bool caps) {
    changedKeyboard_ = true;
    auto pid = proc::SpawnChild(
        {{"setxkbmap", "-display", server_->name(), "-layout", layouts}, "", true});
    ASSERT_TRUE(pid.ok()) << pid.error().message();
    const proc::ChildExit e = proc::WaitChild(*pid, std::chrono::seconds(10), true);
    ASSERT_TRUE(e.finished && e.exited && e.code == 0) << "setxkbmap " << layouts;
    Display* d = XOpenDisplay(server_->name().c_str());
    ASSERT_NE(d, nullptr);
    XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
    XkbLockModifiers(d, XkbUseCoreKbd, LockMask, caps ? LockMask : 0);
    XSync(d, 0);
    XCloseDisplay(d);
  }

  // The presses, without the Shift key the sender adds for capitals.
  static std::string typedText(const std::vector<keyEvent>& events) {
    std::string out;
    for (const auto& e : events)
      if (e.press && e.key != "Shift_L") out += e.text;
    return out;
  }

  static xServer* server_;
  bool changedKeyboard_ = false;
  std::unique_ptr<recorder> rec_;
  std::unique_ptr<OS> os_;
};

xServer* XKeyboardTest::server_ = nullptr;

std::vector<std::string> keys(const std::vector<keyEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back((e.press ? "+" : "-") + e.key);
  return out;
}

TEST_F(XKeyboardTest, ComboPressesModifiersAroundTheKey) {
  ASSERT_TRUE(os_->SendCombo({{0x11, 0x10}, 0x1B}).ok());
  EXPECT_THAT(keys(rec_->take()), ElementsAre("+Control_L", "+Shift_L", "+Escape", "-Escape",
                                              "-Shift_L", "-Control_L"));
  ASSERT_TRUE(os_->SendCombo({{}, 0x70}).ok());
  EXPECT_THAT(keys(rec_->take()), ElementsAre("+F1", "-F1"));
}

TEST_F(XKeyboardTest, TypedTextArrivesAsCharactersAndKeys) {
  // Accents, a capital, an emoji, a character from another script, a tab,
  // both kinds of line break.
  const std::string text = "Ça va? é\xF0\x9F\x98\x80 \xD0\x96\tB\r\nz\nq";
  auto st = os_->TypeText(text);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(typedText(rec_->take()), "Ça va? é\xF0\x9F\x98\x80 \xD0\x96<Tab>B<Return>z<Return>q");
  // The borrowed key codes are given back at the latest when the keyboard goes.
  os_.reset();
  EXPECT_FALSE(rec_->mapped(0x0101F600));
  EXPECT_FALSE(rec_->mapped(0x01000416));
}

TEST_F(XKeyboardTest, TypingFollowsTheActiveGroupAndCapsLock) {
  struct Case {
    std::string layouts;
    int group;
    bool caps;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"us,ru", 1, false, "hello, World! Мир ж"},
      {"us", 0, true, "Hello WORLD é É 1!"},
      {"us,ru", 1, true, "Hello Мир жЖ"},
      {"us,ru", 0, true, "Hi Мир"},
  };
  for (const auto& c : cases) {
    setKeyboard(c.layouts, c.group, c.caps);
    rec_->take();
    auto st = os_->TypeText(c.text);
    ASSERT_TRUE(st.ok()) << st.error().message();
    EXPECT_EQ(typedText(rec_->take()), c.text)
        << c.layouts << " group " << c.group << (c.caps ? " with Caps Lock" : "");
  }
}

TEST_F(XKeyboardTest, BusyProgramStillReadsBorrowedKeys) {
  // A program looks a key code up when it gets to the event, which may be
  // long after it was sent; the borrowed key codes must still mean the same.
  rec_->stall(std::chrono::milliseconds(1000));
  ASSERT_TRUE(os_->TypeText("é\xF0\x9F\xA6\x8A\xD0\x96 \xE2\x80\x94").ok());
  EXPECT_EQ(typedText(rec_->take()), "é\xF0\x9F\xA6\x8A\xD0\x96 \xE2\x80\x94");
  // Once typing rests they are given back.
  bool mapped = true;
  for (int i = 0; i < 200 && mapped; ++i) {
    mapped = rec_->mapped(0x0101F98A);
    if (mapped) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(mapped);
}

TEST_F(XKeyboardTest, LongTextKeepsEveryCharacterInOrder) {
  std::string text;
  for (int i = 0; i < 5; ++i) text += "The quick brown fox — jumps over ünïcödé 🦊! ";
  ASSERT_TRUE(os_->TypeText(text).ok());
  std::string want = text;
  EXPECT_EQ(typedText(rec_->take()), want);
}

TEST_F(XKeyboardTest, TapCountsAreExact) {
  struct Case {
    std::uint16_t vk;
    int count;
    std::string key;
  };
  const std::vector<Case> cases = {
      {0xAF, 3, "XF86AudioRaiseVolume"},
      {0xB3, 1, "XF86AudioPlay"},
      {0x41, 1, "a"},
      {0xAE, 0, ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(os_->TapKey(c.vk, c.count).ok()) << c.vk;
    std::vector<std::string> want;
    for (int i = 0; i < c.count; ++i) {
      want.push_back("+" + c.key);
      want.push_back("-" + c.key);
    }
    EXPECT_EQ(keys(rec_->take()), want) << c.vk;
  }
}

TEST_F(XKeyboardTest, UnknownVirtualKeyIsAnError) {
  auto st = os_->TapKey(0xFF, 1);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "key code 255 has no X11 equivalent");
  EXPECT_TRUE(rec_->take().empty());
}

TEST_F(XKeyboardTest, LostServerGivesAnErrorNotAnExit) {
  // A server of its own, so the others keep theirs.
  xServer own;
  ASSERT_TRUE(own.start());
  Options o;
  o.Display = own.name();
  OS os(o);
  ASSERT_TRUE(os.TapKey(0x41, 1).ok());
  own.stop();
  auto st = os.TapKey(0x41, 1);
  ASSERT_FALSE(st.ok());
  st = os.TapKey(0x41, 1);
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), ::testing::HasSubstr("cannot open the X11 display"));
}

}  // namespace
}  // namespace veltrano::platform
