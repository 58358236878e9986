#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "internal/server/testing_deck.h"
#include "internal/server/vendor.h"

namespace veltrano::server {
namespace {

using decktest::DeckEnv;
using decktest::ErrorOf;
using decktest::JSON;

// The server's own copies of these two texts are private to its source file, so the wording is
// repeated here. A change to either side has to be made in both.
const std::string kBadPorts = "ports must be three different numbers between 1024 and 65535";
const std::string kNoLaunchBox =
    "that folder doesn't contain LaunchBox (no Data\\Platforms folder)";
// This text comes only from the test hook below. Finding it in a reply shows that the server
// passes the hook's message on unchanged.
const std::string kAdminPortLater = "the settings-page port changes after Veltrano restarts";

// Names come out in the order the JSON value holds them, so comparing the result with a list
// checks the order of members as well as their presence.
std::vector<std::string> Keys(const wire::Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Records what the server asks the desktop to open; fails when told to.
class RecordingExtras : public Extras {
 public:
  // The interface asks for this method; it fails at once because these tests need no icons.
  Result<std::string> ExtractIconPNG(const std::string&, int) override {
    return Error("no icons here");
  }
  // The target is recorded before the failure is considered, so a refused call still shows up in
  // opened.
  Status OpenBrowser(const std::string& target) override {
    opened.push_back(target);
    if (!failWith.empty()) return Error(failWith);
    return OK();
  }
  std::vector<std::string> opened;
  // While this is empty, opening succeeds; any text makes later calls fail with that text as the
  // message.
  std::string failWith;
};

// The settings hook as the application has it, as far as these tests need:
// it records each call and reports what it cannot apply at once.
struct HookRecord {
  int calls = 0;
  // Both hold the latest call only. A new call overwrites them, and calls tells whether one
  // happened.
  config::Settings old, now;
};
// The record is captured by reference, so it has to stay alive for as long as requests can reach
// the hook.
void RecordHook(DeckEnv& env, HookRecord& rec) {
  env.app.OnSettings = [&rec](const config::Settings& old, const config::Settings& now) {
    ++rec.calls;
    rec.old = old;
    rec.now = now;
    // Only a changed settings-page port is reported: going from 8766 to 9100 gives the warning,
    // while a new theme gives none. By this time the server has already stored the new record.
    if (old.AdminPort != now.AdminPort) return Status(Error(kAdminPortLater));
    return OK();
  };
}

// Gives the whole record in the form a save expects. Tests edit this copy, because a member
// missing from the body is not filled in from the store.
wire::Json CurrentSettings(DeckEnv& env) { return config::ToJSON(env.store->Get().Settings); }

TEST(AdminSettings, Reply) {
  DeckEnv env;
  env.Listen();  // gives the server its certificate authority
  // Steam is added first but epic comes first in the expected counts, so the reply's order does
  // not depend on the order of adding.
  env.AddLibrary("steam", {{"Portal", "steam://rungameid/400"}, {"Hades", "steam://x/1"}});
  env.AddLibrary("epic", {{"Fortnite", "com.epic://fn"}});
  env.SetSettings([](config::Settings& s) {
    s.Theme = "sunset";
    s.PCName = "Den PC";
  });

  auto r = env.Admin("GET", "/api/admin/settings");
  ASSERT_EQ(r.Status(), 200) << r.Body();
  EXPECT_EQ(r.Header().Get("Cache-Control"), "no-store");
  wire::Json j = JSON(r.Body());
  // The order of the reply's members is part of what is checked, not just their names.
  EXPECT_EQ(Keys(j),
            (std::vector<std::string>{"settings", "themes", "dataDir", "fingerprint", "version",
                                      "libraryCounts", "imported", "os", "logDir"}));
  EXPECT_EQ(j["settings"], CurrentSettings(env));
  EXPECT_EQ(j["settings"]["pcName"], "Den PC");
  EXPECT_EQ(wire::Encode(j["themes"]), R"(["midnight","oled","arcade","ocean","sunset","light"])");
  EXPECT_EQ(j["dataDir"], env.dir.string());
  EXPECT_EQ(j["fingerprint"], env.tls->Fingerprint());
  // The handler sends an empty fingerprint when it has no TLS object, and two empty strings would
  // pass the comparison above; this rules that out.
  EXPECT_FALSE(j["fingerprint"].get<std::string>().empty());
  EXPECT_EQ(j["version"], "1.4.0");
  EXPECT_EQ(wire::Encode(j["libraryCounts"]), R"({"epic":1,"steam":2})");
  EXPECT_EQ(Keys(j["imported"]), (std::vector<std::string>{"epic", "steam"}));
  // The handler cuts the import time down to whole seconds, so the pattern has no room for a
  // fraction. The match must cover the whole string.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  for (const auto& [source, when] : j["imported"].items())
    EXPECT_TRUE(std::regex_match(when.get<std::string>(), stamp)) << source << ": " << when;
  EXPECT_EQ(j["os"], "windows");
  EXPECT_EQ(j["logDir"], (env.dir / "logs").string());
}

TEST(AdminSettings, ChecksBeforeSaving) {
  const std::filesystem::path lbFolder =
      std::filesystem::temp_directory_path() / ("veltrano-lb-" + config::NewID());
  const std::filesystem::path lbFile =
      std::filesystem::temp_directory_path() / ("veltrano-lbf-" + config::NewID());
  const std::filesystem::path notLB =
      std::filesystem::temp_directory_path() / ("veltrano-notlb-" + config::NewID());
  std::filesystem::create_directories(lbFolder / "Data" / "Platforms");
  std::filesystem::create_directories(lbFile / "Data");
  std::ofstream(lbFile / "Data" / "Platforms") << "x";
  std::filesystem::create_directories(notLB / "Data");

  std::string emoji40;
  for (int i = 0; i < 40; ++i) emoji40 += "\U0001F3AE";

  using Edit = std::function<void(wire::Json&)>;
  auto ports = [](std::int64_t https, std::int64_t http, std::int64_t admin) -> Edit {
    return [=](wire::Json& s) {
      s["httpsPort"] = https;
      s["httpPort"] = http;
      s["adminPort"] = admin;
    };
  };
  auto set = [](std::string key, wire::Json v) -> Edit {
    return [=](wire::Json& s) { s[key] = v; };
  };
  struct Case {
    std::string name;
    Edit edit;
    std::string error;  // empty: saved
    // What the stored record holds for the edited member, when not the sent value.
    std::function<void(const config::Settings&)> stored;
  };
  const std::vector<Case> cases = {
      {"default ports", ports(8765, 8764, 8766), ""},
      {"lowest and highest", ports(1024, 65535, 1025), ""},
      {"same port twice", ports(8765, 8765, 8766), kBadPorts},
      {"all the same", ports(9000, 9000, 9000), kBadPorts},
      {"admin equals http", ports(8765, 8766, 8766), kBadPorts},
      {"below 1024", ports(1023, 8764, 8766), kBadPorts},
      {"above 65535", ports(8765, 65536, 8766), kBadPorts},
      {"negative", ports(8765, 8764, -8766), kBadPorts},
      {"no adminPort", [](wire::Json& s) { s.erase("adminPort"); }, kBadPorts},
      {"40 emoji", set("pcName", emoji40), ""},
      {"41 letters", set("pcName", std::string(41, 'a')), "PC name is too long"},
      {"40 letters in spaces", set("pcName", "  " + std::string(40, 'b') + "\t"), "",
       [](const config::Settings& s) { EXPECT_EQ(s.PCName, std::string(40, 'b')); }},
      {"only spaces", set("pcName", "   "), "",
       [](const config::Settings& s) { EXPECT_EQ(s.PCName, ""); }},
      {"theme ocean", set("theme", "ocean"), ""},
      {"theme light", set("theme", "light"), ""},
      {"theme Ocean", set("theme", "Ocean"), "unknown theme"},
      {"no theme", [](wire::Json& s) { s.erase("theme"); }, "unknown theme"},
      {"theme with space", set("theme", "ocean "), "unknown theme"},
      {"LaunchBox cleared", set("launchBoxRoot", ""), ""},
      {"LaunchBox folder", set("launchBoxRoot", " " + lbFolder.string() + " "), "",
       [&](const config::Settings& s) { EXPECT_EQ(s.LaunchBoxRoot, lbFolder.string()); }},
      {"Platforms as a file", set("launchBoxRoot", lbFile.string()), ""},
      {"no Data/Platforms", set("launchBoxRoot", notLB.string()), kNoLaunchBox},
      {"missing folder", set("launchBoxRoot", (notLB / "gone").string()), kNoLaunchBox},
      {"spaces only folder", set("launchBoxRoot", "  "), "",
       [](const config::Settings& s) { EXPECT_EQ(s.LaunchBoxRoot, ""); }},
      {"every switch flipped",
       [](wire::Json& s) {
         for (const char* k : {"autoStart", "allowPhoneEdit", "allowPhoneScripts",
                               "allowHttpControl", "updateCheck", "mediaStrip", "paused",
                               "allowPhoneInput", "showNowPlaying"})
           s[k] = !s[k].get<bool>();
       },
       ""},
      {"keys in other letter case",
       [](wire::Json& s) {
         s.erase("theme");
         s["THEME"] = "arcade";
         s["Unknown"] = 1;
       },
       "", [](const config::Settings& s) { EXPECT_EQ(s.Theme, "arcade"); }},
  };

  DeckEnv env;
  HookRecord hook;
  RecordHook(env, hook);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const config::Config before = env.store->Get();
    wire::Json body = config::ToJSON(before.Settings);
    c.edit(body);
    const int callsBefore = hook.calls;

    auto r = env.Admin("PUT", "/api/admin/settings", wire::Encode(body));
    const config::Config after = env.store->Get();
    if (!c.error.empty()) {
      EXPECT_EQ(r.Status(), 400);
      EXPECT_EQ(ErrorOf(r.Body()), c.error);
      EXPECT_EQ(after, before);
      EXPECT_EQ(hook.calls, callsBefore);
      continue;
    }
    ASSERT_EQ(r.Status(), 200) << r.Body();
    EXPECT_EQ(r.Body(), before.Settings.AdminPort == after.Settings.AdminPort
                            ? "{\"ok\":true}\n"
                            : "{\"ok\":true,\"warning\":\"" + kAdminPortLater + "\"}\n");
    EXPECT_EQ(after.Rev, before.Rev + 1);
    EXPECT_EQ(hook.calls, callsBefore + 1);
    EXPECT_EQ(hook.old, before.Settings);
    EXPECT_EQ(hook.now, after.Settings);
    if (c.stored) {
      c.stored(after.Settings);
    } else {
      config::Settings sent;
      ASSERT_TRUE(config::Decode(body, sent, "").ok());
      EXPECT_EQ(after.Settings, sent);
    }
    // What is live is what the file holds.
    auto onDisk = config::Load(env.ConfigBytes());
    ASSERT_TRUE(onDisk.ok());
    EXPECT_EQ(onDisk->config.Settings, after.Settings);
    EXPECT_EQ(onDisk->config.Rev, after.Rev);
  }
  for (const auto& p : {lbFolder, lbFile, notLB}) std::filesystem::remove_all(p);
}

TEST(AdminSettings, UnreadableBodies) {
  struct Case {
    std::string body;
    std::string mentions;  // besides the prefix
  };
  // An empty second member asks for the prefix alone. A wrong type must be named by its field: a
  // port sent as a string and a switch sent as a number are refused, not converted.
  const std::vector<Case> cases = {
      {"", ""},
      {"{\"httpsPort\": 8765", ""},
      {"{\"httpsPort\": \"8765\"}", "field httpsPort"},
      {"{\"paused\": 1}", "field paused"},
      {"[]", "cannot unmarshal array"},
  };
  DeckEnv env;
  HookRecord hook;
  RecordHook(env, hook);
  const config::Config before = env.store->Get();
  for (const auto& c : cases) {
    auto r = env.Admin("PUT", "/api/admin/settings", c.body);
    EXPECT_EQ(r.Status(), 400) << c.body;
    const std::string e = ErrorOf(r.Body());
    EXPECT_TRUE(e.starts_with("bad request body: ")) << c.body << " -> " << e;
    // Searching for an empty string succeeds at position 0, so cases without a particular text
    // pass here.
    EXPECT_NE(e.find(c.mentions), std::string::npos) << c.body << " -> " << e;
  }
  EXPECT_EQ(env.store->Get(), before);
  EXPECT_EQ(hook.calls, 0);
}

TEST(AdminSettings, HookProblemsAreAWarning) {
  DeckEnv env;
  HookRecord hook;
  RecordHook(env, hook);
  const config::Config before = env.store->Get();

  wire::Json body = CurrentSettings(env);
  // A valid port, different from the other two, so the save passes the checks and only the hook
  // has something to report.
  body["adminPort"] = 9100;
  auto r = env.Admin("PUT", "/api/admin/settings", wire::Encode(body));
  ASSERT_EQ(r.Status(), 200) << r.Body();
  EXPECT_EQ(r.Body(), "{\"ok\":true,\"warning\":\"" + kAdminPortLater + "\"}\n");
  EXPECT_EQ(env.store->Get().Settings.AdminPort, 9100);
  EXPECT_EQ(env.store->Get().Rev, before.Rev + 1);
  EXPECT_TRUE(env.Logged("applying settings: " + kAdminPortLater));
  // The handler returns as soon as it has sent the warning, so the plain success line must not be
  // logged for this save.
  EXPECT_FALSE(env.Logged("settings updated"));

  // The same record again changes no port: no warning, one more revision.
  r = env.Admin("PUT", "/api/admin/settings", wire::Encode(body));
  EXPECT_EQ(r.Body(), "{\"ok\":true}\n");
  EXPECT_EQ(env.store->Get().Rev, before.Rev + 2);
  // The first save did not log this line, so it can only stem from the second.
  EXPECT_TRUE(env.Logged("settings updated"));

  // Without a hook the save stands alone.
  env.app.OnSettings = nullptr;
  body["theme"] = "oled";
  r = env.Admin("PUT", "/api/admin/settings", wire::Encode(body));
  EXPECT_EQ(r.Body(), "{\"ok\":true}\n");
  EXPECT_EQ(env.store->Get().Settings.Theme, "oled");
  // The third save ran with no hook installed, so the count stays at the two earlier calls.
  EXPECT_EQ(hook.calls, 2);
}

TEST(AdminSettings, UnwritableFileIsAFailureAndNotApplied) {
  DeckEnv env;
  HookRecord hook;
  RecordHook(env, hook);
  // A folder where each write's temporary file belongs makes every write fail.
  std::filesystem::create_directories(env.dir / "config.json.tmp" / "occupied");
  // Read after the obstacle is in place and before the request, to show that the failed save
  // leaves the file's bytes alone.
  const std::string onDisk = env.ConfigBytes();

  wire::Json body = CurrentSettings(env);
  // A valid theme, so the request gets past the checks and fails only when the store writes.
  body["theme"] = "arcade";
  auto r = env.Admin("PUT", "/api/admin/settings", wire::Encode(body));
  EXPECT_EQ(r.Status(), 500);
  EXPECT_NE(ErrorOf(r.Body()).find("config.json"), std::string::npos) << r.Body();
  // The hook runs only after a successful store update; otherwise the application would act on
  // settings that were not saved.
  EXPECT_EQ(hook.calls, 0);
  EXPECT_FALSE(env.Logged("settings updated"));
  EXPECT_EQ(env.ConfigBytes(), onDisk);
}

// Concurrent saves are serialised: every one counts once, the last one wins
// whole.
TEST(AdminSettings, ConcurrentSavesEachRaiseTheRevisionOnce) {
  DeckEnv env;
  const std::int64_t rev = env.store->Get().Rev;
  const std::vector<std::string> themes = {"oled", "arcade", "ocean", "sunset"};
  std::vector<std::thread> savers;
  // Atomic because four threads count their successes into it.
  std::atomic<int> ok{0};
  for (const auto& theme : themes)
    savers.emplace_back([&, theme] {
      wire::Json body = CurrentSettings(env);
      body["theme"] = theme;
      // The name is tied to the theme, so a record mixed from two saves would show as a mismatch
      // at the end.
      body["pcName"] = "PC " + theme;
      for (int i = 0; i < 5; ++i)
        if (env.Admin("PUT", "/api/admin/settings", wire::Encode(body)).Status() == 200) ++ok;
    });
  for (auto& t : savers) t.join();
  // Four threads with five saves each make 20. The revision must rise by the same number, even
  // though a thread repeats an identical record.
  EXPECT_EQ(ok, 20);
  const config::Config c = env.store->Get();
  EXPECT_EQ(c.Rev, rev + 20);
  EXPECT_EQ(c.Settings.PCName, "PC " + c.Settings.Theme);
}

TEST(AdminSettings, PauseStopsPhonesNotTheSettingsPage) {
  DeckEnv env;
  const std::string token = env.AddDevice();
  // Shows that the token works before the pause, so the 423 further down is due to the pause and
  // not to a bad device.
  ASSERT_EQ(env.Phone("GET", "/api/rev", token).Status(), 200);

  wire::Json body = CurrentSettings(env);
  body["paused"] = true;
  ASSERT_EQ(env.Admin("PUT", "/api/admin/settings", wire::Encode(body)).Status(), 200);
  auto phone = env.Phone("GET", "/api/state", token);
  EXPECT_EQ(phone.Status(), 423);
  EXPECT_EQ(ErrorOf(phone.Body()), "Veltrano is paused on the PC");
  // The settings page can still read the revision while paused, and the reply tells it about the
  // pause.
  auto rev = env.Admin("GET", "/api/rev");
  ASSERT_EQ(rev.Status(), 200);
  EXPECT_EQ(JSON(rev.Body())["paused"], true);
  EXPECT_EQ(env.Admin("GET", "/api/admin/settings").Status(), 200);
}

TEST(AdminSettings, EveryRouteNeedsTheKey) {
  DeckEnv env;
  // Watches for side effects: a request refused for its key must not have opened anything.
  auto extras = std::make_shared<RecordingExtras>();
  env.app.Extras = extras;
  const config::Config before = env.store->Get();
  struct Case {
    std::string method, path, body;
  };
  const std::vector<Case> cases = {
      {"GET", "/api/admin/settings", ""},
      {"PUT", "/api/admin/settings", wire::Encode(CurrentSettings(env))},
      {"GET", "/api/admin/logs", ""},
      {"GET", "/api/admin/permissions", ""},
      {"POST", "/api/admin/permissions/open", R"({"which":"input"})"},
      {"POST", "/api/admin/open", R"({"target":"data"})"},
  };
  // An empty entry means the header is left out altogether; the other is sent but is not the
  // server's key. Both must get the same 401 and message.
  for (const std::string key : {"", "0123456789abcdef"}) {
    for (const auto& c : cases) {
      httpx::Headers h;
      h.Set("Host", "127.0.0.1:8766");
      if (!key.empty()) h.Set("X-Veltrano-Admin", key);
      // The headers are built by hand here because the Admin helper's requests are let in, which
      // would hide the check under test.
      auto r = env.Do(env.admin, c.method, c.path, h, c.body);
      EXPECT_EQ(r.Status(), 401) << c.method << " " << c.path;
      EXPECT_EQ(ErrorOf(r.Body()), "open Veltrano settings from the tray icon");
    }
  }
  // Phones have none of these routes.
  const std::string token = env.AddDevice();
  for (const auto& c : cases) {
    // A GET falls through to the web files, of which this server has none.
    EXPECT_EQ(env.Phone(c.method, c.path, token, c.body).Status(), c.method == "GET" ? 404 : 405)
        << c.path;
  }
  EXPECT_TRUE(extras->opened.empty());
  EXPECT_EQ(env.store->Get().Settings, before.Settings);
}

TEST(AdminLogs, TailOrAbsent) {
  DeckEnv env;
  auto r = env.Admin("GET", "/api/admin/logs");
  ASSERT_EQ(r.Status(), 200);
  // With no log source installed the member is null, which the page can tell apart from the empty
  // array of a log without lines.
  EXPECT_EQ(r.Body(), "{\"lines\":null}\n");

  // A log of 1000 lines, of which the server asks for the newest.
  std::vector<std::string> written;
  for (int i = 1; i <= 1000; ++i) written.push_back("line " + std::to_string(i) + "\n");
  int asked = -1;
  env.app.LogTail = [&](int n) {
    asked = n;
    return std::vector<std::string>(written.end() - n, written.end());
  };
  wire::Json j = JSON(env.Admin("GET", "/api/admin/logs").Body());
  EXPECT_EQ(asked, 300);
  ASSERT_EQ(j["lines"].size(), 300u);
  EXPECT_EQ(j["lines"].front(), "line 701\n");
  EXPECT_EQ(j["lines"].back(), "line 1000\n");

  env.app.LogTail = [](int) { return std::vector<std::string>{}; };
  EXPECT_EQ(env.Admin("GET", "/api/admin/logs").Body(), "{\"lines\":[]}\n");
}

TEST(AdminPermissions, ListAndOpen) {
  DeckEnv env;
  EXPECT_EQ(env.Admin("GET", "/api/admin/permissions").Body(), "{\"os\":\"windows\"}\n");
  auto r = env.Admin("POST", "/api/admin/permissions/open", R"({"which":"input"})");
  // Without an opener the answer is 400 whatever page was asked for.
  EXPECT_EQ(r.Status(), 400);
  EXPECT_EQ(ErrorOf(r.Body()), "not needed on this computer");

  env.app.OS = "linux";
  // Neither name is "os", so the handler adds the system's name beside them. Its reply is sorted
  // by key, which puts "os" between the two.
  env.app.Permissions = [] {
    return std::map<std::string, wire::Json>{{"screen", "granted"}, {"accessibility", false}};
  };
  EXPECT_EQ(env.Admin("GET", "/api/admin/permissions").Body(),
            "{\"accessibility\":false,\"os\":\"linux\",\"screen\":\"granted\"}\n");

  std::vector<std::string> asked;
  env.app.OpenPermission = [&](const std::string& which) -> Status {
    // Noted before the refusal, so the list at the end holds the failed request too.
    asked.push_back(which);
    if (which == "screen") return Error("the screen-sharing page cannot be opened");
    return OK();
  };
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // Member names match in any letter case, so "Which" works. The empty name from an unreadable
  // body still reaches the opener, which here refuses only "screen".
  const std::vector<Case> cases = {
      {R"({"which":"accessibility"})", 200, ""},
      {R"({"Which":"input"})", 200, ""},
      {R"({"which":"screen"})", 400, "the screen-sharing page cannot be opened"},
      {"not json", 200, ""},  // an unreadable body asks for ""
  };
  for (const auto& c : cases) {
    auto res = env.Admin("POST", "/api/admin/permissions/open", c.body);
    EXPECT_EQ(res.Status(), c.status) << c.body;
    if (c.error.empty())
      EXPECT_EQ(res.Body(), "{\"ok\":true}\n");
    else
      EXPECT_EQ(ErrorOf(res.Body()), c.error);
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"accessibility", "input", "screen", ""}));
}

TEST(AdminOpen, Targets) {
  DeckEnv env;
  auto extras = std::make_shared<RecordingExtras>();
  env.app.Extras = extras;
  struct Case {
    std::string body;
    int status;
    std::string opened;  // empty: nothing opened
    std::string error;
  };
  // Member names ignore letter case but values do not: "TARGET" with "data" opens the folder,
  // "target" with "Data" is refused. A path such as "/etc" is not one of the four known words, so
  // it is never passed to the desktop. A number or an unreadable body counts as an empty target
  // and ends the same way.
  const std::vector<Case> cases = {
      {R"({"target":"download"})", 200, std::string(kDownloadPage), ""},
      {R"({"target":"help"})", 200, std::string(kHelpPage), ""},
      {R"({"target":"logs"})", 200, (env.dir / "logs").string(), ""},
      {R"({"TARGET":"data"})", 200, env.dir.string(), ""},
      {R"({"target":"Data"})", 400, "", "unknown link"},
      {R"({"target":"/etc"})", 400, "", "unknown link"},
      {R"({"target":7})", 400, "", "unknown link"},
      {R"({})", 400, "", "unknown link"},
      {"", 400, "", "unknown link"},
      {"{", 400, "", "unknown link"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the comparison below sees only what this request opened.
    extras->opened.clear();
    auto r = env.Admin("POST", "/api/admin/open", c.body);
    EXPECT_EQ(r.Status(), c.status) << c.body;
    if (c.error.empty())
      EXPECT_EQ(r.Body(), "{\"ok\":true}\n");
    else
      EXPECT_EQ(ErrorOf(r.Body()), c.error);
    EXPECT_EQ(extras->opened,
              c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened})
        << c.body;
  }

  extras->failWith = "no program opens folders on this desktop";
  auto r = env.Admin("POST", "/api/admin/open", R"({"target":"data"})");
  // A desktop that cannot open a known target is a 500, unlike an unknown target or a refused
  // permission page, which are 400.
  EXPECT_EQ(r.Status(), 500);
  EXPECT_EQ(ErrorOf(r.Body()), "no program opens folders on this desktop");
}

}  // namespace
}  // namespace veltrano::server

namespace veltrano::server {
namespace {

// With a configuration from a newer Veltrano nothing is written, yet a lost
// phone can still be shut out at once (until the program stops), and an
// import, which would rewrite the newer library, is refused.
TEST(ReadOnlyConfiguration, RemovesPhonesInMemoryAndRefusesImports) {
  DeckEnv env;
  const std::string lost = env.AddDevice("Lost"), own = env.AddDevice("Own");
  const std::string lostID = env.store->Get().Devices.at(0).ID;
  wire::Json file = JSON(env.ConfigBytes());
  file["version"] = 99;
  const std::string newer = file.dump(2);
  testkit::WriteFile(env.dir / "config.json", newer);
  auto opened = config::Store::Open(env.dir / "config.json");
  ASSERT_TRUE(opened.status.ok());
  ASSERT_FALSE(opened.store->ReadOnly().empty());
  env.store = std::move(opened.store);
  env.app.Store = env.store.get();
  ASSERT_EQ(env.Phone("GET", "/api/state", lost).Status(), 200);

  auto removed = env.Admin("DELETE", "/api/admin/devices/" + lostID);
  ASSERT_EQ(removed.Status(), 200) << removed.Body();
  EXPECT_NE(JSON(removed.Body()).value("message", "").find("isn\u2019t saved"), std::string::npos)
      << removed.Body();
  EXPECT_EQ(env.Phone("GET", "/api/state", lost).Status(), 401);
  // The phone's own forget works alike.
  auto forgot = env.Phone("POST", "/api/device/forget", own);
  ASSERT_EQ(forgot.Status(), 200) << forgot.Body();
  EXPECT_EQ(env.Phone("GET", "/api/state", own).Status(), 401);

  bool imported = false;
  env.app.Importers["steam"] = [&]() -> Result<std::vector<importer::Item>> {
    imported = true;
    return std::vector<importer::Item>{};
  };
  auto import = env.Admin("POST", "/api/admin/import", R"({"sources":["steam"]})");
  EXPECT_EQ(import.Status(), 403) << import.Body();
  EXPECT_FALSE(imported);

  EXPECT_EQ(env.ConfigBytes(), newer);
  EXPECT_FALSE(std::filesystem::exists(env.dir / "library.json"));
}

}  // namespace
}  // namespace veltrano::server
