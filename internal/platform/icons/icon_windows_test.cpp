#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/formats/testing_lnk.h"
#include "internal/platform/icons/icon.h"

namespace veltrano::platform {
namespace {

namespace fs = std::filesystem;

// The program's own icon resource, as the Windows build puts it into
// veltrano.exe.
TEST(IconWindows, Extract) {
  const fs::path exe = fs::u8path(VELTRANO_ICON_EXE);
  const std::string exeText = exe.string();
  auto own = ExtractIconPNG(exeText, 96);
  ASSERT_TRUE(own.ok()) << own.error().message();
  auto img = decodePNG(*own);
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img->width, 96);
  EXPECT_EQ(img->height, 96);
  bool opaque = false;
  for (std::size_t i = 3; i < img->pixels.size(); i += 4)
    if (img->pixels[i] == 255) opaque = true;
  EXPECT_TRUE(opaque);

  const fs::path dir = fs::temp_directory_path() / "vt-icon-links";
  fs::create_directories(dir);
  _putenv_s("VT_ICON_DIR", exe.parent_path().string().c_str());
  auto link = [&](const std::string& name, const formats::lnkgen::Recipe& recipe) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << formats::lnkgen::Build(recipe);
    return p.string();
  };
  formats::lnkgen::Recipe byIcon;
  byIcon.relativePath = "C:\\nowhere\\x.exe";
  byIcon.iconLocation = "%VT_ICON_DIR%\\" + exe.filename().string();
  formats::lnkgen::Recipe byTarget;
  byTarget.blocks = {{0xA0000001, "", "%VT_ICON_DIR%\\" + exe.filename().string()}};
  formats::lnkgen::Recipe gone;
  gone.relativePath = "C:\\nowhere\\x.exe";
  gone.iconLocation = "C:\\nowhere\\x.ico";

  // The icon location first, then the target: both give the program's icon.
  for (const auto& p : {link("icon.lnk", byIcon), link("target.lnk", byTarget)}) {
    auto got = ExtractIconPNG(p, 96);
    ASSERT_TRUE(got.ok()) << p << ": " << got.error().message();
    EXPECT_EQ(*got, *own) << p;
  }
  // A broken shortcut gives the shell's icon for the shortcut file, if any.
  for (const auto& p : {link("gone.lnk", gone), link("bare.lnk", formats::lnkgen::Recipe{})}) {
    auto got = ExtractIconPNG(p, 96);
    if (!got.ok()) {
      EXPECT_EQ(got.error().message(), "no icon") << p;
    }
  }
  auto missing = ExtractIconPNG("C:\\nowhere\\nothing.exe", 96);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "no icon");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veltrano::platform
