// The "launchbox" source: the games of a LaunchBox installation, and the
// runner that starts them.
//
// LaunchBox keeps its games, platforms and emulators in XML files under its
// folder (Data\Emulators.xml, Data\Platforms\<platform>.xml) and its box art
// under Images\<platform>\Box - Front. LaunchBox::Load reads them once; the
// loaded library is never changed afterwards, so a runner may keep using it
// from any thread while a newer one is loaded.
//
// LaunchBoxRunner starts a game through LaunchBox's own command-line
// launcher (ThirdParty\CLI_Launcher) when it is installed, starting Big Box
// first when neither it nor LaunchBox runs; otherwise, or when the launcher
// fails, it runs the command line LaunchBox would build for the game's
// emulator, or opens the game's link (a Steam game's "steam://" path) as a
// link button would, with the same check of the link. The operating system
// is reached only through ProcessOps.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/actions/platform.h"
#include "internal/base/result.h"
#include "internal/importer/library.h"

namespace veltrano::importer {

inline constexpr std::string_view kLaunchBoxNotSetUp =
    "LaunchBox is not set up \u2014 choose its folder in Veltrano settings";
inline constexpr std::string_view kLaunchBoxGameGone =
    "that game is no longer in LaunchBox \u2014 re-import the library";
inline constexpr std::string_view kLaunchBoxFolderFirst = "set your LaunchBox folder first";

// True when a game's application path is a link ("steam://rungameid/620")
// rather than a file: a scheme of two or more letters, digits, "+", "-" or
// "." (beginning with a letter) and a colon. "C:\Games" has a drive letter.
bool isGameLink(std::string_view path);

// A game as the runner needs it.
struct LaunchBoxGame {
  std::string ID, Title, Platform, AppPath, CommandLine, Emulator;

  bool operator==(const LaunchBoxGame&) const = default;
};

// An "Emulator" of Emulators.xml.
struct lbEmulator {
  std::string ID, Title, ApplicationPath, CommandLine;
  bool NoQuotes = false, NoSpace = false;
};

// An "EmulatorPlatform" of Emulators.xml: an emulator's settings for one
// platform.
struct lbEmuPlatform {
  std::string Emulator, Platform, CommandLine;
  bool Default = false;
};

// One game of a platform file.
struct lbGame {
  std::string ID, Title, Platform, ApplicationPath, CommandLine, Emulator;
  bool Favorite = false, Hide = false, Broken = false;
};

// What one LaunchBox XML file holds (the children of its root element that
// the program reads).
struct lbFile {
  std::vector<lbGame> games;
  std::vector<lbEmulator> emulators;
  std::vector<lbEmuPlatform> emuPlatforms;
};

// Parses one LaunchBox XML document. Malformed XML, or a flag whose text is
// not one of 1 t T TRUE true True 0 f F FALSE false False (white space
// around it ignored), fails for the whole document.
Result<lbFile> parseLB(std::string_view xml);

// Reads and parses one LaunchBox XML file; files above 256 MiB are refused
// unread.
Result<lbFile> readLB(const std::filesystem::path& file);

// The key under which titles and picture names meet: fuzzy::Normalize of the
// text with every space removed.
std::string artKey(std::string_view text);

// The pictures (".png", ".jpg", ".jpeg") under folder and its subfolders,
// depth first in byte order of the names, by the artKey of their names
// without extension, a trailing "-NN" and with "_" read as a space; the
// first picture of a key wins. A missing folder gives none.
std::map<std::string, std::string> indexArt(const std::filesystem::path& folder);

// The program, its arguments and its working folder.
struct directCommand {
  std::string program, args, dir;
};

class LaunchBox {
 public:
  explicit LaunchBox(std::string root) : root_(std::move(root)) {}

  const std::string& Root() const { return root_; }

  // Reads the library. Only a folder without Data\Platforms is an error
  // ("no LaunchBox Data\Platforms folder found in <root>"); unreadable or
  // malformed files are skipped.
  Result<std::vector<Item>> Load();
  // The same for the runner alone: the games and emulators, without the
  // library's items (their ids and box art), which a runner never needs.
  Status LoadGames();

  // The game with this LaunchBox id, if any (the last of several with one id).
  std::optional<LaunchBoxGame> Game(std::string_view id) const;

  // Number of games held (by distinct id).
  std::size_t Games() const { return distinct_; }

  // The command line LaunchBox would run for the game: its own program, or
  // its emulator with the game's, the emulator's platform or the emulator's
  // command line and the game file.
  Result<directCommand> DirectCommand(const LaunchBoxGame& game) const;

  // A path of the LaunchBox files: empty, absolute, drive and network paths
  // stay as they are; others are taken relative to the root.
  std::string resolve(std::string_view path) const;

 private:
  Result<std::vector<Item>> load(bool items);

  // The games in a compact form: a big collection is held for as long as
  // the program runs, so its texts share one pool (platforms and emulator
  // ids, which many games repeat, once), and an open-address table finds a
  // game by id.
  struct span {
    std::uint32_t off = 0, len = 0;
  };
  struct gameRec {
    span id, title, platform, appPath, commandLine, emulator;
  };
  std::string_view text(span s) const { return std::string_view(pool_).substr(s.off, s.len); }

  std::string root_;
  std::string pool_;
  std::vector<gameRec> games_;
  std::vector<std::uint32_t> slots_;  // 1 + position in games_; 0 is free
  std::size_t distinct_ = 0;
  std::map<std::string, lbEmulator> emulators_;
  std::map<std::string, lbEmuPlatform> emuPlatforms_;  // emulator id "|" lower-cased platform
};

// The operating-system operations the runner needs.
class ProcessOps {
 public:
  virtual ~ProcessOps() = default;
  virtual Status Launch(const std::string& target, const std::string& args,
                        const std::string& dir) = 0;
  // Hands a link (steam://rungameid/...) to the program that opens such links.
  virtual Status OpenURL(const std::string& url) = 0;
  // True when a process with one of these executable names runs (letter
  // case ignored).
  virtual bool ProcessRunning(const std::vector<std::string>& names) = 0;
  // Runs a program in its own folder to its end or the time limit; the exit
  // code, or the error when it could not run or ran out of time.
  virtual Result<int> RunWait(const std::string& program, const std::vector<std::string>& args,
                              std::chrono::milliseconds limit) = 0;
};

// Starts the games of one loaded LaunchBox. Safe for concurrent LaunchGame
// calls when the hooks are.
class LaunchBoxRunner : public actions::LaunchBoxRunner {
 public:
  std::shared_ptr<const LaunchBox> LB;
  std::shared_ptr<ProcessOps> OS;
  std::function<void(std::chrono::milliseconds)> Sleep;  // a plain wait when unset
  std::function<void(const LaunchBoxGame&)> OnLaunch;
  std::function<void(const std::string&)> Log;

  Status LaunchGame(const std::string& id) override;

  // One to seven runs of CLI_Launcher for the game; true when one exited 0.
  bool tryCLI(const std::string& cliLauncher, const LaunchBoxGame& game);

 private:
  void log(const std::string& line) const {
    if (Log) Log(line);
  }
};

}  // namespace veltrano::importer
