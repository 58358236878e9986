/*
 * Exercises the Linux desktop backend through its public functions, with real child processes,
 * files and locks instead of mocks. Tests that write do so in a temporary folder, and the backend
 * is steered there through environment variables or an explicit data path. The environment belongs
 * to the whole process, so a ScopedEnv must live exactly as long as the calls that depend on it,
 * and tests that use one cannot share a process in parallel. Most tests walk a table of cases and
 * repeat the same checks for each row.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "internal/platform/desktop/desktop.h"
#include "internal/proc/spawn_posix.h"
#include "internal/testkit/files.h"

namespace veltrano::platform {
namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::TempDir;

// Sets (or, with nullopt, unsets) environment variables for one test and puts
// the old values back afterwards.
class ScopedEnv {
 public:
  // An empty string and nullopt differ here: the first leaves the variable set but empty, the
  // second removes it. Name each variable once per list, since a repeated name would save the
  // value just set as the old one.
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      // Copied into a string before the change below, because setenv and unsetenv may invalidate
      // the pointer that getenv returned.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Every child starts through the one spawner, which leaves it nothing of
// ours but the standard streams: not a listening socket (that would keep a
// port open after we are gone), not a file. Each stand-in writes what its
// own child sees.
TEST(ChildrenTest, InheritOnlyTheStandardStreams) {
  TempDir tmp;
  const fs::path program = tmp / "zenity";
  // "$0" is the script's own path, so the listing lands beside it as zenity.fds. It is written
  // under another name and then moved, so the polling loop below never sees a half-written file.
  std::ofstream(program)
      << "#!/bin/sh\nls -l /proc/self/fd > \"$0.tmp\"; mv \"$0.tmp\" \"$0.fds\"\n";
  fs::permissions(program, fs::perms::owner_all);
  const fs::path seen = tmp / "zenity.fds";

  // Descriptors a careless part of the program might hold without
  // close-on-exec.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays zero, so the kernel picks a free one and the test cannot collide with a running
  // service.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const fs::path marker = tmp / "leak-marker";
  // Opened without O_CLOEXEC on purpose. The file's name would show up as a link target in the
  // child's listing if the descriptor got through.
  const int file = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);

  // path is only a label for failure messages, not a file.
  struct Case {
    const char* path;
    std::function<void()> start;
  };
  const Case cases[] = {
      {"the browser",
       [&] {
         ScopedEnv env({{"VELTRANO_BROWSER", program.string()}});
         ASSERT_TRUE(OpenInBrowser("/tmp/page.html").ok());
       }},
      {"the message box",
       [&] {
         ScopedEnv env({{"DISPLAY", ":vt-test"},
                        {"WAYLAND_DISPLAY", std::nullopt},
                        {"PATH", tmp.Path() + ":/usr/bin:/bin"}});
         ShowMessage("Veltrano", "hello");
       }},
      {"the spawner",
       [&] {
         auto pid = proc::SpawnChild({{program.string()}});
         ASSERT_TRUE(pid.ok());
         proc::WaitChild(*pid, std::chrono::seconds(10), true);
       }},
  };
  for (const auto& c : cases) {
    // Drops the listing of the previous case; otherwise the wait below would end at once on stale
    // output.
    fs::remove(seen);
    // A failed ASSERT inside the lambda leaves only the lambda, so the checks below still run for
    // that case.
    c.start();
    // OpenInBrowser does not wait for its child, so the file is polled for: 500 rounds of 10 ms,
    // about 5 seconds at most.
    for (int i = 0; i < 500 && !fs::exists(seen); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string fds = ReadFile(seen);
    // Proves that a listing was captured, since an empty one would satisfy the two absence checks
    // that follow.
    EXPECT_NE(fds.find(" 0 -> "), std::string::npos) << c.path << ":\n" << fds;
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << c.path << ":\n" << fds;
    EXPECT_EQ(fds.find("leak-marker"), std::string::npos) << c.path << ":\n" << fds;
  }
  ::close(listener);
  ::close(file);
}

TEST(ChildrenTest, NoBrowserWithoutADesktop) {
  struct Case {
    std::optional<std::string> browser, display, wayland;
    bool can;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"", "", "", false},
      {std::nullopt, ":0", std::nullopt, true},
      {std::nullopt, std::nullopt, "wayland-0", true},
      {"/usr/bin/true", std::nullopt, std::nullopt, true},  // a chosen program needs no display
  };
  for (const auto& c : cases) {
    // All three variables are set or removed in every case, so the desktop that runs the test
    // cannot influence the answer.
    ScopedEnv env(
        {{"VELTRANO_BROWSER", c.browser}, {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}});
    EXPECT_EQ(CanOpenBrowser(), c.can) << c.browser.value_or("-") << " " << c.display.value_or("-");
  }
}

TEST(DataDirTest, Rules) {
  struct Case {
    std::optional<std::string> data, xdg, home;
    std::string want;
  };
  // The row with "relative" falls back to HOME because only a value starting with "/" is accepted.
  // DataDir creates nothing, so these paths need not exist.
  const Case cases[] = {
      {"/srv/vt", "/x", "/home/u", "/srv/vt"},
      {"", "/x", "/home/u", "/x/Veltrano"},  // an empty VELTRANO_DATA counts as unset
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/Veltrano"},
      {std::nullopt, "relative", "/home/u", "/home/u/.config/Veltrano"},
      {std::nullopt, std::nullopt, std::nullopt, "Veltrano"},
  };
  for (const auto& c : cases) {
    ScopedEnv env({{"VELTRANO_DATA", c.data}, {"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}});
    EXPECT_EQ(DataDir(), c.want) << c.want;
  }
}

TEST(SingleInstanceTest, SecondCopyIsNotFirstUntilReleased) {
  TempDir tmp;
  const std::string data = (tmp / "data").string();
  InstanceLock a = SingleInstance(data);
  EXPECT_TRUE(a.first);
  EXPECT_TRUE(fs::exists(tmp / "data" / "veltrano.lock"));
  // One process can play both copies because flock ties the lock to each separate open of the
  // file, not to the process.
  InstanceLock b = SingleInstance(data);
  EXPECT_FALSE(b.first);
  b.release();  // not the holder: must not free a's lock
  EXPECT_FALSE(SingleInstance(data).first);
  a.release();
  // The second call finds the stored descriptor already at -1 and returns, so it cannot close a
  // descriptor number reused since.
  a.release();
  InstanceLock c = SingleInstance(data);
  EXPECT_TRUE(c.first);
  c.release();
}

TEST(SingleInstanceTest, TheDataFolderDecidesNotTheSession) {
  TempDir tmp;
  fs::create_directories(tmp / "desktop-run");
  fs::create_directories(tmp / "ssh-run");
  const std::string data = (tmp / "data").string();
  // The lambda limits the changed environment to the taking of the lock; the lock itself outlives
  // it, held by the descriptor inside release.
  InstanceLock desktop = [&] {
    ScopedEnv env({{"XDG_RUNTIME_DIR", (tmp / "desktop-run").string()}});
    return SingleInstance(data);
  }();
  EXPECT_TRUE(desktop.first);
  {
    // A start from ssh or cron: another runtime folder, or none at all.
    ScopedEnv env({{"XDG_RUNTIME_DIR", (tmp / "ssh-run").string()}});
    EXPECT_FALSE(SingleInstance(data).first);
  }
  {
    ScopedEnv env({{"XDG_RUNTIME_DIR", std::nullopt}});
    EXPECT_FALSE(SingleInstance(data).first);
  }
  // Other data is another copy.
  InstanceLock other = SingleInstance((tmp / "other").string());
  EXPECT_TRUE(other.first);
  other.release();
  desktop.release();
}

TEST(SingleInstanceTest, LockThatCannotBeMadeRunsAsFirst) {
  TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  const std::string data = (tmp / "file" / "data").string();  // under a file
  // Creating a folder beneath a regular file fails, so no lock is taken and both calls answer
  // first.
  EXPECT_TRUE(SingleInstance(data).first);
  EXPECT_TRUE(SingleInstance(data).first);
}

TEST(AutoStartTest, EnableDisableCycle) {
  TempDir tmp;
  ScopedEnv env({{"XDG_CONFIG_HOME", tmp.Path()}});
  fs::path dir = tmp / "autostart";
  EXPECT_FALSE(AutoStartEnabled());
  ASSERT_TRUE(SetAutoStart(false, "/usr/bin/veltrano").ok());  // already off

  ASSERT_TRUE(SetAutoStart(true, "/usr/bin/veltrano").ok());
  ASSERT_TRUE(SetAutoStart(true, "/usr/bin/veltrano").ok());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  // Exactly one name also shows that no ".tmp" file was left behind and that enabling twice
  // replaced the entry.
  EXPECT_EQ(names, std::vector<std::string>{"veltrano.desktop"});
  EXPECT_TRUE(AutoStartEnabled());
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(SetAutoStart(false, "/usr/bin/veltrano").ok());
  EXPECT_FALSE(fs::exists(dir / "veltrano.desktop"));
  EXPECT_FALSE(AutoStartEnabled());
  EXPECT_TRUE(SetAutoStart(false, "/usr/bin/veltrano").ok());
}

TEST(AutoStartTest, ExecLineQuotesThePath) {
  TempDir tmp;
  ScopedEnv env({{"XDG_CONFIG_HOME", tmp.Path()}});
  struct Case {
    std::string path, exec, tryExec;
  };
  // In the second row "$" gains two backslashes in Exec, a backslash becomes four and "%" is
  // doubled, while TryExec only doubles the backslash.
  const Case cases[] = {
      {"/opt/My Apps/veltrano", R"(Exec="/opt/My Apps/veltrano" -background)",
       "TryExec=/opt/My Apps/veltrano"},
      {R"(/opt/a$b"c`d\e%f)", R"(Exec="/opt/a\\$b\\"c\\`d\\\\e%%f" -background)",
       R"(TryExec=/opt/a$b"c`d\\e%f)"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetAutoStart(true, c.path).ok()) << c.path;
    std::string text = ReadFile(tmp / "autostart" / "veltrano.desktop");
    // The newlines on both sides make this match a whole line, not a part of one.
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    // Desktops skip the entry once the program is gone.
    EXPECT_NE(text.find("\n" + c.tryExec + "\n"), std::string::npos) << text;
  }
}

TEST(AutoStartTest, Failures) {
  TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  {
    ScopedEnv env({{"XDG_CONFIG_HOME", tmp.Path()}});
    auto st = SetAutoStart(true, "/opt/vel\ntrano");
    ASSERT_FALSE(st.ok());
    // The path is rejected before any folder or file is made.
    EXPECT_FALSE(fs::exists(tmp / "autostart" / "veltrano.desktop"));
  }
  {
    ScopedEnv env({{"XDG_CONFIG_HOME", (tmp / "file").string()}});
    auto st = SetAutoStart(true, "/usr/bin/veltrano");
    ASSERT_FALSE(st.ok());
    // mkdir accepts "file" as already existing and fails one level deeper, so the message names
    // the autostart folder.
    EXPECT_NE(st.error().message().find("/file/autostart"), std::string::npos)
        << st.error().message();
    EXPECT_FALSE(AutoStartEnabled());
  }
}

TEST(AutoStartTest, HiddenEntryReadsAsOff) {
  TempDir tmp;
  ScopedEnv env({{"XDG_CONFIG_HOME", tmp.Path()}});
  fs::create_directories(tmp / "autostart");
  // The spaces around "=" check that key and value are trimmed before they are compared. The
  // temporary stream closes at the end of the statement, so the text is on file before it is read.
  std::ofstream(tmp / "autostart" / "veltrano.desktop")
      << "[Desktop Entry]\nType=Application\nExec=/usr/bin/veltrano\nHidden = true\n";
  EXPECT_FALSE(AutoStartEnabled());
  std::ofstream(tmp / "autostart" / "veltrano.desktop")
      << "[Desktop Entry]\nType=Application\nExec=/usr/bin/veltrano\nHidden=false\n";
  EXPECT_TRUE(AutoStartEnabled());
}

TEST(PCNameTest, IsTheHostLabel) {
  std::string name = PCName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('.'), std::string::npos);
}

}  // namespace
}  // namespace veltrano::platform
