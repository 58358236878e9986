#include "internal/platform/icons/iconchild.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "internal/platform/icons/icon.h"

namespace veltrano::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 1 KB SVG of blurred shapes used nine levels deep: minutes of CPU time in
// librsvg for a 96-pixel icon.
const std::string kSlow = VELTRANO_TESTDATA "/slow_blur.svg";

TEST(DrawIconInChild, DrawsAsInProcessAndStopsHostilePicturesAtTheirLimits) {
  const fs::path dir = fs::temp_directory_path() / ("iconchild_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string plain = (dir / "plain.svg").string();
  std::ofstream(plain) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48">)"
                       << R"(<rect width="48" height="24" fill="#08f"/></svg>)";
  auto inProcess = ExtractIconPNG(plain, 96);
  ASSERT_TRUE(inProcess.ok()) << inProcess.error().message();

  struct Case {
    std::string name;
    std::string path;
    iconLimits limits;
    std::string error;  // empty: the in-process picture
  };
  const Case cases[] = {
      {"plain picture", plain, {}, ""},
      {"CPU limit", kSlow, {.wall = 120s, .cpuSeconds = 1}, std::string(kIconTooSlow)},
      {"wall-clock limit", kSlow, {.wall = 500ms, .cpuSeconds = 120}, std::string(kIconTooSlow)},
      {"missing file", (dir / "none.svg").string(), {}, "cannot read"},
  };
  for (const auto& c : cases) {
    auto got = DrawIconInChild(VELTRANO_BIN, c.path, 96, c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, *inProcess) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_TRUE(got.error().message().starts_with(c.error))
          << c.name << ": " << got.error().message();
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veltrano::platform
