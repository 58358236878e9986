#include "internal/proc/wincmd.h"

#include <gtest/gtest.h>

#include <map>

namespace veltrano::proc {
namespace {

TEST(ExpandPercent, References) {
  const std::map<std::string, std::string> env = {
      {"SYSTEMROOT", "C:\\Windows"}, {"A", "1"}, {"B", "2"}, {"EMPTY", ""}};
  // Names are matched without regard to case, as Windows does.
  EnvLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto it = env.find(upper);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"50%", "50%"},
      {"a%%b", "a%%b"},
      {"%A%%B%", "12"},
      {"%SystemRoot%\\notepad.exe", "C:\\Windows\\notepad.exe"},
      {"%NO_SUCH_VAR%\\x.exe", "%NO_SUCH_VAR%\\x.exe"},
      {"[%EMPTY%]", "[]"},
      {"%A% and 100% sure", "1 and 100% sure"},
      {"%A%%%B%", "1%%B%"},  // "%%" is copied and the scan goes on after it
      {"%", "%"},
      {"x%A", "x%A"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandPercentWith(c.in, lookup), c.want) << c.in;
}

TEST(ExpandPercent, ValuesAreNotExpandedAgain) {
  EnvLookup lookup = [](const std::string& name) -> std::optional<std::string> {
    if (name == "X") return std::string("%Y%");
    if (name == "Y") return std::string("no");
    return std::nullopt;
  };
  EXPECT_EQ(ExpandPercentWith("%X%", lookup), "%Y%");
}

TEST(ShellCommandLines, ExactTexts) {
  EXPECT_EQ(CmdCommandLine("echo \"hi\" & dir"), "cmd.exe /d /s /c \"echo \"hi\" & dir\"");
  EXPECT_EQ(PowerShellCommandLine("echo 1"),
            "powershell.exe -NoProfile -ExecutionPolicy Bypass -EncodedCommand "
            "ZQBjAGgAbwAgADEA");
}

TEST(ShellCommandLines, MultiLineCmdScriptsGoThroughABatchFile) {
  struct Case {
    std::string script;
    bool multi;
    std::string batch;  // after the two lines that every batch file starts with
  };
  const std::vector<Case> cases = {
      {"echo one", false, "echo one\r\n"},
      {"echo one\r\n\n", false, "echo one\r\n\r\n"},
      {"echo one\necho two", true, "echo one\r\necho two\r\n"},
      {"echo one\r\necho two\r\n", true, "echo one\r\necho two\r\n"},
      {"a\rb\n\nc", true, "a\r\nb\r\n\r\nc\r\n"},
      {"\necho %%i \xC3\xA9", true, "\r\necho %%i \xC3\xA9\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CmdMultiLine(c.script), c.multi) << c.script;
    EXPECT_EQ(CmdBatchFile(c.script), "@echo off\r\n@chcp 65001 >nul\r\n" + c.batch) << c.script;
  }
  EXPECT_EQ(CmdFileCommandLine("C:\\Users\\A B\\Temp\\veltrano-1.cmd"),
            "cmd.exe /d /s /c \"\"C:\\Users\\A B\\Temp\\veltrano-1.cmd\"\"");
}

TEST(ShellCommandLines, PowerShellEncodingKeepsNonASCII) {
  struct Case {
    std::string script, want;
  };
  const std::vector<Case> cases = {
      {"", ""},
      // "é": one unit 0x00E9 -> bytes E9 00
      {"\xC3\xA9", "6QA="},
      // U+1F600 as the surrogates D83D DE00 -> bytes 3D D8 00 DE
      {"\xF0\x9F\x98\x80", "PdgA3g=="},
      // an invalid byte becomes U+FFFD -> bytes FD FF
      {"\xFF", "/f8="},
  };
  for (const auto& c : cases) EXPECT_EQ(PowerShellEncoded(c.script), c.want) << c.script;
}

TEST(ShellCommandLines, MacOnlyShellsAreExactNames) {
  for (std::string shell : {"bash", "zsh", "applescript"}) {
    auto err = MacOnlyShell(shell);
    ASSERT_TRUE(err.has_value()) << shell;
    EXPECT_EQ(err->message(), shell + " commands only run on a Mac");
  }
  for (std::string shell : {"Bash", "cmd", "powershell", ""})
    EXPECT_FALSE(MacOnlyShell(shell).has_value()) << shell;
}

TEST(WindowsArguments, QuotingRoundTripsThroughTheUsualParser) {
  struct Case {
    std::string arg, want;
  };
  const std::vector<Case> cases = {
      {"launch_by_id", "launch_by_id"},       {"", "\"\""},
      {"two words", "\"two words\""},         {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},   {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\plain\\path", "C:\\plain\\path"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArg(c.arg), c.want) << c.arg;
  EXPECT_EQ(WindowsCommandLine("C:\\LB\\CLI_Launcher.exe", {"launch_by_id", "a b"}),
            "C:\\LB\\CLI_Launcher.exe launch_by_id \"a b\"");
}

TEST(WindowsArguments, SplitAsWindowsSplitsThem) {
  struct Case {
    std::string line;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \t ", {}},
      {"-L cores\\x.dll", {"-L", "cores\\x.dll"}},
      {"\"D:\\Roms\\SNES\\Super Game (USA).sfc\"", {"D:\\Roms\\SNES\\Super Game (USA).sfc"}},
      {"-f  \t-v", {"-f", "-v"}},
      {"\\\\server\\share\\a.iso", {"\\\\server\\share\\a.iso"}},  // backslashes as they are
      {"a\\\\\\b", {"a\\\\\\b"}},
      {"\"C:\\Program Files\\\\\" next", {"C:\\Program Files\\", "next"}},  // 2n + quote
      {"a\\\\\"b c\" d", {"a\\b c", "d"}},
      {"a\\\"b", {"a\"b"}},                  // 2n+1 + quote: a literal quote
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"say \\\"hi\\\"\"", {"say \"hi\""}},
      {"\"\"", {""}},                        // an empty argument
      {"\"\" x", {"", "x"}},
      {"\"a\"\"b c", {"a\"b", "c"}},  // "" inside quotes: a quote, and the quotes end
      {"\"a\"\"\"b c\"", {"a\"b c"}},
      {"\"\"\"\"", {"\""}},
      {"ab\"c d\"e f", {"abc de", "f"}},     // quotes inside an argument
      {"\"open to the end", {"open to the end"}},
      {"trailing\\", {"trailing\\"}},
      {"new\nline", {"new\nline"}},            // only space and tab separate
  };
  for (const auto& c : cases) EXPECT_EQ(SplitWindowsArgs(c.line), c.want) << c.line;
  // What the quoting writes, the splitting reads back.
  const std::vector<std::string> args = {"", "a b", "C:\\x\\", "q\"uote", "\\\\\"", "plain"};
  std::string line;
  for (const auto& a : args) line += (line.empty() ? "" : " ") + QuoteWindowsArg(a);
  EXPECT_EQ(SplitWindowsArgs(line), args);
}

TEST(LaunchFolder, ProgramsStartInTheirOwnFolder) {
  struct Case {
    std::string target, folder;
    bool isFile;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"C:\\Games\\Game.EXE", "", true, "C:\\Games"},
      {"C:\\Games\\Game.exe", "D:\\Saves", true, "D:\\Saves"},
      {"C:\\Docs\\notes.txt", "", true, ""},
      {"C:\\Games", "", false, ""},
      {"C:\\Games\\Game.exe", "", false, ""},  // not an existing file
      {"C:\\my.folder\\run", "", true, ""},    // the dot is in the folder name
      {"C:\\game.exe", "", true, "C:\\"},
      {"/opt/x/tool.exe", "", true, "/opt/x"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LaunchFolder(c.target, c.folder, c.isFile), c.want) << c.target;
}

TEST(LaunchFolder, ShellLocationsInAnyCase) {
  EXPECT_TRUE(IsShellLocation("shell:AppsFolder\\Microsoft.App_8wekyb3d8bbwe!App"));
  EXPECT_TRUE(IsShellLocation("SHELL:AppsFolder\\x"));
  EXPECT_FALSE(IsShellLocation("shel"));
  EXPECT_FALSE(IsShellLocation("C:\\shell:x"));
}

}  // namespace
}  // namespace veltrano::proc
