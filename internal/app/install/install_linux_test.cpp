// The Linux update installer with stand-ins for pkexec: the verified package
// goes to apt through pkexec as an argument list, a refusal leaves the
// program running, and without pkexec the download page opens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "internal/app/app.h"
#include "internal/base/fileio.h"
#include "internal/server/vendor.h"

namespace veltrano::app {
namespace {

namespace fs = std::filesystem;

class PathGuard {
 public:
  explicit PathGuard(const std::string& path)
      : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathGuard() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

bool Eventually(const std::function<bool()>& f) {
  for (int i = 0; i < 200; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return f();
}

TEST(InstallUpdate, GoesThroughPkexecAndAptOrTheDownloadPage) {
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("install_test_" + std::to_string(rd()));
  fs::create_directories(dir / "bin");
  const fs::path pkg = dir / "veltrano_9.0.0_amd64.deb";
  std::ofstream(pkg) << "verified";
  {
    auto made = App::New((dir / "data").string(), false, false);
    ASSERT_TRUE(made.ok()) << made.error().message();
    App& a = **made;
    std::vector<std::string> opened;
    a.OpenURL = [&](const std::string& url) {
      opened.push_back(url);
      return OK();
    };
    auto logged = [&](const std::string& line) {
      for (const auto& l : a.Log->Tail(50))
        if (l.find(line) != std::string::npos) return true;
      return false;
    };

    // No pkexec: the file stays and the download page opens.
    {
      PathGuard path((dir / "bin").string());
      // The updates tab says what is missing.
      EXPECT_NE(App::installMissing().find("\u201cpkexec\u201d package"), std::string::npos)
          << App::installMissing();
      ASSERT_TRUE(a.installUpdate(pkg.string()).ok());
      EXPECT_EQ(opened, std::vector<std::string>{std::string(server::kDownloadPage)});
      EXPECT_TRUE(logged("pkexec is not installed; the verified package is at " + pkg.string()));
      EXPECT_TRUE(fs::exists(pkg));
    }

    // A pkexec that records its arguments and refuses, as when the password
    // dialog is dismissed: the program goes on.
    std::ofstream(dir / "bin" / "pkexec")
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
        << (dir / "args").string() << "'\nexit 126\n";
    fs::permissions(dir / "bin" / "pkexec", fs::perms::owner_all);
    {
      PathGuard path((dir / "bin").string() + ":/usr/bin:/bin");
      EXPECT_EQ(App::installMissing(), "");
      ASSERT_TRUE(a.installUpdate(pkg.string()).ok());
      ASSERT_TRUE(Eventually([&] {
        return logged("installer: pkexec apt-get install ended with status 126 (not authorised)");
      }));
    }
    EXPECT_EQ(*fileio::ReadFile(dir / "args"),
              "/usr/bin/apt-get\ninstall\n-y\n" + pkg.string() + "\n");

    // Only a Debian package is handed to apt.
    Status s = a.installUpdate((dir / "setup.exe").string());
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "setup.exe is not a Debian package");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace veltrano::app
