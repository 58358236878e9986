/*
 * Pins down the rules, labels and JSON form of actions, including the exact error texts. Most
 * tests are tables of an input and its expected result, run by a loop that names the row or its
 * input on failure. Limits are tested on both sides, with the last accepted value next to the
 * first refused one. The two small builders below keep the macro and delay rows short.
 */
#include "internal/actions/action.h"

#include <gtest/gtest.h>

namespace veltrano::actions {
namespace {

Action Delay(std::int64_t ms) { return Action{.Type = "delay", .Value = ms}; }
// Takes the steps by value and moves them in, so a list passed by name, such as fifty, is copied
// and stays usable for later rows.
Action Macro(std::vector<Action> steps) {
  return Action{.Type = "macro", .Steps = std::move(steps)};
}

// "" means the action is valid.
struct ValidateCase {
  // Used as the failure label, since many rows differ in one field and the action alone would not
  // tell them apart.
  std::string name;
  Action action;
  // The full message, compared exactly, so a reworded error in action.cpp has to be changed here
  // as well.
  std::string want;
};

TEST(Validate, Rules) {
  // Steps of type none pass at any depth, so the step count is the sole thing that can fail in
  // these two macros.
  std::vector<Action> fifty(50, Action{.Type = "none"});
  std::vector<Action> fiftyOne(51, Action{.Type = "none"});
  // Four delays at the largest single value reach the total limit exactly: 4 x 30000 = 120000 ms.
  std::vector<Action> delays120(4, Delay(30000));
  std::vector<Action> delays120001 = delays120;
  // Adds a step that is valid by itself, so that the total is what fails, at 120001 ms.
  delays120001.push_back(Delay(1));

  const std::vector<ValidateCase> cases = {
      {"none", {.Type = "none"}, ""},
      {"page", {.Type = "page"}, ""},
      {"empty type", {}, "unknown action type \"\""},
      {"odd type", {.Type = "Launch"}, "unknown action type \"Launch\""},
      {"url ok", {.Type = "url", .Target = "https://example.org"}, ""},
      {"url bad",
       {.Type = "url", .Target = "javascript:alert(1)"},
       "the javascript: scheme is not allowed"},
      {"open blank", {.Type = "open", .Target = " \t"}, "target is required"},
      {"launch empty", {.Type = "launch"}, "target is required"},
      {"launchbox blank", {.Type = "launchbox", .Target = "\n"}, "target is required"},
      {"launch ok", {.Type = "launch", .Target = "C:\\x.exe"}, ""},
      {"text empty", {.Type = "text"}, "text is required"},
      {"text blank ok", {.Type = "text", .Target = " "}, ""},
      {"text 2000 bytes", {.Type = "text", .Target = std::string(2000, 'a')}, ""},
      {"text 2001 bytes",
       {.Type = "text", .Target = std::string(2001, 'a')},
       "text longer than 2000 characters"},
      // 667 three-byte characters: few characters, too many bytes.
      {"text multibyte",
       {.Type = "text",
        .Target =
            [] {
              std::string s;
              // Three bytes for each character: 667 x 3 = 2001, one byte over the limit, although
              // 667 is far below 2000 characters.
              for (int i = 0; i < 667; ++i) s += "\xE2\x82\xAC";
              return s;
            }()},
       "text longer than 2000 characters"},
      {"keys ok", {.Type = "keys", .Target = "ctrl+c"}, ""},
      {"keys bad",
       {.Type = "keys", .Target = "ctrl+c+v"},
       "\"c\" must be the last key (only ctrl, shift, alt and win can be combined)"},
      {"keys empty", {.Type = "keys"}, "empty key combo"},
      {"delay alone", Delay(10), "delay is only valid inside a macro"},
      {"media ok", {.Type = "media", .Target = "voldown"}, ""},
      {"media case", {.Type = "media", .Target = "Next"}, "unknown media key \"Next\""},
      {"system ok", {.Type = "system", .Target = "monitoroff"}, ""},
      {"system case", {.Type = "system", .Target = "Lock"}, "unknown system action \"Lock\""},
      {"volume 0", {.Type = "volume", .Value = 0}, ""},
      {"volume 100", {.Type = "volume", .Value = 100}, ""},
      {"volume 101", {.Type = "volume", .Value = 101}, "volume must be 0-100"},
      {"volume -1", {.Type = "volume", .Value = -1}, "volume must be 0-100"},
      {"command blank", {.Type = "command", .Target = "  "}, "command is required"},
      {"command ok", {.Type = "command", .Target = "dir", .Shell = "powershell"}, ""},
      {"command no shell", {.Type = "command", .Target = "dir"}, ""},
      {"command bad shell",
       {.Type = "command", .Target = "dir", .Shell = "fish"},
       "unknown shell \"fish\""},
      {"macro empty", Macro({}), "macro has no steps"},
      {"macro 50", Macro(fifty), ""},
      {"macro 51", Macro(fiftyOne), "macro has more than 50 steps"},
      {"macro nested", Macro({Macro({{.Type = "none"}})}), "step 1: macros cannot contain macros"},
      {"macro page step", Macro({{.Type = "none"}, {.Type = "page", .Target = "x"}}),
       "step 2: page switches are not allowed in macros"},
      {"delay -1", Macro({Delay(-1)}), "step 1: delay must be 0-30000 ms"},
      {"delay 30000", Macro({Delay(30000)}), ""},
      {"delay 30001", Macro({Delay(30001)}), "step 1: delay must be 0-30000 ms"},
      {"delays 120000", Macro(delays120), ""},
      {"delays 120001", Macro(delays120001), "macro delays add up to more than 120 s"},
      {"bad step", Macro({{.Type = "none"}, {.Type = "volume", .Value = 500}}),
       "step 2: volume must be 0-100"},
      // Unused fields are not checked.
      {"stray fields", {.Type = "none", .Target = "x", .Value = -5, .Shell = "fish"}, ""},
  };
  for (const auto& c : cases) {
    Status s = c.action.Validate();
    if (c.want.empty()) {
      // The message is streamed only when the check fails, so error() is not called on a status
      // that is OK.
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error().message();
    } else {
      // ASSERT leaves the whole test, which keeps the next line from asking an OK status for its
      // error. The rows after a failing one are then not run.
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error().message(), c.want) << c.name;
    }
  }
}

// Calls ValidateAt directly with the depth of a macro step. The two results are the reverse of
// depth 0, where the delay is refused and this macro is accepted.
TEST(Validate, DelayStepValidAtDepthOne) {
  EXPECT_TRUE(Delay(5).ValidateAt(1).ok());
  EXPECT_FALSE(Macro({{.Type = "none"}}).ValidateAt(1).ok());
}

TEST(NeedsConfirm, Rules) {
  // The macro rows show how a step's need is passed up: shutdown or a step with Confirm set makes
  // the macro need a confirmation, while lock does not.
  const std::vector<std::pair<Action, bool>> cases = {
      {{.Type = "system", .Target = "monitoroff"}, false},
      {{.Type = "system", .Target = "lock"}, false},
      {{.Type = "system", .Target = "signout"}, true},
      {{.Type = "system", .Target = "sleep"}, true},
      {{.Type = "system", .Target = "restart"}, true},
      {{.Type = "system", .Target = "shutdown"}, true},
      {{.Type = "text", .Target = "hi", .Confirm = true}, true},
      {{.Type = "text", .Target = "hi"}, false},
      {Macro({{.Type = "none"}, {.Type = "system", .Target = "shutdown"}}), true},
      {Macro({{.Type = "none"}, {.Type = "text", .Target = "x", .Confirm = true}}), true},
      {Macro({{.Type = "system", .Target = "lock"}}), false},
  };
  for (const auto& [a, want] : cases)
    EXPECT_EQ(a.NeedsConfirm(), want) << a.Type << " " << a.Target;
}

TEST(Describe, ByType) {
  // Several rows hold actions that Validate would refuse, such as an unknown media key, an empty
  // system target or a delay outside a macro. Describe must still return the given text for them,
  // even if that is empty or just the type.
  const std::vector<std::pair<Action, std::string>> cases = {
      {{.Type = "url", .Target = "https://x.org"}, "Open https://x.org"},
      {{.Type = "open", .Target = "C:\\Docs\\Report.PDF"}, "Open Report.PDF"},
      {{.Type = "launch", .Target = "C:\\Steam\\Steam.EXE"}, "Open Steam"},
      {{.Type = "page"}, "Go to page"},
      {{.Type = "text", .Target = "hello"}, "Type text"},
      {{.Type = "keys", .Target = "ctrl+c"}, "Press ctrl+c"},
      {Macro({{.Type = "none"}, {.Type = "none"}, {.Type = "none"}}), "Macro (3 steps)"},
      {{.Type = "media", .Target = "playpause"}, "Play/Pause"},
      {{.Type = "media", .Target = "prev"}, "Previous track"},
      {{.Type = "media", .Target = "voldown"}, "Volume down"},
      {{.Type = "media", .Target = "bogus"}, ""},
      {{.Type = "system", .Target = "shutdown"}, "Shutdown"},
      {{.Type = "system", .Target = "monitoroff"}, "Monitoroff"},
      {{.Type = "system"}, "System action"},
      {{.Type = "volume", .Value = 40}, "Volume 40%"},
      {{.Type = "command", .Target = "dir"}, "Run command"},
      {{.Type = "launchbox", .Target = "abc"}, "Launch game"},
      {{.Type = "delay", .Value = 5}, "delay"},
      {{.Type = "none"}, "none"},
  };
  for (const auto& [a, want] : cases) EXPECT_EQ(a.Describe(), want) << a.Type;
}

TEST(BaseName, Paths) {
  // Separators at the end go first, then everything up to the last remaining one, then one known
  // ending. "/home/u/games//" becomes "/home/u/games" and then "games". A path of separators alone
  // ends up empty, and an ending outside the list, such as .txt, stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\Program Files\\Steam\\Steam.EXE", "Steam"},
      {"C:\\Games\\", "Games"},
      {"/home/u/games//", "games"},
      {"C:/mixed\\path/Tool.lnk", "Tool"},
      {"run.bat.cmd", "run.bat"},
      {"notes.txt", "notes.txt"},
      {"Shortcut.Url", "Shortcut"},
      {"plain", "plain"},
      {"\\\\", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(baseName(in), want) << in;
}

TEST(ValidateURL, Rules) {
  // Builds the expected drive message for a letter. The letter is given in the case of the input,
  // which shows that the message keeps it.
  auto drive = [](const std::string& letter) {
    return letter +
           ": is a drive, not a link \u2014 use \u201cProgram\u201d or \u201cFile / folder\u201d "
           "for files and programs";
  };
  // Rows with blanks in front show that trimming comes before the scheme is read: "
  // d:/games/x.exe" is still seen as drive d. Mixed and upper case in the refused schemes shows
  // that they are compared in lower case, and the message names the lowered form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.org/a?b=c", ""},
      {"  spotify:  ", ""},
      {"steam://run/570", ""},
      {"ms-settings:display", ""},
      {"git+ssh://host", ""},
      {"", "url is required"},
      {" \t\n", "url is required"},
      {"example.org", "url needs a scheme such as https://"},
      {":foo", "url needs a scheme such as https://"},
      {"  JavaScript:alert(1)", "the javascript: scheme is not allowed"},
      {"DATA:text/html,x", "the data: scheme is not allowed"},
      {"file:///C:/x", "the file: scheme is not allowed"},
      {"ms-msdt:x", "the ms-msdt: scheme is not allowed"},
      {"vbscript:x", "the vbscript: scheme is not allowed"},
      {"search-ms:x", "the search-ms: scheme is not allowed"},
      {"ms-officecmd:x", "the ms-officecmd: scheme is not allowed"},
      {"java script:x", "invalid url scheme"},
      {"h_t:x", "invalid url scheme"},
      {"\xC3\xA9:x", "invalid url scheme"},
      {"C:\\Windows\\System32\\calc.exe", drive("C")},
      {" d:/games/x.exe", drive("d")},
      {"z:", drive("z")},
      {"ab:x", ""},  // two letters are a scheme
  };
  for (const auto& [in, want] : cases) {
    Status s = ValidateURL(in);
    if (want.empty()) {
      EXPECT_TRUE(s.ok()) << in << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s.ok()) << in;
      EXPECT_EQ(s.error().message(), want) << in;
    }
  }
}

TEST(ActionJSON, RoundTripOmitsEmpty) {
  // Combines a flag, a text field and a number over two levels, so the nested steps are covered
  // along with the outer action.
  Action a = Macro({{.Type = "keys", .Target = "ctrl+c"}, Delay(250)});
  a.Confirm = true;
  // Compares the text itself, because a round trip alone would not notice extra keys with empty
  // values. Target, value and hidden, among others, must be missing from the outer object, and the
  // first step must not carry a value of 0.
  EXPECT_EQ(wire::Encode(ToJSON(a), wire::Style::kCompact),
            R"({"type":"macro","confirm":true,"steps":[{"type":"keys","target":"ctrl+c"},)"
            R"({"type":"delay","value":250}]})");
  // Starts from default values, so fields left out of the JSON must come back as empty, zero or
  // false for the comparison below to hold.
  Action back;
  ASSERT_TRUE(Decode(ToJSON(a), back, "action").ok());
  // Equality covers every field and goes down into Steps, so a lost or reordered step fails here.
  EXPECT_EQ(back, a);
}

}  // namespace
}  // namespace veltrano::actions
