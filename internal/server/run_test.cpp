#include <gtest/gtest.h>

#include "internal/server/testing_deck.h"

namespace veltrano::server {
namespace {

using decktest::Act;
using decktest::Btn;
using decktest::Deck;
using decktest::DeckEnv;
using decktest::ErrorOf;

// confirm is left out rather than sent as false, so the unconfirmed cases also show that the field
// may be missing.
std::string RunBody(const std::string& id, bool confirm = false) {
  wire::Json j = wire::Json::object();
  j["buttonId"] = id;
  if (confirm) j["confirm"] = true;
  return wire::Encode(j);
}

actions::Action Macro(std::vector<actions::Action> steps) {
  auto a = Act("macro");
  a.Steps = std::move(steps);
  return a;
}

// A deck with one button of every outcome, and a second profile that reuses
// the id of the first profile's "dup".
std::vector<config::Profile> RunDeck() {
  auto backup = Act("launch", "C:\\Tools\\backup.exe");
  backup.Confirm = true;
  auto delay = Act("delay");
  delay.Value = 10;
  auto deck = Deck({
      Btn("off", "Off", Act("system", "shutdown")),
      Btn("rst", "Reboot", Act("system", "restart")),
      Btn("slp", "Nap", Act("system", "sleep")),
      Btn("out", "Bye", Act("system", "signout")),
      Btn("bak", "Backup", backup),
      Btn("mute", "Mute", Act("media", "mute")),
      Btn("nolabel", "", Act("media", "next")),
      Btn("pg", "More", Act("page", "pg2")),
      Btn("bad", "Broken", Act("system", "explode")),
      Btn("docs", "Docs", Act("url", "https://example.com/docs")),
      Btn("dup", "First", Act("media", "playpause")),
      Btn("mac", "Party", Macro({Act("media", "playpause"), delay, Act("media", "next")})),
      Btn("macfail", "Party2", Macro({Act("url", "https://example.com/x")})),
      Btn("lb", "Game", Act("launchbox", "game-1")),
  });
  // The copy keeps the rest of the first profile, but its one button has the id "dup" and another
  // action. FindButton takes the first match in profile order, so a run of "dup" must tap
  // playpause and not stop.
  auto second = deck[0];
  second.ID = "p2";
  second.Pages[0].ID = "pg2";
  second.Pages[0].Buttons = {Btn("dup", "Second", Act("media", "stop"))};
  deck.push_back(second);
  return deck;
}

TEST(ButtonRun, Outcomes) {
  DeckEnv env;
  env.SetDeck(RunDeck());
  env.fake->FailOn("OpenURL", Error("no browser"));
  const std::string token = env.AddDevice("Pixel");

  struct Case {
    std::string id;
    bool confirm;
    int status;
    std::string reply;                // the whole JSON reply
    std::vector<std::string> calls;   // platform calls, in order
    std::vector<std::string> logged;  // new log lines, in order
  };
  const std::string cantRun = "{\"ok\":false,\"error\":\"Couldn\u2019t open the link on the PC.\"}";
  const std::vector<Case> cases = {
      {"off",
       false,
       409,
       R"({"ok":false,"message":"Shut down the PC?","needsConfirm":true})",
       {},
       {R"(run button "Off" by Pixel: 409)"}},
      {"off",
       true,
       200,
       R"({"ok":true,"message":"Off"})",
       {"System(shutdown)"},
       {R"(run button "Off" by Pixel: 200)"}},
      {"rst",
       false,
       409,
       R"({"ok":false,"message":"Restart the PC?","needsConfirm":true})",
       {},
       {R"(run button "Reboot" by Pixel: 409)"}},
      {"slp",
       false,
       409,
       R"({"ok":false,"message":"Put the PC to sleep?","needsConfirm":true})",
       {},
       {R"(run button "Nap" by Pixel: 409)"}},
      {"out",
       false,
       409,
       R"({"ok":false,"message":"Sign out?","needsConfirm":true})",
       {},
       {R"(run button "Bye" by Pixel: 409)"}},
      {"bak",
       false,
       409,
       "{\"ok\":false,\"message\":\"Run \u201cBackup\u201d?\",\"needsConfirm\":true}",
       {},
       {R"(run button "Backup" by Pixel: 409)"}},
      {"bak",
       true,
       200,
       R"({"ok":true,"message":"Backup"})",
       {"Launch(C:\\Tools\\backup.exe, , )"},
       {R"(run button "Backup" by Pixel: 200)"}},
      // A confirmation nobody asked for does no harm.
      {"mute",
       true,
       200,
       R"({"ok":true,"message":"Mute"})",
       {"TapKey(173, 1)"},
       {R"(run button "Mute" by Pixel: 200)"}},
      {"nolabel",
       false,
       200,
       R"({"ok":true,"message":"Next track"})",
       {"TapKey(176, 1)"},
       {R"(run button "Next track" by Pixel: 200)"}},
      {"pg", false, 200, R"({"ok":true,"pageId":"pg2"})", {}, {}},
      {"bad",
       false,
       400,
       "{\"ok\":false,\"error\":\"This isn\u2019t set up right \u2014 check it in Veltrano on the "
       "PC.\"}",
       {},
       {R"(Broken failed: unknown system action "explode")",
        R"(run button "Broken" by Pixel: 400)"}},
      {"docs",
       false,
       422,
       cantRun,
       {"OpenURL(https://example.com/docs)"},
       {"Docs failed: no browser", R"(run button "Docs" by Pixel: 422)"}},
      {"dup",
       false,
       200,
       R"({"ok":true,"message":"First"})",
       {"TapKey(179, 1)"},
       {R"(run button "First" by Pixel: 200)"}},
      {"missing",
       false,
       404,
       "{\"error\":\"button not found \u2014 pull down to refresh\",\"ok\":false}",
       {},
       {}},
      {"",
       false,
       404,
       "{\"error\":\"button not found \u2014 pull down to refresh\",\"ok\":false}",
       {},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + (c.confirm ? " confirmed" : ""));
    env.fake->ClearCalls();
    std::size_t logBefore = env.Log().size();
    auto r = env.Phone("POST", "/api/run", token, RunBody(c.id, c.confirm));
    EXPECT_EQ(r.Status(), c.status);
    EXPECT_EQ(r.Body(), c.reply + "\n");
    EXPECT_EQ(r.Header().Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(env.fake->CallStrings(), c.calls);
    auto log = env.Log();
    EXPECT_EQ(
        std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(logBefore), log.end()),
        c.logged);
  }
}

// A failed run: the phone shows a short sentence for what could not be
// done, the settings page the full reason, and the log keeps the reason.
TEST(ButtonRun, FailuresShortOnPhonesInFullOnThePC) {
  struct Case {
    actions::Action action;
    std::string failingCall, phoneText;
    std::string shown = {};  // the PC's short reason for people, if it gave one
  };
  auto volume = Act("volume");
  volume.Value = 30;
  const std::vector<Case> cases = {
      {volume, "TapKey", "Couldn\u2019t set the volume on the PC."},
      {Act("media", "volup"), "TapKey", "Couldn\u2019t change the volume on the PC."},
      {Act("media", "mute"), "TapKey", "Couldn\u2019t change the volume on the PC."},
      {Act("media", "next"), "TapKey", "Couldn\u2019t control the music or video on the PC."},
      {Act("url", "https://example.com/"), "OpenURL", "Couldn\u2019t open the link on the PC."},
      {Act("open", "C:\\notes.txt"), "OpenPath", "Couldn\u2019t open that on the PC."},
      {Act("launch", "C:\\Tools\\x.exe"), "Launch", "Couldn\u2019t start the program on the PC."},
      {Act("text", "hello"), "TypeText", "Couldn\u2019t type the text on the PC."},
      {Act("keys", "ctrl+c"), "SendCombo", "Couldn\u2019t press the keys on the PC."},
      {Act("system", "lock"), "System", "Couldn\u2019t lock the PC."},
      {Act("system", "lock"), "System",
       "Couldn\u2019t lock the PC \u2014 no screen locker answered.", "no screen locker answered"},
      {Act("system", "monitoroff"), "System", "Couldn\u2019t turn off the PC\u2019s screen."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action.Type + " " + c.action.Target);
    DeckEnv env;
    env.SetDeck(Deck({Btn("b1", "Thing", c.action)}));
    const std::string reason =
        "cannot " + c.failingCall + ": helper-tool is not installed (see /usr/share/doc)";
    env.fake->FailOn(c.failingCall, c.shown.empty() ? Error(reason) : Error(reason).WithReason(c.shown));
    const std::string token = env.AddDevice("Pixel");

    auto phone = env.Phone("POST", "/api/run", token, RunBody("b1"));
    EXPECT_EQ(phone.Status(), 422);
    EXPECT_EQ(ErrorOf(phone.Body()), c.phoneText);
    auto admin = env.Admin("POST", "/api/run", RunBody("b1"));
    EXPECT_EQ(admin.Status(), 422);
    EXPECT_EQ(ErrorOf(admin.Body()), reason);
    EXPECT_TRUE(env.Logged("Thing failed: " + reason));
  }
}

// Every kind of action and every failure has a sentence of its own shape.
TEST(ButtonRun, PhoneTextsAreSentences) {
  for (std::string type : {"url", "open", "launch", "text", "keys", "media", "volume", "system",
                           "command", "launchbox", "macro", "page", "none", "unknown"}) {
    for (int status : {400, 422, 500}) {
      const std::string t = phoneText(Act(type, "x"), status);
      SCOPED_TRACE(type + " " + std::to_string(status) + ": " + t);
      EXPECT_FALSE(t.empty());
      EXPECT_TRUE(t[0] >= 'A' && t[0] <= 'Z');
      EXPECT_TRUE(t.ends_with("."));
      EXPECT_LE(t.size(), 70u);
    }
  }
}

// Macros and LaunchBox games are answered with 200 before their outcome is known, so "macfail" and
// "lb" get the same kind of reply as a run that works. Their failure can show up in the log alone.
TEST(ButtonRun, BackgroundRunsAnswerAtOnceAndOnlyLogFailures) {
  DeckEnv env;
  env.SetDeck(RunDeck());
  env.fake->FailOn("OpenURL", Error("no browser"));
  struct Case {
    std::string id, label;
    std::vector<std::string> calls;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"mac", "Party", {"TapKey(179, 1)", "TapKey(176, 1)"}, false},
      {"macfail", "Party2", {"OpenURL(https://example.com/x)"}, true},
      // No LaunchBox library is loaded, so the engine refuses the game.
      {"lb", "Game", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    env.fake->ClearCalls();
    // Held until the reply is in, so the reply cannot wait for the run.
    env.fake->Block("TapKey");
    auto r = env.Admin("POST", "/api/run", RunBody(c.id));
    EXPECT_EQ(r.Status(), 200);
    EXPECT_EQ(r.Body(), R"({"ok":true,"message":")" + c.label +
                            R"(","async":true})"
                            "\n");
    env.fake->Release("TapKey");
    // The background thread writes its log line before it lowers the running count, so after this
    // wait both the calls and a failure line are complete.
    ASSERT_TRUE(env.app.WaitBackgroundRuns(std::chrono::seconds(10)));
    EXPECT_EQ(env.fake->CallStrings(), c.calls);
    bool failLogged = false;
    // Lines from earlier cases are still here. The colon and space after "failed" and the full
    // label before it keep "Party" from matching a line about "Party2".
    for (const auto& l : env.Log()) failLogged |= l.starts_with(c.label + " failed: ");
    EXPECT_EQ(failLogged, c.fails);
    EXPECT_TRUE(env.Logged("run button \"" + c.label + "\" by This PC: 200"));
  }
}

TEST(ButtonRun, BadBodiesAndPause) {
  DeckEnv env;
  env.SetDeck(RunDeck());
  const std::string token = env.AddDevice();
  // The first two bodies fail in readJSON, which adds the prefix itself. The other three parse but
  // have the wrong shape, so DecodeRunReq refuses them and handleRun adds the prefix.
  for (const std::string body :
       {"", "{", "[]", R"({"buttonId":5})", R"({"buttonId":"mute","confirm":"yes"})"}) {
    SCOPED_TRACE(body);
    auto r = env.Phone("POST", "/api/run", token, body);
    EXPECT_EQ(r.Status(), 400);
    EXPECT_TRUE(ErrorOf(r.Body()).starts_with("bad request body: ")) << r.Body();
  }
  EXPECT_TRUE(env.fake->Calls().empty());

  // The body is now a valid one for a button that worked before, so the 423 can come only from the
  // pause.
  env.SetSettings([](config::Settings& s) { s.Paused = true; });
  auto r = env.Phone("POST", "/api/run", token, RunBody("mute"));
  EXPECT_EQ(r.Status(), 423);
  EXPECT_EQ(ErrorOf(r.Body()), "Veltrano is paused on the PC");
  EXPECT_TRUE(env.fake->Calls().empty());
}

// Calls execute without a request, so nothing but the action itself can cause the refusal. The
// blank target fails validation even though the run is confirmed.
TEST(ButtonRun, ExecuteChecksTheActionItself) {
  DeckEnv env;
  auto empty = Act("launch", "  ");
  auto rep = env.app.execute(true, "Nothing", empty);
  EXPECT_EQ(rep.status, 400);
  EXPECT_EQ(wire::Encode(ToJSON(rep.result)), R"({"ok":false,"error":"target is required"})");
  // A macro with a step that needs confirmation asks first, by its label.
  rep = env.app.execute(false, "Night", Macro({Act("media", "mute"), Act("system", "sleep")}));
  // The step asks for confirmation on behalf of the whole macro. The text is looked up by the
  // macro's own target, not the step's, so the reply names the label instead of asking about
  // sleep.
  EXPECT_EQ(rep.status, 409);
  EXPECT_EQ(rep.result.message, "Run \u201cNight\u201d?");
  EXPECT_TRUE(env.fake->Calls().empty());
}

// Covers an id with the "lib:" prefix, which is cut off, and one without it, which is stored as it
// is.
TEST(ButtonRun, LastGameIsStoredWithoutPrefixOrRevision) {
  DeckEnv env;
  std::int64_t rev = env.store->Get().Rev;
  for (const std::string id : {"lib:st0123456789abcdef", "ep0123456789abcdef"}) {
    env.app.setLastGame(id);
    EXPECT_EQ(env.store->Get().LastGame, id.substr(id.starts_with("lib:") ? 4 : 0));
  }
  // Remembering a game leaves the revision alone, although the configuration was written twice.
  EXPECT_EQ(env.store->Get().Rev, rev);
  // A second store opened on the same file shows that the value reached the disk and not just
  // memory.
  auto reread = config::Store::Open(env.dir / "config.json");
  ASSERT_TRUE(reread.status.ok());
  EXPECT_EQ(reread.store->Get().LastGame, "ep0123456789abcdef");
}

}  // namespace
}  // namespace veltrano::server
