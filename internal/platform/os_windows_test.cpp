// The Windows backend against the real system calls (run under wine on the
// build machine).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/base/context.h"
#include "internal/platform/os.h"
#include "internal/proc/env.h"
#include "internal/proc/wincmd.h"

namespace veltrano::platform {
namespace {

namespace fs = std::filesystem;

class OSWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock reading in the name gives each test a folder of its own.
    dir_ = fs::temp_directory_path() /
           ("vt-platform-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code form does not throw, so a file still held by a child cannot fail the test
    // here.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The child writes the file on its own time; read it once its line is whole.
  static std::string waitForFile(const fs::path& p) {
    // 1000 tries of 10 ms make about ten seconds; after that the empty result fails the caller's
    // comparison.
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(p);
      std::stringstream ss;
      if (in) ss << in.rdbuf();
      if (ss.str().ends_with('\n')) return ss.str();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
  }
  fs::path dir_;
};

TEST_F(OSWindowsTest, RunCommandThroughCmdInTheGivenFolder) {
  std::vector<std::string> log;
  Options o;
  o.Logf = [&](std::string line) { log.push_back(std::move(line)); };
  OS os(o);
  // "Bash" with a capital is not taken for the Mac shell and runs in cmd.exe, while "bash" below
  // is refused.
  ASSERT_TRUE(os.RunCommand("Bash", "echo ran> out.txt", dir_.string(), true).ok());
  EXPECT_EQ(waitForFile(dir_ / "out.txt"), "ran\n");  // read in text mode
  // The line is logged before RunCommand returns, so it can be checked without waiting.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], ::testing::StartsWith("started Bash command pid="));

  auto st = os.RunCommand("bash", "echo x> never.txt", dir_.string(), true);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "bash commands only run on a Mac");
}

TEST_F(OSWindowsTest, MultiLineCmdScriptRunsEveryLineAndLeavesNoBatchFile) {
  // Counts instead of looking for one name, because the name is random and other such files may
  // already be there.
  auto batchFiles = [] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
      n += e.path().filename().string().starts_with("veltrano-") && e.path().extension() == ".cmd";
    return n;
  };
  const int before = batchFiles();
  OS os;
  // The script mixes both kinds of line end. In a batch file %%OS%% prints as %OS%, which shows
  // that the script ran from one. Writing to o.tmp and moving it last keeps waitForFile from
  // returning after the first line.
  ASSERT_TRUE(os.RunCommand("cmd",
                            "echo one> o.tmp\necho %%OS%%>> o.tmp\r\n"
                            "echo two>> o.tmp\nmove o.tmp out.txt >nul\n",
                            dir_.string(), true)
                  .ok());
  EXPECT_EQ(waitForFile(dir_ / "out.txt"), "one\n%OS%\ntwo\n");
  // The file is deleted by RunCommand's background thread, shortly after out.txt appears, so this
  // polls for up to about five seconds.
  for (int i = 0; i < 500 && batchFiles() > before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(batchFiles(), before) << "the batch file is deleted after the run";
}

TEST_F(OSWindowsTest, RunWaitReportsTheExitCode) {
  OS os;
  const std::string cmd =
      proc::LookupEnv("SystemRoot").value_or("C:\\windows") + "\\system32\\cmd.exe";
  auto r = os.RunWait(cmd, {"/c", "exit 3"}, std::chrono::seconds(20));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, 3);
  auto missing = os.RunWait((dir_ / "missing.exe").string(), {}, std::chrono::seconds(5));
  ASSERT_FALSE(missing.ok());
}

TEST_F(OSWindowsTest, RunWaitEndsAProgramAtItsTimeLimit) {
  OS os;
  const std::string cmd =
      proc::LookupEnv("SystemRoot").value_or("C:\\windows") + "\\system32\\cmd.exe";
  // A loop that never ends on its own.
  auto r = os.RunWait(cmd, {"/c", "for /l %i in (0,0,1) do @rem"}, std::chrono::milliseconds(1500));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(Context::DeadlineExceeded()));
  EXPECT_EQ(r.error().message(), "cmd.exe did not finish within 1500ms: context deadline exceeded");
}

TEST_F(OSWindowsTest, ProcessRunningSeesThisProgramWithoutCase) {
  OS os;
  // One match in the list is enough. The next check shows that the name must be complete, with its
  // extension.
  EXPECT_TRUE(os.ProcessRunning({"nothing.exe", "PLATFORM_TEST.EXE"}));
  EXPECT_FALSE(os.ProcessRunning({"platform_test"}));
}

TEST_F(OSWindowsTest, SystemRejectsUnknownNames) {
  std::vector<std::string> log;
  Options o;
  o.Logf = [&](std::string line) { log.push_back(std::move(line)); };
  OS os(o);
  // The capital letter makes the name unknown, so the test does not lock the session.
  auto st = os.System("Lock");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "unknown system action \"Lock\"");
  EXPECT_THAT(log, ::testing::ElementsAre("system Lock"));
}

TEST_F(OSWindowsTest, EnvironmentNamesIgnoreCase) {
  EXPECT_TRUE(proc::LookupEnv("systemroot").has_value());
  EXPECT_FALSE(proc::LookupEnv("VT_NO_SUCH_VARIABLE_HERE").has_value());
  EXPECT_EQ(proc::ExpandPercent("%NO_SUCH_VT%\\x.exe"), "%NO_SUCH_VT%\\x.exe");
}

}  // namespace
}  // namespace veltrano::platform
