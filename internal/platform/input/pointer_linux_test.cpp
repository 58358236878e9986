/*
 * Tests the notch counter alone and then both Linux pointers. XPointer runs against a private
 * Xvfb, where a second client records the events that arrive. UinputPointer is tested first with a
 * Sink that collects its events in place of a device, then with a real device whose node is read
 * back through libevdev. The tests that need Xvfb or /dev/uinput are skipped where those cannot be
 * used.
 */
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <linux/input-event-codes.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/platform/input/pointer.h"
#include "internal/platform/input/testing_xrecorder.h"
#include "internal/platform/input/testing_xserver.h"
#include "internal/platform/input/uinput_pointer_linux.h"
#include "internal/platform/input/xpointer_linux.h"

namespace veltrano::platform {
namespace {

using namespace std::chrono_literals;

TEST(NotchCounter, KeepsTheRemainderAndDropsItOnATurn) {
  struct Case {
    std::vector<int> units;
    std::vector<int> notches;
  };
  // In the fourth-step case, -30 reaches -120 on the fourth call and gives -1 with nothing left,
  // so -240 then gives exactly -2. In the last case 250 gives 2 and leaves 10, which 110 fills up
  // to one more notch.
  const Case cases[] = {
      {{120}, {1}},
      {{60, 60, 60, 60}, {0, 1, 0, 1}},
      {{-30, -30, -30, -30, -240}, {0, 0, 0, -1, -2}},
      {{100, -30, 50}, {0, 0, 0}},  // turning back drops what was left over
      {{250, 110}, {2, 1}},
  };
  for (const auto& c : cases) {
    // A new counter for each case, so that no remainder carries over.
    notchCounter n;
    std::vector<int> got;
    for (int u : c.units) got.push_back(n.Take(u));
    EXPECT_EQ(got, c.notches) << ::testing::PrintToString(c.units);
  }
}

TEST(XPointer, MovesClicksAndScrollsInNotchesOnARealXServer) {
  xServer x;
  if (!x.start()) GTEST_SKIP() << "Xvfb is not installed";
  // Declared after the server, as the pointer is, so both are destroyed before it: the clients
  // disconnect while the server still runs.
  xRecorder rec;
  ASSERT_TRUE(rec.start(x.name()));
  XPointer p(x.name());
  ASSERT_TRUE(p.Move(7, -4).ok());
  // The recorder starts with the pointer at (100, 100), so a move by (7, -4) ends at (107, 96).
  EXPECT_EQ(rec.drain(100ms), (std::vector<std::string>{"motion 107 96"}));
  ASSERT_TRUE(p.Button(MouseButton::left, true).ok());
  ASSERT_TRUE(p.Button(MouseButton::left, false).ok());
  ASSERT_TRUE(p.Button(MouseButton::right, true).ok());
  ASSERT_TRUE(p.Button(MouseButton::right, false).ok());
  ASSERT_TRUE(p.Button(MouseButton::middle, true).ok());
  ASSERT_TRUE(p.Button(MouseButton::middle, false).ok());
  // X numbers the middle button 2 and the right one 3, unlike MouseButton's values, so left,
  // right, middle arrive as 1, 3, 2.
  EXPECT_EQ(rec.drain(100ms), (std::vector<std::string>{"press 1", "release 1", "press 3",
                                                        "release 3", "press 2", "release 2"}));
  // Half a notch does nothing yet; the second half completes one.
  ASSERT_TRUE(p.Scroll(0, 60).ok());
  EXPECT_TRUE(rec.drain(50ms).empty());
  ASSERT_TRUE(p.Scroll(0, 60).ok());
  ASSERT_TRUE(p.Scroll(0, -240).ok());
  ASSERT_TRUE(p.Scroll(130, 0).ok());
  ASSERT_TRUE(p.Scroll(-120, 0).ok());
  // The second 60 completes a notch up, button 4, and -240 makes two down, button 5. 130 gives one
  // notch right, button 7, and leaves 10; the turn to -120 must drop that 10, or the sum would be
  // -110 and button 6 would not be pressed.
  EXPECT_EQ(rec.drain(100ms),
            (std::vector<std::string>{"press 4", "release 4", "press 5", "release 5", "press 5",
                                      "release 5", "press 7", "release 7", "press 6",
                                      "release 6"}));
}

TEST(UinputPointer, SendsHighResolutionScrollBesideWholeNotches) {
  std::vector<std::string> got;
  UinputPointer p(UinputPointer::Options{
      .Sink = [&](int type, int code, int value) {
        got.push_back(std::string(libevdev_event_code_get_name(static_cast<unsigned>(type),
                                                               static_cast<unsigned>(code))) +
                      " " + std::to_string(value));
      }});
  ASSERT_TRUE(p.Move(3, -2).ok());
  ASSERT_TRUE(p.Button(MouseButton::right, true).ok());
  ASSERT_TRUE(p.Scroll(0, 60).ok());
  ASSERT_TRUE(p.Scroll(-30, 60).ok());
  // The first 60 sends only the high-resolution event; the second completes 120 and adds REL_WHEEL
  // 1. The -30 sideways is less than a notch, so no REL_HWHEEL follows, and both axes share one
  // SYN_REPORT.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "REL_X 3", "REL_Y -2", "SYN_REPORT 0", "BTN_RIGHT 1", "SYN_REPORT 0",
                     "REL_WHEEL_HI_RES 60", "SYN_REPORT 0", "REL_WHEEL_HI_RES 60", "REL_WHEEL 1",
                     "REL_HWHEEL_HI_RES -30", "SYN_REPORT 0"}));
}

TEST(UinputPointer, AVirtualPointerReportsWhatItIsSent) {
  if (access("/dev/uinput", W_OK) != 0)
    GTEST_SKIP() << "no writable /dev/uinput here (" << std::strerror(errno)
                 << "): the kernel's uinput module is not loaded or not ours to use";
  UinputPointer p(UinputPointer::Options{.Settle = 50ms});
  // The node must exist and be open before the events under test are sent, since an event device
  // queues events only for clients that already have it open.
  ASSERT_TRUE(p.Move(0, 0).ok());  // makes the device
  const std::string node = p.DevNode();
  ASSERT_FALSE(node.empty());
  // Without O_NONBLOCK the read loop below would hang when an event is missing, instead of getting
  // -EAGAIN.
  const int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "cannot read " << node << ": " << std::strerror(errno);
  libevdev* dev = nullptr;
  ASSERT_EQ(libevdev_new_from_fd(fd, &dev), 0);
  EXPECT_TRUE(libevdev_has_event_code(dev, EV_REL, REL_WHEEL_HI_RES));
  EXPECT_TRUE(libevdev_has_event_code(dev, EV_KEY, BTN_MIDDLE));
  ASSERT_TRUE(p.Move(5, 6).ok());
  ASSERT_TRUE(p.Button(MouseButton::left, true).ok());
  ASSERT_TRUE(p.Scroll(0, 120).ok());
  std::vector<std::string> got;
  // Stops at the five events expected or after 100 rounds, which is about a second of waiting if
  // nothing comes.
  for (int i = 0; i < 100 && got.size() < 5; ++i) {
    input_event ev;
    const int rc = libevdev_next_event(dev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
    if (rc == -EAGAIN) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    if (rc != 0 || ev.type == EV_SYN) continue;
    got.push_back(std::string(libevdev_event_code_get_name(ev.type, ev.code)) + " " +
                  std::to_string(ev.value));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"REL_X 5", "REL_Y 6", "BTN_LEFT 1",
                                           "REL_WHEEL_HI_RES 120", "REL_WHEEL 1"}));
  // libevdev_free does not close the descriptor, so that is done separately.
  libevdev_free(dev);
  close(fd);
}

}  // namespace
}  // namespace veltrano::platform
