/*
 * Tests the virtual keyboard in layers, from key lookup up to a real device. The first tests ask a
 * keymap which key code and modifiers type a character; the next gives the keyboard a sink that
 * records its key events, so their order is checked without a device. Another reads layout and
 * Caps Lock from an X server it starts, and one makes device creation fail and looks for the
 * advice in the message. The last types through a real uinput device and reads the keys back from
 * its event node.
 */
#include "internal/platform/input/uinput_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "internal/platform/input/keysyms_linux.h"
#include "internal/platform/input/testing_xserver.h"

// After our own headers: Xlib defines Status and Bool as macros.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#undef Status
#undef Bool

namespace veltrano::platform {
namespace {

using ev = std::pair<int, bool>;

// Gives null after recording a failure, so a test must check the result before using it: EXPECT
// does not end the test, and ASSERT cannot stand in a function that returns a value.
std::unique_ptr<evKeymap> layout(const std::string& name, const std::string& variant = "",
                                 bool caps = false) {
  auto m = evKeymap::FromNames(name, variant, "", caps);
  EXPECT_TRUE(m.ok()) << name << ": " << (m.ok() ? "" : m.error().message());
  return m.ok() ? std::move(*m) : nullptr;
}

// What the keyboard sends, recorded instead of going to a device.
struct recorded {
  // Must stay above the keyboard: the sink appends here through `this`, and members are destroyed
  // in reverse order, so the list outlives the keyboard that writes to it.
  std::vector<ev> events;
  UinputKeyboard kb;
  explicit recorded(const std::string& name)
      : kb(UinputKeyboard::Options{
            .Keymap = [name]() { return evKeymap::FromNames(name); },
            .Sink = [this](int code, bool down) { events.emplace_back(code, down); }}) {}
};

TEST(UinputKeymap, TypesEveryCharacterWithTheKeysOfTheLayout) {
  struct Case {
    std::string layout;
    bool caps;
    char32_t ch;
    evPress want;
  };
  const std::vector<Case> cases = {
      {"us", false, U'a', {KEY_A, {}}},
      {"us", false, U'A', {KEY_A, {KEY_LEFTSHIFT}}},
      {"us", false, U'!', {KEY_1, {KEY_LEFTSHIFT}}},
      {"us", false, U' ', {KEY_SPACE, {}}},
      // Caps Lock on: the shifted level types the small letter.
      {"us", true, U'a', {KEY_A, {KEY_LEFTSHIFT}}},
      {"us", true, U'A', {KEY_A, {}}},
      // German: Y and Z change places; @ and € are on AltGr.
      {"de", false, U'z', {KEY_Y, {}}},
      {"de", false, U'@', {KEY_Q, {KEY_RIGHTALT}}},
      {"de", false, U'€', {KEY_E, {KEY_RIGHTALT}}},
      {"de", false, U'ß', {KEY_MINUS, {}}},
      // French: digits are shifted.
      {"fr", false, U'a', {KEY_Q, {}}},
      {"fr", false, U'1', {KEY_1, {KEY_LEFTSHIFT}}},
      {"ru", false, U'ж', {KEY_SEMICOLON, {}}},
      {"ru", false, U'Ж', {KEY_SEMICOLON, {KEY_LEFTSHIFT}}},
  };
  for (const auto& c : cases) {
    auto map = layout(c.layout, "", c.caps);
    ASSERT_TRUE(map);
    auto p = map->Typing(keysymForChar(c.ch));
    ASSERT_TRUE(p.ok()) << c.layout << " U+" << std::hex << static_cast<int>(c.ch) << ": "
                        << p.error().message();
    EXPECT_EQ(p->code, c.want.code) << c.layout << " U+" << std::hex << static_cast<int>(c.ch);
    EXPECT_EQ(p->mods, c.want.mods) << c.layout << " U+" << std::hex << static_cast<int>(c.ch);
  }
}

TEST(UinputKeymap, ACharacterNoKeyTypesIsAnErrorNamingTheLayoutAndTheFix) {
  auto us = layout("us");
  ASSERT_TRUE(us);
  for (char32_t ch : {U'€', U'ж', U'✓'}) {
    auto p = us->Typing(keysymForChar(ch));
    ASSERT_FALSE(p.ok());
    EXPECT_NE(p.error().message().find("English (US)"), std::string::npos) << p.error().message();
    EXPECT_NE(p.error().message().find("add a layout"), std::string::npos) << p.error().message();
  }
  // An unknown layout name has to fail rather than fall back to some default, which would type
  // wrong characters.
  EXPECT_FALSE(evKeymap::FromNames("no-such-layout").ok());
}

TEST(UinputKeyboard, SendsTheKeysOfTextAndCombosInOrder) {
  recorded us("us");
  // Shift is held for the H alone and is up again before the i; the newline and the tab become
  // presses of Enter and Tab.
  ASSERT_TRUE(us.kb.TypeText("Hi\n\t").ok());
  EXPECT_EQ(us.events, (std::vector<ev>{{KEY_LEFTSHIFT, true},
                                        {KEY_H, true},
                                        {KEY_H, false},
                                        {KEY_LEFTSHIFT, false},
                                        {KEY_I, true},
                                        {KEY_I, false},
                                        {KEY_ENTER, true},
                                        {KEY_ENTER, false},
                                        {KEY_TAB, true},
                                        {KEY_TAB, false}}));

  // A text with one character that cannot be typed sends nothing at all.
  us.events.clear();
  // Only the last character is missing from the us layout. Had keys been sent as they were looked
  // up, the events of `price: 5` would be in the list, so an empty list shows that the lookup of
  // the whole text comes first.
  auto s = us.kb.TypeText("price: 5€");
  EXPECT_FALSE(s.ok());
  EXPECT_TRUE(us.events.empty());

  // Ctrl+Shift+Z on a German keyboard is the key printed Z; media keys are
  // keys of their own; under a Cyrillic layout Ctrl+C is the key printed C.
  recorded de("de");
  // 0x11 and 0x10 are the virtual-key codes of Ctrl and Shift, 0x5A that of Z. KEY_Y is named for
  // its us position, which types z under the German layout.
  ASSERT_TRUE(de.kb.SendCombo({{0x11, 0x10}, 0x5A}).ok());
  EXPECT_EQ(de.events, (std::vector<ev>{{KEY_LEFTCTRL, true},
                                        {KEY_LEFTSHIFT, true},
                                        {KEY_Y, true},
                                        {KEY_Y, false},
                                        {KEY_LEFTSHIFT, false},
                                        {KEY_LEFTCTRL, false}}));
  de.events.clear();
  ASSERT_TRUE(de.kb.TapKey(0xAF, 2).ok());  // volume up
  EXPECT_EQ(de.events, (std::vector<ev>{
                           {KEY_VOLUMEUP, true}, {KEY_VOLUMEUP, false}, {KEY_VOLUMEUP, true},
                           {KEY_VOLUMEUP, false}}));
  recorded ru("ru");
  // 0x43 is the virtual key C. The ru layout types no Latin letters, so the combo must still find
  // the position KEY_C.
  ASSERT_TRUE(ru.kb.SendCombo({{0x11}, 0x43}).ok());
  EXPECT_EQ(ru.events, (std::vector<ev>{{KEY_LEFTCTRL, true},
                                        {KEY_C, true},
                                        {KEY_C, false},
                                        {KEY_LEFTCTRL, false}}));
  EXPECT_FALSE(ru.kb.TapKey(0x07, 1).ok());  // no such key
}

TEST(UinputKeyboard, ReadsTheKeymapAndLockStateOfTheSessionsXServer) {
  xServer x;
  if (!x.start()) GTEST_SKIP() << "Xvfb is not installed";
  // The session's layout is German, with Caps Lock on.
  ASSERT_EQ(std::system(("setxkbmap -display " + x.name() + " de").c_str()), 0);
  Display* d = XOpenDisplay(x.name().c_str());
  ASSERT_NE(d, nullptr);
  XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask);
  // Xlib buffers requests. The keymap below is read over another connection, so without this round
  // trip it could see the state from before the lock.
  XSync(d, 0);

  auto map = evKeymap::FromX11(x.name());
  ASSERT_TRUE(map.ok()) << map.error().message();
  auto z = (*map)->Typing(keysymForChar(U'z'));
  ASSERT_TRUE(z.ok());
  // Both settings show in one result: KEY_Y comes from the German layout, and Shift is needed
  // because Caps Lock makes the plain key type the capital.
  EXPECT_EQ(*z, (evPress{KEY_Y, {KEY_LEFTSHIFT}}));
  auto Z = (*map)->Typing(keysymForChar(U'Z'));
  ASSERT_TRUE(Z.ok());
  EXPECT_EQ(*Z, (evPress{KEY_Y, {}}));
  EXPECT_EQ((*map)->LayoutName(), "German");

  // The same mask with the value 0 unlocks Caps Lock.
  XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0);
  XCloseDisplay(d);
  EXPECT_FALSE(evKeymap::FromX11(":987654").ok());
}

TEST(UinputKeyboard, ADeviceThatCannotBeMadeIsAnErrorNamingTheFix) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vt-uinput-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string plain = (dir / "plain").string();
  // An ordinary empty file can be opened for writing, so the failure comes in the step after the
  // open, where a device is to be made on it.
  std::ofstream(plain) << "";
  struct Case {
    std::string device, says;
  };
  for (const auto& c : std::vector<Case>{{(dir / "missing").string(), "sudo modprobe uinput"},
                                         {plain, "is not a uinput device"}}) {
    UinputKeyboard kb(UinputKeyboard::Options{
        .Device = c.device, .Keymap = [] { return evKeymap::FromNames("us"); }});
    auto s = kb.TypeText("a");
    ASSERT_FALSE(s.ok()) << c.device;
    EXPECT_NE(s.error().message().find(c.says), std::string::npos) << s.error().message();
    EXPECT_TRUE(kb.DevNode().empty());
    EXPECT_FALSE(kb.Prepare().ok());
  }
  EXPECT_FALSE(UinputKeyboard::Reachable((dir / "missing").string()).ok());
  std::filesystem::remove_all(dir);
}

// The real device, where the machine has one this user may use: the keys are
// read back from its event node, grabbed so that they reach no program.
TEST(UinputKeyboard, KeysComeOutOfARealVirtualKeyboard) {
  if (!UinputKeyboard::Reachable().ok())
    GTEST_SKIP() << "no writable /dev/uinput here: "
                 << UinputKeyboard::Reachable().error().message();
  UinputKeyboard kb(UinputKeyboard::Options{
      .Keymap = [] { return evKeymap::FromNames("us"); },
      .Settle = std::chrono::milliseconds(50)});
  ASSERT_TRUE(kb.Prepare().ok());
  const std::string node = kb.DevNode();
  ASSERT_FALSE(node.empty());
  const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << node;
  libevdev* reader = nullptr;
  ASSERT_EQ(libevdev_new_from_fd(fd, &reader), 0);
  // The grab must come before the typing, or the keys would also reach whatever program has the
  // focus.
  ASSERT_EQ(libevdev_grab(reader, LIBEVDEV_GRAB), 0);
  EXPECT_EQ(std::string(libevdev_get_name(reader)), "Veltrano virtual keyboard");

  ASSERT_TRUE(kb.TypeText("Ab").ok());
  std::vector<ev> got;
  // Six key events are expected: Shift, A and B, each down and up. With nothing to read, a try
  // waits at most 10 ms, so 200 tries give up after about two seconds.
  for (int tries = 0; got.size() < 6 && tries < 200; ++tries) {
    input_event e;
    const int rc = libevdev_next_event(reader, LIBEVDEV_READ_FLAG_NORMAL, &e);
    if (rc == -EAGAIN) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 10);
      continue;
    }
    // Another status, such as LIBEVDEV_READ_STATUS_SYNC, would mean that events were dropped, and
    // the recorded order would prove nothing.
    ASSERT_EQ(rc, LIBEVDEV_READ_STATUS_SUCCESS);
    // The SYN_REPORT events between the keys are skipped. A key event has the value 1 for down and
    // 0 for up.
    if (e.type == EV_KEY) got.emplace_back(e.code, e.value == 1);
  }
  EXPECT_EQ(got, (std::vector<ev>{{KEY_LEFTSHIFT, true},
                                  {KEY_A, true},
                                  {KEY_A, false},
                                  {KEY_LEFTSHIFT, false},
                                  {KEY_B, true},
                                  {KEY_B, false}}));
  libevdev_grab(reader, LIBEVDEV_UNGRAB);
  libevdev_free(reader);
  close(fd);
}

}  // namespace
}  // namespace veltrano::platform
