// Running a LaunchBox game: the command line LaunchBox would build for it,
// and the runner that tries LaunchBox's own launcher first.
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "internal/actions/action.h"
#include "internal/base/utf8.h"
#include "internal/fuzzy/fuzzy.h"
#include "internal/importer/files.h"
#include "internal/importer/launchbox.h"

namespace veltrano::importer {

namespace {

namespace fs = std::filesystem;

// Used only after Big Box was just started. In the worst case the seven runs of 4 seconds and the
// six pauses of 12 between them take 100 seconds before the direct launch.
constexpr int kCLIAttempts = 7;
constexpr auto kCLILimit = std::chrono::seconds(4);
constexpr auto kCLIPause = std::chrono::seconds(12);

// The folder of a program path, in either separator.
std::string FolderOf(const std::string& program) {
  const auto sep = program.find_last_of("\\/");
  // A bare program name has no folder, so the working folder stays empty.
  if (sep == std::string::npos) return {};
  return program.substr(0, sep);
}

}  // namespace

Result<directCommand> LaunchBox::DirectCommand(const LaunchBoxGame& game) const {
  directCommand c;
  // Without an emulator the game's file is itself the program, and its command line is passed on
  // unchanged, with no quotes or file name added.
  if (game.Emulator.empty()) {
    if (game.AppPath.empty()) return Error("game has no application path");
    c.program = resolve(game.AppPath);
    c.args = game.CommandLine;
    c.dir = FolderOf(c.program);
    return c;
  }
  auto emu = emulators_.find(game.Emulator);
  if (emu == emulators_.end())
    return Errorf("emulator {} not found in Emulators.xml", game.Emulator);
  const lbEmulator& e = emu->second;
  c.program = resolve(e.ApplicationPath);
  c.dir = FolderOf(c.program);
  // The first command line that is not empty wins: the game's, then the emulator's for this
  // platform, then the emulator's own. They are never joined.
  std::string tmpl = game.CommandLine;
  if (tmpl.empty()) {
    // The key must be built just as for the map: the emulator id, "|" and the platform in lower
    // case.
    auto p = emuPlatforms_.find(e.ID + "|" + fuzzy::Lower(game.Platform));
    if (p != emuPlatforms_.end() && !p->second.CommandLine.empty()) tmpl = p->second.CommandLine;
  }
  if (tmpl.empty()) tmpl = e.CommandLine;
  std::string file = resolve(game.AppPath);
  if (!e.NoQuotes) file = "\"" + file + "\"";
  std::string args = tmpl;
  if (!e.NoSpace && !tmpl.empty()) args += " ";
  args += file;
  // With "-f" and D:\g.bin this gives -f "D:\g.bin", or -fD:\g.bin when both flags are set.
  c.args = std::string(utf8::TrimSpace(args));
  return c;
}

Status LaunchBoxRunner::LaunchGame(const std::string& id) {
  if (!LB) return Error(std::string(kLaunchBoxNotSetUp));
  const std::optional<LaunchBoxGame> game = LB->Game(id);
  if (!game) return Error(std::string(kLaunchBoxGameGone));
  const fs::path cli = Under(LB->Root(), {"ThirdParty", "CLI_Launcher", "CLI_Launcher.exe"});
  if (isFile(cli)) {
    if (tryCLI(pathText(cli), *game)) {
      if (OnLaunch) OnLaunch(*game);
      return OK();
    }
    log(fmt::format("CLI_Launcher failed for {}; falling back to direct launch", game->Title));
  }
  // A link with an emulator is not opened here; DirectCommand hands it to that emulator as its
  // file.
  if (game->Emulator.empty() && isGameLink(game->AppPath)) {
    // Links go where link buttons go, under the same rules: a "file:" or
    // "javascript:" path is refused, never opened.
    const std::string url(utf8::TrimSpace(game->AppPath));
    VT_TRY(actions::ValidateURL(url));
    VT_TRY(OS->OpenURL(url));
    if (OnLaunch) OnLaunch(*game);
    return OK();
  }
  VT_ASSIGN_OR_RETURN(directCommand c, LB->DirectCommand(*game));
  // VT_TRY returns a failure at once, so OnLaunch hears only of games that were started.
  VT_TRY(OS->Launch(c.program, c.args, c.dir));
  if (OnLaunch) OnLaunch(*game);
  return OK();
}

bool LaunchBoxRunner::tryCLI(const std::string& cliLauncher, const LaunchBoxGame& game) {
  int attempts = 1;
  const fs::path bigBox = Under(LB->Root(), {"BigBox.exe"});
  if (!OS->ProcessRunning({"BigBox.exe", "LaunchBox.exe"}) && isFile(bigBox)) {
    log("Big Box not running; starting it before CLI_Launcher");
    // More than one try makes sense only while Big Box is starting up; if its start fails, one try
    // is left.
    if (OS->Launch(pathText(bigBox), "", LB->Root()).ok()) attempts = kCLIAttempts;
  }
  for (int i = 1; i <= attempts; ++i) {
    Result<int> code = OS->RunWait(cliLauncher, {"launch_by_id", game.ID}, kCLILimit);
    if (code.ok() && *code == 0) return true;
    // A run that gave no exit code, such as one out of time, is logged as -1 with its error.
    log(fmt::format("CLI_Launcher attempt {}/{} for {}: code={} err={}", i, attempts, game.Title,
                    code.ok() ? *code : -1, code.ok() ? "<nil>" : code.error().message()));
    if (i < attempts) {
      if (Sleep) {
        Sleep(kCLIPause);
      } else {
        std::this_thread::sleep_for(kCLIPause);
      }
    }
  }
  return false;
}

}  // namespace veltrano::importer
