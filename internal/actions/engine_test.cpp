/*
 * Checks how an action turns into platform calls, by running Engine against a FakePlatform and
 * comparing the recorded calls and the returned Status. The concurrency tests hold a fake
 * operation with Block, start actions through std::async, wait until the call has arrived, then
 * look at what else gets through before Release. Errors planted with FailOn show where a sequence
 * stops. The last test exercises the recorder itself, on which the other checks rest.
 */
#include "internal/actions/engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "internal/actions/fake_platform.h"

namespace veltrano::actions {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

Action Macro(std::vector<Action> steps) {
  return Action{.Type = "macro", .Steps = std::move(steps)};
}

// GoogleTest builds a new fixture for each TEST_F, so planted failures, blocked operations and
// running macros do not carry over from one test to the next.
struct EngineTest : ::testing::Test {
  // Declared before engine, whose initializer uses it; the test keeps this reference to arrange
  // failures and read the calls.
  std::shared_ptr<FakePlatform> fake = std::make_shared<FakePlatform>();
  Engine engine{fake};
  Context ctx = Context::Background();

  Status Run(const Action& a, bool confirmed = false) {
    return engine.Execute(ctx, Options{.Confirmed = confirmed}, a);
  }
};

TEST_F(EngineTest, RunsEachTypeThroughThePlatform) {
  struct Case {
    Action action;
    std::vector<std::string> calls;
  };
  // The numbers in TapKey and SendCombo are Windows virtual-key codes: 17 is Ctrl, 16 Shift, 84 T,
  // 174 and 175 volume down and up. One tap counts for two percent, so volup 10 gives 5 taps, 0
  // and 1 are raised to one tap, and 1000 is capped at 50. Setting a volume first taps down 50
  // times, enough to bring 100 percent to zero, then up: 40 needs 20 taps, 0 needs none.
  const std::vector<Case> cases = {
      {{.Type = "url", .Target = "  https://example.org/x  "}, {"OpenURL(https://example.org/x)"}},
      {{.Type = "open", .Target = "C:\\Docs"}, {"OpenPath(C:\\Docs)"}},
      {{.Type = "launch", .Target = "C:\\a.exe", .Args = "-x", .Dir = "C:\\"},
       {"Launch(C:\\a.exe, -x, C:\\)"}},
      {{.Type = "text", .Target = "hello"}, {"TypeText(hello)"}},
      {{.Type = "keys", .Target = "Ctrl+Shift+T"}, {"SendCombo(17+16+84)"}},
      {{.Type = "media", .Target = "playpause", .Value = 30}, {"TapKey(179, 1)"}},
      {{.Type = "media", .Target = "next"}, {"TapKey(176, 1)"}},
      {{.Type = "media", .Target = "volup", .Value = 10}, {"TapKey(175, 5)"}},
      {{.Type = "media", .Target = "volup", .Value = 0}, {"TapKey(175, 1)"}},
      {{.Type = "media", .Target = "volup", .Value = 1}, {"TapKey(175, 1)"}},
      {{.Type = "media", .Target = "voldown", .Value = 1000}, {"TapKey(174, 50)"}},
      {{.Type = "volume", .Value = 40}, {"TapKey(174, 50)", "TapKey(175, 20)"}},
      {{.Type = "volume", .Value = 0}, {"TapKey(174, 50)"}},
      {{.Type = "volume", .Value = 1}, {"TapKey(174, 50)", "TapKey(175, 1)"}},
      {{.Type = "volume", .Value = 100}, {"TapKey(174, 50)", "TapKey(175, 50)"}},
      {{.Type = "system", .Target = "lock"}, {"System(lock)"}},
      {{.Type = "command", .Target = "dir", .Dir = "C:\\"}, {"RunCommand(cmd, dir, C:\\, false)"}},
      {{.Type = "command", .Target = "ls", .Shell = "bash", .Hidden = true},
       {"RunCommand(bash, ls, , true)"}},
      {{.Type = "page", .Target = "abc"}, {}},
      {{.Type = "none"}, {}},
  };
  for (const auto& c : cases) {
    // Without this each comparison would also see the calls of the rows before it.
    fake->ClearCalls();
    Status s = Run(c.action);
    EXPECT_TRUE(s.ok()) << c.action.Describe() << ": " << s.error().message();
    EXPECT_EQ(fake->CallStrings(), c.calls) << c.action.Describe();
  }
}

// FakeVolumePlatform also implements VolumeSetter, and the engine then passes the percentage
// straight on: one SetVolume(40) in place of 50 taps down and 20 up.
TEST_F(EngineTest, VolumeSetterIsUsedWhenOffered) {
  auto vol = std::make_shared<FakeVolumePlatform>();
  Engine e(vol);
  ASSERT_TRUE(e.Execute(ctx, {}, Action{.Type = "volume", .Value = 40}).ok());
  EXPECT_EQ(vol->CallStrings(), std::vector<std::string>{"SetVolume(40)"});
}

// The fake records a call before failing it, so the tap down shows up; the missing TapKey(175, 20)
// proves that the engine gave up after the first error.
TEST_F(EngineTest, VolumeStopsWhenVolumeDownFails) {
  fake->FailOn("TapKey", Error("no input"));
  Status s = Run(Action{.Type = "volume", .Value = 40});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "no input");
  EXPECT_EQ(fake->CallStrings(), std::vector<std::string>{"TapKey(174, 50)"});
}

TEST_F(EngineTest, ConfirmationRequired) {
  const Action shutdown{.Type = "system", .Target = "shutdown"};
  Status s = Run(shutdown);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Is(ErrConfirmationRequired()));
  EXPECT_EQ(s.error().message(), "confirmation required");
  EXPECT_THAT(fake->Calls(), IsEmpty());

  // The step that needs confirmation comes second, yet nothing is typed: the macro is refused
  // before its first step runs.
  const Action macro = Macro({{.Type = "text", .Target = "x"}, shutdown});
  EXPECT_TRUE(Run(macro).error().Is(ErrConfirmationRequired()));
  EXPECT_THAT(fake->Calls(), IsEmpty());

  ASSERT_TRUE(Run(shutdown, /*confirmed=*/true).ok());
  EXPECT_EQ(fake->CallStrings(), std::vector<std::string>{"System(shutdown)"});
}

TEST_F(EngineTest, ErrorsForSingleActions) {
  fake->FailOn("OpenPath", Error("file not found"));
  const std::vector<std::pair<Action, std::string>> cases = {
      {{.Type = "launchbox", .Target = "game-1"}, "LaunchBox is not configured"},
      {{.Type = "open", .Target = "C:\\missing"}, "file not found"},
      {{.Type = "url", .Target = "file:///etc/passwd"}, "the file: scheme is not allowed"},
      {{.Type = "url", .Target = "C:\\Windows\\System32\\calc.exe"},
       "C: is a drive, not a link \u2014 use \u201cProgram\u201d or \u201cFile / folder\u201d for "
       "files and programs"},
      {{.Type = "delay", .Value = 5}, "delay is only valid inside a macro"},
      {{.Type = "bogus"}, "unknown action type \"bogus\""},
  };
  for (const auto& [a, want] : cases) {
    Status s = Run(a);
    ASSERT_FALSE(s.ok()) << want;
    EXPECT_EQ(s.error().message(), want);
    EXPECT_FALSE(s.error().Is(ErrConfirmationRequired()));
  }
  // Of the six rows, only the open action gets as far as the platform; the others are refused
  // before a call is made.
  EXPECT_EQ(fake->CallStrings(), std::vector<std::string>{"OpenPath(C:\\missing)"});
}

TEST_F(EngineTest, LaunchBoxRunnerOnceSet) {
  auto lb = std::make_shared<FakeLaunchBox>();
  engine.SetLaunchBox(lb);
  ASSERT_TRUE(Run(Action{.Type = "launchbox", .Target = "g-42"}).ok());
  EXPECT_EQ(lb->CallStrings(), std::vector<std::string>{"LaunchGame(g-42)"});

  // Setting a second runner replaces the first, and its error reaches the caller without a prefix.
  auto other = std::make_shared<FakeLaunchBox>();
  other->FailOn("LaunchGame", Error("launchbox is not running"));
  engine.SetLaunchBox(other);
  EXPECT_EQ(Run(Action{.Type = "launchbox", .Target = "g-42"}).error().message(),
            "launchbox is not running");
}

TEST_F(EngineTest, MacroStepFailureStopsAndWraps) {
  fake->FailOn("TypeText", Error("input blocked"));
  const Action m = Macro({{.Type = "keys", .Target = "ctrl+a"},
                          {.Type = "text", .Target = "hi"},
                          {.Type = "open", .Target = "x"}});
  Status s = Run(m);
  ASSERT_FALSE(s.ok());
  // Steps are counted from 1, so the text action at index 1 is step 2. The prefix names the step
  // and the cause follows unchanged.
  EXPECT_EQ(s.error().message(), "step 2 (Type text): input blocked");
  EXPECT_THAT(fake->CallStrings(), ElementsAre("SendCombo(17+65)", "TypeText(hi)"));
  // A failed macro must give its slot back, or two failures would use up the limit tested in
  // AtMostTwoMacrosAtOnce.
  EXPECT_EQ(engine.RunningMacros(), 0);
}

TEST_F(EngineTest, MacroRunsStepsInOrderWithDelays) {
  std::vector<std::chrono::milliseconds> slept;
  // Replacing the engine's Sleep hook records the delays and returns at once, so the test spends
  // no real time on them. A delay of 0 goes through the hook as well.
  engine.Sleep = [&](const Context&, std::chrono::milliseconds d) {
    slept.push_back(d);
    return OK();
  };
  const Action m = Macro({{.Type = "launch", .Target = "app"},
                          {.Type = "delay", .Value = 250},
                          {.Type = "keys", .Target = "alt f four"},
                          {.Type = "delay", .Value = 0}});
  ASSERT_TRUE(Run(m).ok());
  EXPECT_THAT(fake->CallStrings(), ElementsAre("Launch(app, , )", "SendCombo(18+115)"));
  EXPECT_THAT(slept, ElementsAre(std::chrono::milliseconds(250), std::chrono::milliseconds(0)));
}

TEST_F(EngineTest, MacroHonoursCancellation) {
  // Already cancelled: not a single step runs.
  Context done = Context::WithCancel(ctx);
  done.Cancel();
  Status s = engine.Execute(done, {}, Macro({{.Type = "open", .Target = "x"}}));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Is(Context::Canceled()));
  EXPECT_THAT(fake->Calls(), IsEmpty());

  // Cancelled during a 30-second delay: returns promptly, later steps never run.
  Context c = Context::WithCancel(ctx);
  const Action m = Macro({{.Type = "open", .Target = "first"},
                          {.Type = "delay", .Value = 30000},
                          {.Type = "text", .Target = "never"}});
  const auto start = std::chrono::steady_clock::now();
  // c and m are captured by reference and declared before result, whose destructor waits for the
  // async call; they therefore outlive it even if an assertion leaves the test early.
  auto result = std::async(std::launch::async, [&] { return engine.Execute(c, {}, m); });
  // Once the first step is recorded the macro is under way; the short sleep then gives it time to
  // enter the delay before the cancel.
  ASSERT_TRUE(fake->WaitCalls("OpenPath", 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  c.Cancel();
  // Ten seconds is well under the 30-second delay, so finishing in time means that the delay was
  // cut short.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  s = result.get();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().Is(Context::Canceled()));
  EXPECT_THAT(fake->CallsOf("TypeText"), IsEmpty());
  EXPECT_EQ(engine.RunningMacros(), 0);
}

TEST_F(EngineTest, AtMostTwoMacrosAtOnce) {
  fake->Block("OpenPath");
  fake->Block("Launch");
  auto first =
      std::async(std::launch::async, [&] { return Run(Macro({{.Type = "open", .Target = "a"}})); });
  auto second = std::async(std::launch::async,
                           [&] { return Run(Macro({{.Type = "launch", .Target = "b"}})); });
  // Both macros must be inside the platform before the third starts; otherwise the third could
  // take a slot and the result would depend on timing.
  ASSERT_TRUE(fake->WaitBlocked("OpenPath", 1));
  ASSERT_TRUE(fake->WaitBlocked("Launch", 1));

  // The third is refused at once, without waiting or queueing.
  Status third = Run(Macro({{.Type = "system", .Target = "lock"}}));
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error().message(), "two macros are already running; try again in a moment");
  EXPECT_TRUE(third.error().Is(ErrMacroLimit()));
  EXPECT_THAT(fake->CallsOf("System"), IsEmpty());

  // Single actions are not limited.
  EXPECT_TRUE(Run(Action{.Type = "system", .Target = "lock"}).ok());

  fake->Release("OpenPath");
  ASSERT_TRUE(first.get().ok());
  // The second macro is still held in Launch, so this shows that one freed slot is enough.
  Status next = Run(Macro({{.Type = "system", .Target = "monitoroff"}}));
  EXPECT_TRUE(next.ok()) << next.error().message();

  fake->Release("Launch");
  ASSERT_TRUE(second.get().ok());
  EXPECT_EQ(engine.RunningMacros(), 0);
}

TEST_F(EngineTest, InputLockCoversOnlyKeyboardInput) {
  fake->Block("TypeText");
  auto typing =
      std::async(std::launch::async, [&] { return Run(Action{.Type = "text", .Target = "one"}); });
  ASSERT_TRUE(fake->WaitBlocked("TypeText", 1));

  // Non-keyboard actions go through while input is being sent.
  EXPECT_TRUE(Run(Action{.Type = "open", .Target = "doc"}).ok());

  // Keyboard input waits for the text in progress.
  auto combo = std::async(std::launch::async,
                          [&] { return Run(Action{.Type = "keys", .Target = "ctrl+v"}); });
  EXPECT_EQ(combo.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Record notes a call before blocking it, so the empty list shows that the combo is waiting in
  // the engine and has not reached the platform.
  EXPECT_THAT(fake->CallsOf("SendCombo"), IsEmpty());

  fake->Release("TypeText");
  ASSERT_TRUE(typing.get().ok());
  ASSERT_TRUE(combo.get().ok());
  EXPECT_THAT(fake->CallStrings(),
              ElementsAre("TypeText(one)", "OpenPath(doc)", "SendCombo(17+86)"));
}

TEST(FakePlatform, RecordsFailsAndReleases) {
  FakePlatform f;
  f.FailOn("System", Error("unsupported"));
  EXPECT_EQ(f.System("sleep").error().message(), "unsupported");
  EXPECT_TRUE(f.OpenURL("https://x").ok());
  f.ClearFailures();
  EXPECT_TRUE(f.System("lock").ok());
  // System(sleep) is listed although it failed, and ClearFailures leaves the recorded calls alone.
  EXPECT_THAT(f.CallStrings(), ElementsAre("System(sleep)", "OpenURL(https://x)", "System(lock)"));
  // Comparing the fields is stricter than comparing the text: one argument "a, b" and two
  // arguments "a" and "b" give the same string.
  EXPECT_EQ(f.Calls()[0], (Call{"System", {"sleep"}}));
}

}  // namespace
}  // namespace veltrano::actions
