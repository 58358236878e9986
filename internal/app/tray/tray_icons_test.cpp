// The tray icons as the build drew them: every size, 32-bit with
// transparency, the paused one without colour.
#include "internal/app/tray/tray_icons.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace veltrano::app {
namespace {

uint32_t Le(std::string_view b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

struct Stats {
  int opaque = 0, transparent = 0, coloured = 0;
};

// Walks the 32-bit images of an .ico file; fails the test on a wrong layout.
Stats Inspect(std::string_view ico) {
  Stats st;
  EXPECT_EQ(Le(ico, 2, 2), 1u);
  const int count = static_cast<int>(Le(ico, 4, 2));
  const int sizes[] = {16, 20, 24, 32, 48, 64};
  EXPECT_EQ(count, 6);
  for (int i = 0; i < count && i < 6; ++i) {
    const size_t e = 6 + 16 * static_cast<size_t>(i);
    EXPECT_EQ(static_cast<uint8_t>(ico[e]), sizes[i]);
    EXPECT_EQ(Le(ico, e + 6, 2), 32u);
    const size_t off = Le(ico, e + 12, 4);
    EXPECT_EQ(Le(ico, off + 4, 4), static_cast<uint32_t>(sizes[i]));
    EXPECT_EQ(Le(ico, off + 14, 2), 32u);
    const size_t px = off + 40;
    for (int p = 0; p < sizes[i] * sizes[i]; ++p) {
      const auto b = static_cast<uint8_t>(ico[px + 4 * p]),
                 g = static_cast<uint8_t>(ico[px + 4 * p + 1]),
                 r = static_cast<uint8_t>(ico[px + 4 * p + 2]),
                 a = static_cast<uint8_t>(ico[px + 4 * p + 3]);
      if (a == 0) ++st.transparent;
      if (a == 255) ++st.opaque;
      if (a > 0 && (r != g || g != b)) ++st.coloured;
    }
  }
  return st;
}

TEST(TrayIcons, EverySizeWithTransparencyAndAGreyPausedIcon) {
  Stats normal = Inspect(TrayIconICO(false));
  Stats paused = Inspect(TrayIconICO(true));
  EXPECT_GT(normal.transparent, 0);  // rounded corners
  EXPECT_GT(normal.opaque, normal.transparent);
  EXPECT_GT(normal.coloured, normal.opaque / 2);
  EXPECT_EQ(paused.coloured, 0);
  EXPECT_EQ(paused.opaque, normal.opaque);

  for (bool p : {false, true}) {
    std::string_view png = TrayIconPNG(p);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(static_cast<uint8_t>(png[19]), 64);  // 64 pixels wide
    EXPECT_EQ(static_cast<uint8_t>(png[25]), 6);   // RGBA
  }
  EXPECT_NE(TrayIconPNG(false), TrayIconPNG(true));
}

}  // namespace
}  // namespace veltrano::app
