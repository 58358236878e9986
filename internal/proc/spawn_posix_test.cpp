#include "internal/proc/spawn_posix.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "internal/testkit/files.h"

namespace veltrano::proc {
namespace {

// What a short program printed, on either stream, comes back with its exit
// status; blank lines before the first words do not count as its first line.
TEST(RunBrief, KeepsTheExitAndWhatWasPrinted) {
  auto run = RunBrief({"sh", "-c", "printf '\\n  \\n first  \\nsecond\\n' >&2; echo out; exit 3"},
                      std::chrono::seconds(10), true);
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_TRUE(run->exit.finished);
  EXPECT_TRUE(run->exit.exited);
  EXPECT_EQ(run->exit.code, 3);
  EXPECT_EQ(run->firstLine, " first");
  EXPECT_NE(run->output.find("second\n"), std::string::npos);
  EXPECT_NE(run->output.find("out\n"), std::string::npos);
}

// At the limit the whole process group goes: nothing it started is left.
TEST(RunBrief, KillsEverythingAtTheLimit) {
  auto run = RunBrief({"sh", "-c", "sleep 60 & echo $!; wait"}, std::chrono::milliseconds(300),
                      true);
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_FALSE(run->exit.finished);
  const pid_t grandchild = static_cast<pid_t>(std::atoi(run->firstLine.c_str()));
  ASSERT_GT(grandchild, 0) << run->output;
  // Killed with its group: gone, or a zombie where nothing reaps orphans.
  auto dead = [grandchild] {
    if (kill(grandchild, 0) != 0 && errno == ESRCH) return true;
    const std::string stat =
        testkit::ReadFile("/proc/" + std::to_string(grandchild) + "/stat");
    const auto paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
  };
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = dead();
    if (!gone) usleep(20000);
  }
  EXPECT_TRUE(gone);
}

TEST(RunBrief, FailsOnlyWhenItCannotStart) {
  for (const char* program : {"/nonexistent/vt-prog", "vt-no-such-program-anywhere", ""}) {
    auto run = RunBrief({program}, std::chrono::seconds(1), true);
    EXPECT_FALSE(run.ok()) << program;
  }
}

// PATH lookup: executable regular files only, empty entries (the current
// folder) never searched, a name with a slash checked as it is.
TEST(FindProgram, SearchesThePathForExecutableFiles) {
  testkit::TempDir dir;
  testkit::WriteFile(dir / "vt-probe", "#!/bin/sh\n");
  testkit::WriteFile(dir / "vt-plain", "text\n");
  ASSERT_EQ(chmod(dir.Path("vt-probe").c_str(), 0755), 0);
  std::filesystem::create_directories(dir / "sub" / "vt-folder");
  const char* old = std::getenv("PATH");
  const std::string saved = old != nullptr ? old : "";
  ASSERT_EQ(setenv("PATH", (":" + dir.Path() + ":" + dir.Path("sub")).c_str(), 1), 0);

  EXPECT_EQ(FindProgram("vt-probe"), dir.Path("vt-probe"));
  EXPECT_EQ(FindProgram("vt-plain"), "");
  EXPECT_EQ(FindProgram("vt-folder"), "");
  EXPECT_EQ(FindProgram(""), "");
  EXPECT_EQ(FindProgram(dir.Path("vt-probe")), dir.Path("vt-probe"));
  EXPECT_EQ(FindProgram(dir.Path("vt-plain")), "");

  setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace veltrano::proc
