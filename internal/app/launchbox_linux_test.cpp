// The LaunchBox runner's way into the system on Linux: Windows programs run
// under Wine (a recording stand-in here), in their own folders, with
// LaunchBox's command lines split as Windows splits them.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/app/launchbox.h"
#include "internal/platform/os.h"

namespace veltrano::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

class LaunchBoxProcessesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vt-lbprocs-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    dir_ = fs::canonical(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A program that records its folder and arguments, one per line, in `out`.
  std::string recorder(const std::string& rel, const fs::path& out) {
    const fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; } > '" << out.string()
                     << ".tmp' && mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
    chmod(p.c_str(), 0755);
    return p.string();
  }

  // Started programs run on their own; wait for what they write.
  static std::vector<std::string> waitForLines(const fs::path& p) {
    for (int i = 0; i < 1000 && !fs::exists(p); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    fs::remove(p);
    return out;
  }

  fs::path dir_;
};

TEST_F(LaunchBoxProcessesTest, WindowsCommandLinesAndFolders) {
  const fs::path out = dir_ / "out";
  const std::string wine = recorder("bin/wine", out);
  const std::string native = recorder("emulators/mednafen/mednafen", out);
  auto procs = LaunchBoxProcesses(std::make_shared<platform::OS>(), wine);

  // CLI_Launcher runs in its own folder, where it finds LaunchBox's files.
  const fs::path cliDir = dir_ / "LaunchBox" / "ThirdParty" / "CLI_Launcher";
  fs::create_directories(cliDir);
  const std::string cli = (cliDir / "CLI_Launcher.exe").string();
  auto code = procs->RunWait(cli, {"launch_by_id", "g 1"}, std::chrono::seconds(20));
  ASSERT_TRUE(code.ok()) << code.error().message();
  EXPECT_EQ(*code, 0);
  EXPECT_THAT(
      waitForLines(out),
      ElementsAreArray({cliDir.string(), cli, std::string("launch_by_id"), std::string("g 1")}));

  // An emulator's command line keeps its backslashes and quoted paths.
  const fs::path emuDir = dir_ / "emulators" / "RetroArch";
  fs::create_directories(emuDir);
  const std::string retroarch = (emuDir / "retroarch.exe").string();
  struct Case {
    std::string target, args;
    std::vector<std::string> want;  // after the folder
  };
  const std::vector<Case> cases = {
      {retroarch,
       "-L cores\\x.dll \"D:\\Roms\\SNES\\Super Game (USA).sfc\"",
       {retroarch, "-L", "cores\\x.dll", "D:\\Roms\\SNES\\Super Game (USA).sfc"}},
      {retroarch,
       "--cfg=\"C:\\Program Files\\\\\" $(id) 'single' \"say \\\"hi\\\"\"",
       {retroarch, "--cfg=C:\\Program Files\\", "$(id)", "'single'", "say \"hi\""}},
      {native,
       "-L cores\\x.dll \\\\nas\\roms\\x.cue",
       {"-L", "cores\\x.dll", "\\\\nas\\roms\\x.cue"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    ASSERT_TRUE(procs->Launch(c.target, c.args, emuDir.string()).ok());
    std::vector<std::string> want = {emuDir.string()};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_THAT(waitForLines(out), ElementsAreArray(want));
  }
}

}  // namespace
}  // namespace veltrano::app
