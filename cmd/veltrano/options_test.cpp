/*
 * Pins the parser's outcomes, option values and exact complaints with a table of argument lists,
 * and the usage text as one whole string. A new parser case is one more row. Rewording a complaint
 * or a flag's help text in the parser's source means changing the expected text here as well.
 */
#include "cmd/veltrano/options.h"

#include <gtest/gtest.h>

namespace veltrano::cli {
namespace {

using Outcome = Parsed::Outcome;

TEST(ParseCommandLineTest, Table) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    // The folder as the parser leaves it: empty when no -data was given, since the default is
    // filled in later by the caller.
    std::string data;
    bool console, background, version;
    std::string complaint;
  };
  // Repeated options are covered too: the last one wins, so "-console -console=false" ends with
  // console off. In "-console false" the second word is no value, because a boolean takes one only
  // after "="; it ends the parsing and console stays on.
  const Case cases[] = {
      {{}, Outcome::kRun, "", false, false, false, ""},
      {{"-version", "-console", "-data", "/d"}, Outcome::kRun, "/d", true, false, true, ""},
      {{"--background"}, Outcome::kRun, "", false, true, false, ""},
      {{"--data=/y", "-console=true"}, Outcome::kRun, "/y", true, false, false, ""},
      {{"-data=a=b"}, Outcome::kRun, "a=b", false, false, false, ""},
      {{"-data", "-console"}, Outcome::kRun, "-console", false, false, false, ""},
      {{"-data", "/a", "--data", "/b"}, Outcome::kRun, "/b", false, false, false, ""},
      {{"-console", "-console=false", "-background=1"}, Outcome::kRun, "", false, true, false, ""},
      // Parsing stops at the first argument that is not an option, and after "--".
      {{"-console", "extra", "-bogus"}, Outcome::kRun, "", true, false, false, ""},
      {{"-console", "false"}, Outcome::kRun, "", true, false, false, ""},
      {{"--", "-bogus"}, Outcome::kRun, "", false, false, false, ""},
      {{"-", "-bogus"}, Outcome::kRun, "", false, false, false, ""},
      {{"-h"}, Outcome::kHelp, "", false, false, false, ""},
      {{"-help"}, Outcome::kHelp, "", false, false, false, ""},
      {{"-version", "--help"}, Outcome::kHelp, "", false, false, false, ""},
      {{"-version", "-bogus"},
       Outcome::kBad,
       "",
       false,
       false,
       false,
       "flag provided but not defined: -bogus"},
      {{"--data"}, Outcome::kBad, "", false, false, false, "flag needs an argument: -data"},
      {{"-console=maybe"},
       Outcome::kBad,
       "",
       false,
       false,
       false,
       R"(invalid boolean value "maybe" for -console: parse error)"},
      {{"---x"}, Outcome::kBad, "", false, false, false, "bad flag syntax: ---x"},
      {{"-=x"}, Outcome::kBad, "", false, false, false, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    // All rows share the same assertion lines, so the arguments in the label tell which row
    // failed.
    std::string label = ::testing::PrintToString(c.args);
    Parsed p = ParseCommandLine(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << label;
    // Compared for every outcome, so the run and help rows also check that no complaint was left
    // behind.
    EXPECT_EQ(p.Complaint, c.complaint) << label;
    // The option columns count only for kRun. Help returns what was read so far: "-version --help"
    // comes back with Version true, although its row says false.
    if (c.outcome != Outcome::kRun) continue;
    EXPECT_EQ(p.options.DataDir, c.data) << label;
    EXPECT_EQ(p.options.Console, c.console) << label;
    EXPECT_EQ(p.options.Background, c.background) << label;
    EXPECT_EQ(p.Version, c.version) << label;
  }
}

TEST(UsageTest, ListsOptionsAlphabetically) {
  // The program name is printed as given, path included. Only "data" carries the word "string",
  // being the one flag that is not boolean, and its help text differs by platform, so the
  // condition here mirrors the one in the flag table.
  EXPECT_EQ(Usage("/opt/veltrano"),
            "Usage of /opt/veltrano (options take one dash or two):\n"
            "  -background\n"
            "\tstarted at sign-in: stay in the tray / menu bar\n"
            "  -console\n"
            "\talso print the log to the console\n"
            "  -data string\n"
#ifdef _WIN32
            "\tdata folder (default %VELTRANO_DATA%, else %APPDATA%\\Veltrano)\n"
#else
            "\tdata folder (default $VELTRANO_DATA, else $XDG_CONFIG_HOME/Veltrano or "
            "~/.config/Veltrano)\n"
#endif
            "  -version\n"
            "\tprint the version and exit\n");
}

}  // namespace
}  // namespace veltrano::cli
