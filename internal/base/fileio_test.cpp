/*
 * Runs the file functions against the real file system, each test in its own fresh folder below
 * the system's temporary one, which is deleted afterwards. The success tests write and read back
 * through the functions under test; the failure tests plant and check the old file with the
 * testkit helpers, so their verdict on it doesn't rest on the code being tried. Permission bits
 * and dangling links are checked only outside Windows, and /proc only on Linux.
 */
#include "internal/base/fileio.h"
#include "internal/testkit/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace veltrano::fileio {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class FileIOTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // Two random numbers keep test processes that run at the same time apart; create_directories
    // would accept a folder that already exists without complaint.
    dir_ = fs::temp_directory_path() /
           ("vt-fileio-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
#ifndef _WIN32
  static unsigned Mode(const fs::path& p) {
    return static_cast<unsigned>(fs::status(p).permissions() & fs::perms::all);
  }
#endif

  fs::path dir_;
};

TEST_F(FileIOTest, AtomicWriteCreatesFoldersAndReplacesInFull) {
  struct Case {
    int mode;
    const char* text;
  };
  const fs::path file = dir_ / "a" / "b" / "data.json";
  // One path serves all three rounds: the first creates both folders, the second replaces the text
  // under a wider mode, the third narrows the mode again and writes nothing, which must read back
  // as an empty string.
  for (const Case& c : {Case{0600, "first"}, Case{0644, "second, longer"}, Case{0600, ""}}) {
    ASSERT_TRUE(WriteFileAtomic(file, c.text, c.mode).ok()) << c.text;
    auto got = ReadFile(file);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.text);
    EXPECT_FALSE(fs::exists(dir_ / "a" / "b" / "data.json.tmp"));
#ifndef _WIN32
    // The mode is set even when an earlier file (or .tmp) had another one.
    EXPECT_EQ(Mode(file), static_cast<unsigned>(c.mode)) << c.text;
    EXPECT_EQ(Mode(dir_ / "a"), 0700u);
    EXPECT_EQ(Mode(dir_ / "a" / "b"), 0700u);
#endif
  }
}

// Reads go by the file's size: around the sizes where a read fills its
// buffer exactly, and a file whose size says nothing (Linux's /proc), each
// read whole.
TEST_F(FileIOTest, ReadsWholeFilesOfAnySize) {
  const fs::path file = dir_ / "sizes.bin";
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                        std::size_t{65537}, std::size_t{300001}}) {
    std::string text(n, 'x');
    // The letters repeat every 26 bytes and 65536 leaves 16 over, so a 64 KiB block lost or read
    // twice shifts the text and shows.
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(WriteFileAtomic(file, text).ok());
    auto got = ReadFile(file);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->size(), n);
    EXPECT_TRUE(*got == text) << n;
  }
#ifdef __linux__
  auto status = ReadFile("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error().message();
  EXPECT_NE(status->find("VmRSS"), std::string::npos);
#endif
}

TEST_F(FileIOTest, MissingFilesAreRecognisable) {
  const fs::path missing = dir_ / "nothing-here";
  auto read = ReadFile(missing);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().Is(NotExist()));
  EXPECT_THAT(read.error().message(), HasSubstr("nothing-here"));

  const Status moved = Rename(missing, dir_ / "elsewhere");
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(moved.error().Is(NotExist()));

  RemoveQuietly(missing);  // no error to see, and no crash
  EXPECT_FALSE(Exists(missing));
}

TEST_F(FileIOTest, FailuresNameThePathAndKeepTheOldFile) {
  // A file where the folder should be.
  testkit::WriteFile(dir_ / "plain", "x");
  const Status noDir = WriteFileAtomic(dir_ / "plain" / "data.json", "new");
  ASSERT_FALSE(noDir.ok());
  EXPECT_THAT(noDir.error().message(), HasSubstr("plain"));
  // Something does exist under that name, so the error must not pass for a missing file.
  EXPECT_FALSE(noDir.error().Is(NotExist()));

  // The temporary name is taken by a folder: the old file stays as it was.
  const fs::path file = dir_ / "data.json";
  testkit::WriteFile(file, "old");
  // This folder has to outlast the failed write, whose clean-up tries to remove the temporary
  // name, because the last check reads it.
  fs::create_directories(dir_ / "data.json.tmp" / "occupied");
  const Status blocked = WriteFileAtomic(file, "new");
  ASSERT_FALSE(blocked.ok());
  EXPECT_THAT(blocked.error().message(), HasSubstr("data.json.tmp"));
  EXPECT_EQ(testkit::ReadFile(file), "old");

  // Reading a folder fails instead of returning nothing.
  EXPECT_FALSE(ReadFile(dir_ / "data.json.tmp").ok());
}

TEST_F(FileIOTest, ExistsSeesAnyKindOfEntry) {
  testkit::WriteFile(dir_ / "file", "x");
  fs::create_directories(dir_ / "folder");
  EXPECT_TRUE(Exists(dir_ / "file"));
  EXPECT_TRUE(Exists(dir_ / "folder"));
  EXPECT_FALSE(Exists(dir_ / "missing"));
#ifndef _WIN32
  // The link's target is missing, so a check that followed links would answer false.
  fs::create_symlink(dir_ / "missing", dir_ / "dangling");
  EXPECT_TRUE(Exists(dir_ / "dangling"));
#endif
}

TEST_F(FileIOTest, Utf8NamesRoundTrip) {
  const std::string name = "caf\xC3\xA9-\xE6\x97\xA5.txt";
  const fs::path file = dir_ / PathFromUTF8(name);
  ASSERT_TRUE(WriteFileSynced(file, "bytes").ok());
  ASSERT_TRUE(SyncDir(dir_).ok());
  auto got = ReadFile(file);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "bytes");
  // Comparing the UTF-8 form avoids path::string(), which on Windows goes through the code page.
  const auto u8 = file.filename().u8string();
  EXPECT_EQ(std::string(u8.begin(), u8.end()), name);
}

}  // namespace
}  // namespace veltrano::fileio
