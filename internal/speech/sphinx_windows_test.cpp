#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "internal/base/fileio.h"
#include "internal/speech/sphinx_platform.h"
#include "internal/testkit/files.h"

namespace veltrano::speech {
namespace {

// pocketsphinx opens its files with the C library's narrow fopen. A user
// name outside the code page (the install folder is under the user's
// profile) must still reach the same folder.
TEST(EnginePath, FolderNamedOutsideTheCodePageOpensByItsShortName) {
  testkit::TempDir tmp;
  const std::string name = "\xe6\xa8\xa1\xe5\x9e\x8b \xd0\xbc\xd0\xbe\xd0\xb4\xd0\xb5\xd0\xbb\xd1\x8c";
  const std::filesystem::path dir = tmp.path() / fileio::PathFromUTF8(name);
  testkit::WriteFile(dir / "mdef", "model");
  const auto u8 = dir.u8string();
  auto path = EnginePath(std::string(u8.begin(), u8.end()));
  ASSERT_TRUE(path.ok()) << path.error().message();
  std::FILE* f = std::fopen((*path + "\\mdef").c_str(), "rb");
  ASSERT_NE(f, nullptr) << *path;
  char buf[8] = {};
  EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 5u);
  std::fclose(f);
  EXPECT_STREQ(buf, "model");

  auto missing = EnginePath(std::string(u8.begin(), u8.end()) + "\\\xe7\x84\xa1");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("cannot open"), std::string::npos)
      << missing.error().message();
}

}  // namespace
}  // namespace veltrano::speech
