#include "internal/actions/kind.h"

#include <gtest/gtest.h>

#include <set>

#include "internal/actions/engine.h"
#include "internal/actions/fake_platform.h"

namespace veltrano::actions {
namespace {

Action Macro(std::vector<Action> steps) {
  return Action{.Type = "macro", .Steps = std::move(steps)};
}

// A type the table does not know may come from a hand-edited file, a newer
// phone or a kind someone forgot to finish: nothing lets it through.
TEST(Kinds, AnUnknownTypeIsRefusedEverywhere) {
  auto everything = [](const std::string&) { return true; };
  for (const std::string type : {"teleport", "", "Launch", "macro "}) {
    const Action a{.Type = type, .Target = "x"};
    SCOPED_TRACE(type);
    EXPECT_EQ(FindKind(type), nullptr);
    ASSERT_FALSE(a.Validate().ok());
    EXPECT_EQ(a.Validate().error().message(), "unknown action type \"" + type + "\"");
    EXPECT_TRUE(a.NeedsConfirm());
    EXPECT_FALSE(PhoneSafe(a, everything));
    EXPECT_FALSE(PhoneSafe(Macro({{.Type = "none"}, a}), everything));
    EXPECT_TRUE(AsksWhenSpoken(a));
    EXPECT_TRUE(AsksWhenSpoken(Macro({{.Type = "none"}, a})));
    EXPECT_FALSE(RunsInBackground(a));
    EXPECT_EQ(CouldNot(a), "");
    EXPECT_EQ(a.Describe(), type);

    auto fake = std::make_shared<FakePlatform>();
    Engine engine(fake);
    EXPECT_FALSE(engine.Execute(Context::Background(), Options{.Confirmed = true}, a).ok());
    EXPECT_TRUE(fake->CallStrings().empty());
  }
}

TEST(Kinds, OneRowPerTypeWithWhatEveryCallerLooksUp) {
  std::set<std::string_view> seen;
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(std::string(k.type));
    EXPECT_TRUE(seen.insert(k.type).second) << "two rows";
    EXPECT_EQ(FindKind(k.type), &k);
    EXPECT_NE(k.validate, nullptr);
    EXPECT_NE(k.describe, nullptr);
    // A kind that runs on its own can fail there, and a phone must be able
    // to say what did not happen; only the placeholders never fail.
    if (k.run != nullptr && k.type != "none" && k.type != "page") {
      bool named = !k.couldNot.empty();
      for (const auto& t : k.targets) named = named || !t.couldNot.empty();
      EXPECT_TRUE(named) << "no sentence for a failed run";
    }
  }
}

TEST(Kinds, PhoneSafe) {
  const std::string listedProgram = "C:\\Games\\Game.exe";
  auto listed = [&](const std::string& target) { return target == listedProgram; };
  const Action launch{.Type = "launch", .Target = listedProgram};
  Action withArgs = launch;
  withArgs.Args = "-console";
  Action withDir = launch;
  withDir.Dir = "C:\\";
  struct Case {
    Action action;
    bool want;
  };
  const std::vector<Case> cases = {
      {{.Type = "url", .Target = "https://example.com"}, true},
      {{.Type = "keys", .Target = "ctrl+c"}, true},
      {{.Type = "media", .Target = "next"}, true},
      {{.Type = "volume", .Value = 20}, true},
      {{.Type = "text", .Target = "hi"}, true},
      {{.Type = "system", .Target = "shutdown"}, true},
      {{.Type = "launchbox", .Target = "g-1"}, true},
      {{.Type = "page", .Target = "p"}, true},
      {{.Type = "none"}, true},
      {{.Type = "open", .Target = "C:\\notes.txt"}, false},
      {{.Type = "command", .Target = "dir"}, false},
      {launch, true},
      {{.Type = "launch", .Target = "C:\\Tools\\other.exe"}, false},
      {withArgs, false},
      {withDir, false},
      {Macro({{.Type = "keys", .Target = "win+r"}, {.Type = "delay", .Value = 5}, launch}), true},
      {Macro({{.Type = "keys", .Target = "win+r"}, {.Type = "command", .Target = "x"}}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PhoneSafe(c.action, listed), c.want) << c.action.Type << " " << c.action.Target;
  }
  EXPECT_FALSE(PhoneSafe(launch, nullptr)) << "no library lists nothing";
}

TEST(Kinds, AsksWhenSpoken) {
  struct Case {
    Action action;
    bool want;
  };
  const std::vector<Case> cases = {
      {{.Type = "command", .Target = "backup.cmd"}, true},
      {{.Type = "launch", .Target = "C:\\x.exe"}, true},
      {{.Type = "launchbox", .Target = "g-1"}, true},
      {{.Type = "open", .Target = "C:\\notes.txt"}, true},
      {{.Type = "keys", .Target = "alt+f4"}, true},
      {{.Type = "text", .Target = "hello"}, true},
      {{.Type = "system", .Target = "lock"}, true},
      {{.Type = "system", .Target = "signout"}, true},
      {{.Type = "system", .Target = "shutdown"}, false},  // asks for its confirmation instead
      {{.Type = "system", .Target = "monitoroff"}, false},
      {{.Type = "url", .Target = "https://example.com"}, false},
      {{.Type = "media", .Target = "playpause"}, false},
      {{.Type = "volume", .Value = 30}, false},
      {{.Type = "page", .Target = "p"}, false},
      {{.Type = "none"}, false},
      {Macro({{.Type = "media", .Target = "next"}, {.Type = "delay", .Value = 5}}), false},
      {Macro({{.Type = "media", .Target = "next"}, {.Type = "text", .Target = "x"}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AsksWhenSpoken(c.action), c.want) << c.action.Type << " " << c.action.Target;
  }
}

}  // namespace
}  // namespace veltrano::actions
