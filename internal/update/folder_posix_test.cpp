// Where downloads go on POSIX systems: the user's own cache, never a name
// in the shared temporary folder that another account could make first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "internal/update/update.h"

namespace veltrano::update {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one scope; nullptr unsets it.
class scopedEnv {
 public:
  scopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~scopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DownloadFolder, IsTheUsersOwnCache) {
  struct {
    const char* cache;
    const char* home;
    const char* want;
  } cases[] = {
      {"/home/ann/.cache-x", "/home/ann", "/home/ann/.cache-x/Veltrano/updates"},
      {nullptr, "/home/ann", "/home/ann/.cache/Veltrano/updates"},
      // A relative cache folder is not taken: it would follow the working folder.
      {"cache", "/home/ann", "/home/ann/.cache/Veltrano/updates"},
  };
  for (const auto& c : cases) {
    scopedEnv cache("XDG_CACHE_HOME", c.cache);
    scopedEnv home("HOME", c.home);
    EXPECT_EQ(DownloadFolder(), c.want) << (c.cache ? c.cache : "(no XDG_CACHE_HOME)");
  }
}

TEST(DownloadFolder, WithoutAHomeIsAFreshPrivateFolder) {
  const fs::path tmp = fs::temp_directory_path() / ("vt-folder-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  scopedEnv cache("XDG_CACHE_HOME", nullptr);
  scopedEnv home("HOME", nullptr);
  scopedEnv tmpdir("TMPDIR", tmp.c_str());
  // Another account's folder under the old predictable name is not used.
  fs::create_directories(tmp / ("Veltrano-update-" + std::to_string(::geteuid())));

  const std::string a = DownloadFolder(), b = DownloadFolder();
  EXPECT_NE(a, b);
  for (const auto& dir : {a, b}) {
    EXPECT_EQ(fs::path(dir).parent_path(), tmp) << dir;
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u) << dir;
  }
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace veltrano::update
