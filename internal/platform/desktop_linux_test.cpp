/*
 * Tests the Linux desktop functions for the data folder, the single-instance lock, autostart and
 * the PC name. They run against the real file system, with environment variables pointed at
 * temporary folders, so the user's own settings stay untouched. Changing the environment affects
 * the whole process, so these tests must not run in parallel threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "internal/platform/desktop.h"

namespace veltrano::platform {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) environment variables for one test and puts
// the old values back afterwards.
class ScopedEnv {
 public:
  // nullopt unsets a variable, while an empty string sets it to empty. List a name once only: a
  // second entry would save the value just set here as the old one.
  ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      // The old value is copied before the change, and nullopt records that the variable was
      // unset, so the destructor unsets it again.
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

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ =
        fs::temp_directory_path() / ("desktop_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string str() const { return path_.string(); }
  fs::path operator/(const std::string& s) const { return path_ / s; }

 private:
  fs::path path_;
};

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DataDirTest, Rules) {
  struct Case {
    std::optional<std::string> data, xdg, home;
    std::string want;
  };
  // The order is VELTRANO_DATA, XDG_CONFIG_HOME, then .config under HOME, then a relative name. A
  // relative XDG_CONFIG_HOME is skipped, as the fourth case shows.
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
  // The data folder did not exist before, so taking the lock must also create it.
  EXPECT_TRUE(fs::exists(tmp / "data" / "veltrano.lock"));
  InstanceLock b = SingleInstance(data);
  EXPECT_FALSE(b.first);
  b.release();  // not the holder: must not free a's lock
  // A third attempt still fails, which shows that b's release left a's lock in place.
  EXPECT_FALSE(SingleInstance(data).first);
  a.release();
  // Releasing twice must be harmless.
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
  // The variable is changed only while the lock is taken; the old value is back when the lambda
  // returns, and the lock is still held.
  InstanceLock desktop = [&] {
    ScopedEnv env({{"XDG_RUNTIME_DIR", (tmp / "desktop-run").string()}});
    return SingleInstance(data);
  }();
  EXPECT_TRUE(desktop.first);
  {
    // A start from ssh or cron: another runtime folder, or none at all.
    ScopedEnv env({{"XDG_RUNTIME_DIR", (tmp / "ssh-run").string()}});
    // Still refused although the runtime folder differs, so the lock cannot live there.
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
  // A regular file stands where a parent folder is needed, so neither the data folder nor the lock
  // can be created. Both starts then count as first: a lock that cannot be made must not keep the
  // program from running.
  const std::string data = (tmp / "file" / "data").string();  // under a file
  EXPECT_TRUE(SingleInstance(data).first);
  EXPECT_TRUE(SingleInstance(data).first);
}

TEST(AutoStartTest, EnableDisableCycle) {
  TempDir tmp;
  ScopedEnv env({{"XDG_CONFIG_HOME", tmp.str()}});
  fs::path dir = tmp / "autostart";
  EXPECT_FALSE(AutoStartEnabled());
  ASSERT_TRUE(SetAutoStart(false, "/usr/bin/veltrano").ok());  // already off

  ASSERT_TRUE(SetAutoStart(true, "/usr/bin/veltrano").ok());
  // Enabling again must replace the entry; the listing below would show a second or a leftover
  // temporary file.
  ASSERT_TRUE(SetAutoStart(true, "/usr/bin/veltrano").ok());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"veltrano.desktop"});
  EXPECT_TRUE(AutoStartEnabled());
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The autostart folder is created by the call and must be closed to other users.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(SetAutoStart(false, "/usr/bin/veltrano").ok());
  EXPECT_FALSE(fs::exists(dir / "veltrano.desktop"));
  EXPECT_FALSE(AutoStartEnabled());
  // Turning it off again is still a success with the entry gone.
  EXPECT_TRUE(SetAutoStart(false, "/usr/bin/veltrano").ok());
}

TEST(AutoStartTest, ExecLineQuotesThePath) {
  TempDir tmp;
  ScopedEnv env({{"XDG_CONFIG_HOME", tmp.str()}});
  struct Case {
    std::string path, exec;
  };
  // Two layers of escaping apply. Exec quoting turns $ into \$, then the desktop file's string
  // rules double the backslash, giving \\$. A backslash in the path therefore becomes four, and %
  // becomes %% because a single one starts a field code.
  const Case cases[] = {
      {"/opt/My Apps/veltrano", R"(Exec="/opt/My Apps/veltrano" --background)"},
      {R"(/opt/a$b"c`d\e%f)", R"(Exec="/opt/a\\$b\\"c\\`d\\\\e%%f" --background)"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetAutoStart(true, c.path).ok()) << c.path;
    std::string text = ReadFile(tmp / "autostart" / "veltrano.desktop");
    // The newlines on both sides make sure the whole line matches, not just part of it.
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
  }
}

TEST(AutoStartTest, Failures) {
  TempDir tmp;
  std::ofstream(tmp / "file") << "x";
  {
    ScopedEnv env({{"XDG_CONFIG_HOME", tmp.str()}});
    // A line break in the path would split the Exec line and could add keys to the entry, so it is
    // refused and no file is left.
    auto st = SetAutoStart(true, "/opt/vel\ntrano");
    ASSERT_FALSE(st.ok());
    EXPECT_FALSE(fs::exists(tmp / "autostart" / "veltrano.desktop"));
  }
  {
    // The configuration folder is a regular file here, so "autostart" cannot be made below it, and
    // the error has to name that path.
    ScopedEnv env({{"XDG_CONFIG_HOME", (tmp / "file").string()}});
    auto st = SetAutoStart(true, "/usr/bin/veltrano");
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().message().find("/file/autostart"), std::string::npos)
        << st.error().message();
    EXPECT_FALSE(AutoStartEnabled());
  }
}

TEST(AutoStartTest, HiddenEntryReadsAsOff) {
  TempDir tmp;
  ScopedEnv env({{"XDG_CONFIG_HOME", tmp.str()}});
  fs::create_directories(tmp / "autostart");
  // The spaces around '=' are deliberate: the reader must accept them.
  std::ofstream(tmp / "autostart" / "veltrano.desktop")
      << "[Desktop Entry]\nType=Application\nExec=/usr/bin/veltrano\nHidden = true\n";
  EXPECT_FALSE(AutoStartEnabled());
  // Opening the stream truncates the file, so only Hidden=false remains and the entry counts as
  // on.
  std::ofstream(tmp / "autostart" / "veltrano.desktop")
      << "[Desktop Entry]\nType=Application\nExec=/usr/bin/veltrano\nHidden=false\n";
  EXPECT_TRUE(AutoStartEnabled());
}

TEST(PCNameTest, IsTheHostLabel) {
  std::string name = PCName();
  EXPECT_FALSE(name.empty());
  // Only the first label is wanted: a host called pc.example.org should give "pc".
  EXPECT_EQ(name.find('.'), std::string::npos);
}

}  // namespace
}  // namespace veltrano::platform
