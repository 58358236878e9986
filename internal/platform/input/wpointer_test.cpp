#include "internal/platform/input/wpointer.h"

#include <gtest/gtest.h>

namespace veltrano::platform {
namespace {

struct flat {
  std::uint32_t flags;
  int dx, dy, data;
  bool operator==(const flat&) const = default;
};

std::vector<flat> Flat(const std::vector<mouseRecord>& rs) {
  std::vector<flat> out;
  for (const auto& r : rs) {
    EXPECT_EQ(r.type, kInputMouse);
    EXPECT_EQ(r.mi.dwExtraInfo, kInputMarker);
    // The cast back to signed undoes the one in record, so a stored 0xFFFFFFE2 compares as -30.
    out.push_back({r.mi.dwFlags, r.mi.dx, r.mi.dy, static_cast<std::int32_t>(r.mi.mouseData)});
  }
  return out;
}

TEST(WinPointer, SendsTheMouseRecordsOfEachOperation) {
  // Holds one inner vector per call, so the comparison also checks batching: the eight operations
  // below make seven calls, as Move(0, 0) makes none.
  std::vector<std::vector<mouseRecord>> sent;
  WinPointer p([&](const std::vector<mouseRecord>& rs) {
    sent.push_back(rs);
    // send returns OK only when this equals the batch size.
    return static_cast<unsigned>(rs.size());
  });
  ASSERT_TRUE(p.Move(12, -7).ok());
  ASSERT_TRUE(p.Move(0, 0).ok());  // nothing to send
  ASSERT_TRUE(p.Button(MouseButton::left, true).ok());
  ASSERT_TRUE(p.Button(MouseButton::left, false).ok());
  ASSERT_TRUE(p.Button(MouseButton::right, true).ok());
  ASSERT_TRUE(p.Button(MouseButton::middle, false).ok());
  ASSERT_TRUE(p.Scroll(0, 45).ok());     // part of a notch goes as it is
  ASSERT_TRUE(p.Scroll(-120, -30).ok());  // vertical first, then sideways
  std::vector<std::vector<flat>> got;
  for (const auto& s : sent) got.push_back(Flat(s));
  EXPECT_EQ(got, (std::vector<std::vector<flat>>{
                     {{kMouseMove, 12, -7, 0}},
                     {{kMouseLeftDown, 0, 0, 0}},
                     {{kMouseLeftUp, 0, 0, 0}},
                     {{kMouseRightDown, 0, 0, 0}},
                     {{kMouseMiddleUp, 0, 0, 0}},
                     {{kMouseWheel, 0, 0, 45}},
                     {{kMouseWheel, 0, 0, -30}, {kMouseHWheel, 0, 0, -120}},
                 }));
}

TEST(WinPointer, ABlockedSendIsAnError) {
  // Move(1, 1) builds one record, so a count of 0 falls short.
  WinPointer p([](const std::vector<mouseRecord>&) { return 0u; });
  auto st = p.Move(1, 1);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("SendInput blocked"), std::string::npos);
}

#ifdef _WIN32
TEST(WinPointer, SendInputTakesTheRecords) {
  // Under wine as on Windows: a move there and back, taken by the system.
  auto send = SystemMouseSend();
  std::vector<mouseRecord> rs = moveInputs(3, 4);
  auto back = moveInputs(-3, -4);
  // Both moves go in one call, hence the expected count of 2.
  rs.insert(rs.end(), back.begin(), back.end());
  EXPECT_EQ(send(rs), 2u);
}
#endif

}  // namespace
}  // namespace veltrano::platform
