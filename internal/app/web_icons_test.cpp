// The web app's icons as the build drew them (icongen web): PNGs of the
// sizes the pages and the manifest name, small enough to send, with the
// drawing's colours where they belong and, in the maskable icon, the whole
// square filled and the tiles inside the safe circle.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "web/webfiles.h"

namespace veltrano::app {
namespace {

struct Image {
  int size = 0;
  std::vector<uint8_t> rgba;

  // The pixel under a point in unit coordinates (0..1, y down).
  const uint8_t* At(double x, double y) const {
    int px = static_cast<int>(x * size), py = static_cast<int>(y * size);
    return &rgba[(static_cast<size_t>(py) * size + px) * 4];
  }
};

// Decodes a square PNG with libpng; fails the test on anything else.
Image Decode(std::string_view png) {
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  Image out;
  if (!png_image_begin_read_from_memory(&im, png.data(), png.size())) {
    ADD_FAILURE() << "not a PNG: " << im.message;
    return out;
  }
  EXPECT_EQ(im.width, im.height);
  im.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(im));
  if (!png_image_finish_read(&im, nullptr, px.data(), 0, nullptr)) {
    ADD_FAILURE() << "broken PNG: " << im.message;
    png_image_free(&im);
    return out;
  }
  out.size = static_cast<int>(im.width);
  out.rgba = std::move(px);
  return out;
}

bool Near(const uint8_t* p, uint32_t rgb) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(p[i] - static_cast<int>((rgb >> (16 - 8 * i)) & 0xff)) > 40) return false;
  return p[3] == 255;
}

TEST(WebIcons, DrawnAtTheirSizes) {
  constexpr uint32_t kViolet = 0x7c5cff, kTeal = 0x22d3c5, kWhite = 0xffffff;
  struct Case {
    std::string name;
    int size;
    bool maskable;
  };
  const Case cases[] = {
      {"icons/favicon.png", 64, false},      {"icons/apple-touch-icon.png", 180, false},
      {"icons/icon-192.png", 192, false},    {"icons/icon-512.png", 512, false},
      {"icons/maskable-512.png", 512, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const webfiles::File* f = nullptr;
    for (const auto& w : webfiles::All())
      if (w.name == c.name) f = &w;
    ASSERT_NE(f, nullptr);
    EXPECT_LE(f->data.size(), 10u * 1024);
    EXPECT_TRUE(f->gzip.empty());
    Image im = Decode(f->data);
    ASSERT_EQ(im.size, c.size);

    // The maskable icon draws the grid smaller about the centre.
    const double s = c.maskable ? 0.82 : 1;
    auto at = [&](double x, double y) { return im.At(0.5 + (x - 0.5) * s, 0.5 + (y - 0.5) * s); };
    EXPECT_EQ(im.At(0, 0)[3], c.maskable ? 255 : 0);  // the rounded corner
    EXPECT_TRUE(Near(im.At(0.12, 0.12), kViolet));    // the gradient's ends
    EXPECT_TRUE(Near(im.At(0.88, 0.88), kTeal));
    EXPECT_TRUE(Near(at(0.31, 0.31), kViolet));  // play triangle
    EXPECT_TRUE(Near(at(0.67, 0.31), kWhite));   // empty tiles
    EXPECT_TRUE(Near(at(0.31, 0.69), kWhite));
    EXPECT_TRUE(Near(at(0.69, 0.6525), kTeal));  // microphone
    if (c.maskable) {
      // Every white pixel lies inside the central circle of 80% of the width.
      for (int y = 0; y < im.size; ++y) {
        for (int x = 0; x < im.size; ++x) {
          const uint8_t* p = &im.rgba[(static_cast<size_t>(y) * im.size + x) * 4];
          if (p[0] <= 240 || p[1] <= 240 || p[2] <= 240) continue;
          ASSERT_LE(std::hypot(x + 0.5 - im.size / 2.0, y + 0.5 - im.size / 2.0), 0.4 * im.size)
              << x << "," << y;
        }
      }
    }
  }
}

}  // namespace
}  // namespace veltrano::app
