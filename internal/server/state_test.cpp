// GCC 12 at -O3 reports std::string appends in the layout cases below as
// overlapping copies (a false positive); it must be off before the headers.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <gtest/gtest.h>

#include <zlib.h>

#include <thread>

#include "internal/server/testing_deck.h"

namespace veltrano::server {
namespace {

using decktest::Act;
using decktest::Btn;
using decktest::Deck;
using decktest::DeckEnv;
using decktest::ErrorOf;
using decktest::JSON;
using decktest::LayoutBody;

// Written out a second time because the constant in state.cpp sits in an unnamed namespace and
// cannot be reached from here. The tests compare the complete message, so a new wording has to be
// changed in both places.
const std::string kChanged =
    "the layout changed on another device \u2014 reloaded, please redo your edit";
const std::string kEditOff = "editing from phones is turned off in Veltrano settings on the PC";

// The label is the one in the request, not the one stored on the PC: a stored "Backup" that a
// phone sends back as "Nightly backup" with another command is refused under the new name.
std::string NotOnPhone(const std::string& label) {
  return "\u201c" + label +
         "\u201d: commands, files and custom programs can only be set up on the PC (or allow "
         "it in Veltrano settings)";
}

// Keeps the order in which the object yields its members. Comparing the whole list therefore
// catches a field that handleState adds, drops or moves, which single lookups by name would miss.
std::vector<std::string> Keys(const wire::Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// The shell is the same for each command built here, so two of them compare equal exactly when
// their script text does. The permission cases below depend on that.
actions::Action Command(std::string script) {
  auto a = Act("command", std::move(script));
  a.Shell = "cmd";
  return a;
}

// One stored state is read twice, first by a phone and then by the settings page, so that the
// differences between the two replies come from the role alone.
TEST(DeckState, PhoneAndSettingsPageReplies) {
  DeckEnv env;
  // The revision is taken before the library, settings, last game and device are filled in, and
  // the reply must still carry it: it counts deck changes, not each write to the store.
  std::int64_t rev = env.SetDeck(Deck({Btn("b1", "Mute", Act("media", "mute"))}));
  env.AddLibrary("steam", {{"Portal", "steam://rungameid/400"}, {"Hades", "steam://x/1"}});
  env.AddLibrary("epic", {{"Fortnite", "com.epic://fn"}});
  // AllowPhoneScripts is left alone here, which is why the phone is later told canEdit true but
  // canScripts false. Any non-empty LaunchBoxRoot is enough for launchBoxReady.
  env.SetSettings([](config::Settings& s) {
    s.AllowPhoneEdit = true;
    s.Theme = "ocean";
    s.MediaStrip = true;
    s.LaunchBoxRoot = "D:\\LaunchBox";
  });
  // lastGame is left out of the reply while it is empty, so it needs a value before the key lists
  // below can include it.
  ASSERT_TRUE(env.store
                  ->Update([](config::Config& c) {
                    c.LastGame = "st0123456789abcdef";
                    return OK();
                  })
                  .ok());
  std::string token = env.AddDevice("Kitchen tablet");
  // The device just added is the last in the list; its id is what the server must find again from
  // the token.
  std::string deviceID = env.store->Get().Devices.back().ID;

  auto r = env.Phone("GET", "/api/state", token);
  ASSERT_EQ(r.Status(), 200) << r.Body();
  EXPECT_EQ(r.Header().Get("Cache-Control"), "no-store");
  wire::Json j = JSON(r.Body());
  // Neither notice, readOnly nor updateVersion belongs in this list: handleState adds those for
  // the admin role only.
  EXPECT_EQ(Keys(j),
            (std::vector<std::string>{"ok", "role", "version", "pcName", "rev", "activeProfile",
                                      "profiles", "theme", "themes", "mediaStrip", "canEdit",
                                      "canScripts", "deviceId", "deviceName", "libraryCounts",
                                      "lastGame", "httpsPort", "launchBoxReady", "os"}));
  EXPECT_EQ(j["role"], "phone");
  EXPECT_EQ(j["version"], "1.4.0");
  EXPECT_EQ(j["pcName"], "TestPC");
  EXPECT_EQ(j["rev"], rev);
  EXPECT_EQ(j["activeProfile"], "p1");
  EXPECT_EQ(j["profiles"][0]["pages"][0]["buttons"][0]["id"], "b1");
  EXPECT_EQ(j["theme"], "ocean");
  EXPECT_EQ(j["themes"],
            wire::Json::parse(R"(["midnight","oled","arcade","ocean","sunset","light"])"));
  EXPECT_EQ(j["mediaStrip"], true);
  EXPECT_EQ(j["canEdit"], true);
  EXPECT_EQ(j["canScripts"], false);
  EXPECT_EQ(j["deviceId"], deviceID);
  EXPECT_EQ(j["deviceName"], "Kitchen tablet");
  // Compared as text to pin the order as well as the numbers: steam was added first with two
  // entries, yet epic with its single entry comes first.
  EXPECT_EQ(wire::Encode(j["libraryCounts"]), R"({"epic":1,"steam":2})");
  EXPECT_EQ(j["lastGame"], "st0123456789abcdef");
  EXPECT_EQ(j["httpsPort"], 8765);
  EXPECT_EQ(j["launchBoxReady"], true);
  EXPECT_EQ(j["os"], "windows");

  // Same state, other role. deviceId and deviceName disappear because they are empty for the
  // settings page and empty values are omitted, while canScripts turns true although the setting
  // behind it was not switched on.
  j = JSON(env.Admin("GET", "/api/state").Body());
  EXPECT_EQ(Keys(j), (std::vector<std::string>{
                         "ok", "role", "version", "pcName", "rev", "activeProfile", "profiles",
                         "theme", "themes", "mediaStrip", "canEdit", "canScripts", "libraryCounts",
                         "lastGame", "httpsPort", "launchBoxReady", "os"}));
  EXPECT_EQ(j["role"], "admin");
  EXPECT_EQ(j["canEdit"], true);
  EXPECT_EQ(j["canScripts"], true);
}

// SetNotice joins texts with a line break, and an admin's state request swaps the joined text out
// under the lock. The order of the three requests below is therefore part of the test.
TEST(DeckState, NoticeReachesTheSettingsPageOnce) {
  DeckEnv env;
  std::string token = env.AddDevice("Phone");
  env.app.SetNotice("config.json could not be read");
  env.app.SetNotice("keys cannot reach the programs of this Wayland session");
  // The phone asks first on purpose: its reply must not show the notice, and must not use it up
  // either, or the settings page would find nothing in the next step.
  EXPECT_FALSE(JSON(env.Phone("GET", "/api/state", token).Body()).contains("notice"));
  EXPECT_EQ(JSON(env.Admin("GET", "/api/state").Body())["notice"],
            "config.json could not be read\nkeys cannot reach the programs of this Wayland session");
  // The previous reply emptied the stored text, so the key is now missing altogether rather than
  // present with an empty value.
  EXPECT_FALSE(JSON(env.Admin("GET", "/api/state").Body()).contains("notice"));
}

// A deck of a kilobyte or more goes gzip-compressed to a browser that takes
// it, and as it is to a client that does not; a small reply never is.
TEST(DeckState, LargeStateGzipWhenAccepted) {
  DeckEnv env;
  std::string token = env.AddDevice("Phone");
  // Builds the headers by hand because the request has to control Accept-Encoding. A null pointer
  // sends no such header at all, which is the case of a client that knows nothing of compression.
  auto get = [&](const char* accept) {
    httpx::Headers h;
    h.Set("Authorization", "Bearer " + token);
    if (accept != nullptr) h.Set("Accept-Encoding", accept);
    return env.Do(env.phone, "GET", "/api/state", std::move(h));
  };
  // Unpacks in a single call into a buffer of 1 MiB. A reply that unpacks to more than that would
  // not reach the end of the stream and would be reported as not gzip, so raise the size if the
  // test deck grows that far.
  auto inflated = [](const std::string& gz) {
    std::string out(1 << 20, '\0');
    z_stream z{};
    // 15 is the largest window zlib supports, and adding 16 makes it accept a gzip wrapper only. A
    // bare zlib stream fails here, as it should under the header "gzip".
    inflateInit2(&z, 15 + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    z.avail_in = static_cast<uInt>(gz.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    // Cuts the buffer down to the bytes really produced; otherwise its zero padding would spoil
    // the comparison with the plain reply.
    out.resize(z.total_out);
    inflateEnd(&z);
    // The fallback text can never equal a JSON reply, so a failed unpacking shows up in the final
    // comparison without a separate check.
    return rc == Z_STREAM_END ? out : std::string("(not gzip)");
  };

  env.SetDeck(Deck({Btn("b1", "Mute", Act("media", "mute"))}));
  auto small = get("gzip");
  EXPECT_EQ(small.Header().Get("Content-Encoding"), "");

  std::vector<config::Button> many;
  // Forty buttons, b0 to b39, take the reply over the size from which it is compressed. Their
  // near-identical text also packs well, which the one-third bound below counts on.
  for (int i = 0; i < 40; ++i)
    many.push_back(Btn("b" + std::to_string(i), "Button " + std::to_string(i), Act("media", "mute")));
  env.SetDeck(Deck(many));
  auto plain = get(nullptr);
  // gzip is one entry in a list here, so the server has to pick it out instead of matching the
  // whole header value.
  auto packed = get("gzip, deflate, br");
  ASSERT_EQ(packed.Status(), 200);
  EXPECT_EQ(plain.Header().Get("Content-Encoding"), "");
  EXPECT_EQ(packed.Header().Get("Content-Encoding"), "gzip");
  // Vary tells a cache that the reply depends on what the client accepts, so that a packed copy is
  // not handed to a client that cannot unpack it.
  EXPECT_EQ(packed.Header().Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(packed.Header().Get("Cache-Control"), "no-store");
  EXPECT_LT(packed.Body().size(), plain.Body().size() / 3);
  // Nothing is changed between the two requests, so the unpacked bytes must match the plain reply
  // exactly, not just in meaning.
  EXPECT_EQ(inflated(packed.Body()), plain.Body());
}

TEST(DeckState, PermissionsAndPCName) {
  // The settings and the host name go in; the second row of fields is what the phone must read
  // back.
  struct Case {
    bool edit, scripts;
    std::string settingsName, hostName;
    bool canEdit, canScripts;
    std::string pcName;
  };
  // Scripts need both switches: the second row has scripts on but editing off and still yields
  // false. The names walk down the fallbacks, first the name from the settings, then the host's,
  // then "This PC" when both are empty.
  const std::vector<Case> cases = {
      {false, false, "", "DESKTOP-1", false, false, "DESKTOP-1"},
      {false, true, "Den PC", "DESKTOP-1", false, false, "Den PC"},
      {true, false, "", "", true, false, "This PC"},
      {true, true, "", "", true, true, "This PC"},
  };
  for (const auto& c : cases) {
    DeckEnv env;
    env.app.PCName = [n = c.hostName] { return n; };
    env.SetSettings([&](config::Settings& s) {
      s.AllowPhoneEdit = c.edit;
      s.AllowPhoneScripts = c.scripts;
      s.PCName = c.settingsName;
    });
    wire::Json j = JSON(env.Phone("GET", "/api/state", env.AddDevice()).Body());
    EXPECT_EQ(j["canEdit"], c.canEdit) << c.edit << c.scripts;
    EXPECT_EQ(j["canScripts"], c.canScripts) << c.edit << c.scripts;
    EXPECT_EQ(j["pcName"], c.pcName);
    // Nothing has been launched in this fresh environment, so the empty value is left out.
    EXPECT_FALSE(j.contains("lastGame"));
    EXPECT_FALSE(j.contains("updateVersion"));
  }
}

// The poll's body is compared as text, including the order of its two fields and the closing line
// break.
TEST(DeckState, RevisionPoll) {
  DeckEnv env;
  std::int64_t rev = env.SetDeck(Deck({Btn("b1", "Mute", Act("media", "mute"))}));
  std::string token = env.AddDevice();

  auto r = env.Phone("GET", "/api/rev", token);
  EXPECT_EQ(r.Status(), 200);
  EXPECT_EQ(r.Body(), R"({"paused":false,"rev":)" + std::to_string(rev) + "}\n");

  // Pausing leaves the revision alone; the settings page reads the same number below. A phone does
  // not get to see "paused":true, since it is turned away with 423, and as handleRev has no such
  // test the refusal happens before it runs.
  env.SetSettings([](config::Settings& s) { s.Paused = true; });
  r = env.Phone("GET", "/api/rev", token);
  EXPECT_EQ(r.Status(), 423);
  EXPECT_EQ(ErrorOf(r.Body()), "Veltrano is paused on the PC");
  r = env.Admin("GET", "/api/rev");
  EXPECT_EQ(r.Status(), 200);
  EXPECT_EQ(r.Body(), R"({"paused":true,"rev":)" + std::to_string(rev) + "}\n");

  // Veltrano is still paused at this point, so 401 instead of 423 shows that an unknown token is
  // refused before the pause is looked at.
  EXPECT_EQ(env.Phone("GET", "/api/rev", "not-a-token").Status(), 401);
}

// Follows the revision through three saves: the first raises it to rev + 1, the second to rev + 2,
// and the third, which still names rev, is refused.
TEST(LayoutSave, ReplacesDeckAndRaisesRevision) {
  DeckEnv env;
  std::int64_t rev = env.SetDeck(Deck({Btn("b1", "Mute", Act("media", "mute"))}));
  env.SetSettings([](config::Settings& s) { s.AllowPhoneEdit = true; });
  std::string token = env.AddDevice("Pixel");

  auto deck =
      Deck({Btn("b1", "  Mute  ", Act("media", "mute")), Btn("b2", "Next", Act("media", "next"))});
  // The copy brings the ids of the first profile along. Ids must be unique in the whole layout, so
  // the profile, its page and its buttons each get new ones before it is added.
  config::Profile second = deck[0];
  second.ID = "p2";
  second.Pages[0].ID = "pg2";
  second.Pages[0].Buttons = {Btn("b3", "Lock", Act("system", "lock"))};
  deck.push_back(second);

  // An active profile that names nothing falls back to the first one.
  auto r = env.Admin("PUT", "/api/layout", LayoutBody(rev, deck, "gone"));
  ASSERT_EQ(r.Status(), 200) << r.Body();
  EXPECT_EQ(r.Body(), R"({"ok":true,"rev":)" + std::to_string(rev + 1) + "}\n");
  config::Config c = env.store->Get();
  EXPECT_EQ(c.Rev, rev + 1);
  EXPECT_EQ(c.ActiveProfile, "p1");
  ASSERT_EQ(c.Profiles.size(), 2u);
  // Sent as "  Mute  ": the handler trims labels before it validates and stores them.
  EXPECT_EQ(c.Profiles[0].Pages[0].Buttons[0].Label, "Mute");
  EXPECT_EQ(c.Profiles[1].Pages[0].Buttons[0].ID, "b3");
  // The settings page has no device name, so the log calls it "This PC"; the phone's save below is
  // logged under the name it was added with.
  EXPECT_TRUE(env.Logged("layout saved by This PC (rev " + std::to_string(rev + 1) + ")"));

  // The saved file holds the new deck too.
  auto reread = config::Store::Open(env.dir / "config.json");
  ASSERT_TRUE(reread.status.ok());
  // Opens the file with a second store, so the comparison covers what was written and read back,
  // not the memory of the running one.
  EXPECT_EQ(reread.store->Get().Profiles, c.Profiles);

  // The deck is the same as the one just stored, yet the revision rises again: a save counts
  // whether or not it changes anything. The base has to be rev + 1, left by the first save.
  r = env.Phone("PUT", "/api/layout", token, LayoutBody(rev + 1, deck, "p2"));
  ASSERT_EQ(r.Status(), 200) << r.Body();
  EXPECT_EQ(env.store->Get().ActiveProfile, "p2");
  EXPECT_TRUE(env.Logged("layout saved by Pixel (rev " + std::to_string(rev + 2) + ")"));

  // A stale revision loses, from the settings page as well, and stores nothing.
  std::string before = env.ConfigBytes();
  r = env.Admin("PUT", "/api/layout", LayoutBody(rev, Deck({})));
  EXPECT_EQ(r.Status(), 409);
  EXPECT_EQ(ErrorOf(r.Body()), kChanged);
  EXPECT_EQ(env.ConfigBytes(), before);
  EXPECT_EQ(env.store->Get().Rev, rev + 2);
}

// Both phones start from the same revision. The test and the raise happen inside one store update,
// so whichever comes second finds the revision moved on and gets 409.
TEST(LayoutSave, SavesFromTheSameRevisionRace) {
  DeckEnv env;
  std::int64_t rev = env.SetDeck(Deck({}));
  env.SetSettings([](config::Settings& s) { s.AllowPhoneEdit = true; });
  std::string a = env.AddDevice("A"), b = env.AddDevice("B");
  // Each thread writes only its own element, and both are read after the joins, so no lock is
  // needed.
  int status[2] = {0, 0};
  std::thread ta([&] {
    status[0] = env.Phone("PUT", "/api/layout", a,
                          LayoutBody(rev, Deck({Btn("x1", "A", Act("media", "mute"))})))
                    .Status();
  });
  std::thread tb([&] {
    status[1] = env.Phone("PUT", "/api/layout", b,
                          LayoutBody(rev, Deck({Btn("x2", "B", Act("media", "next"))})))
                    .Status();
  });
  ta.join();
  tb.join();
  // Either thread may win, so the pair is checked by its smaller and larger value: exactly one 200
  // and one 409.
  EXPECT_EQ(std::min(status[0], status[1]), 200);
  EXPECT_EQ(std::max(status[0], status[1]), 409);
  config::Config c = env.store->Get();
  EXPECT_EQ(c.Rev, rev + 1);
  // The stored button must belong to the request that was told 200; a refused save whose deck
  // ended up in the store would show here.
  EXPECT_EQ(c.Profiles[0].Pages[0].Buttons[0].ID, status[0] == 200 ? "x1" : "x2");
}

TEST(LayoutSave, PhonePermissions) {
  // The PC set up a command button; phones may move, relabel and recolour it.
  const auto pcButton = Btn("cmd1", "Backup", Command("backup.bat"));
  // Arguments and folder are empty by default, because PhoneSafe accepts a library program only
  // without them.
  auto launch = [](std::string target, std::string args = {}, std::string dir = {}) {
    auto a = Act("launch", std::move(target));
    a.Args = std::move(args);
    a.Dir = std::move(dir);
    return a;
  };
  auto macro = [](std::vector<actions::Action> steps) {
    auto a = Act("macro");
    a.Steps = std::move(steps);
    return a;
  };
  auto volume = Act("volume");
  volume.Value = 30;

  // The buttons form the whole deck that is sent, not an addition to the stored one. Rows without
  // the PC's command button thus also show that a phone may remove it.
  struct Case {
    const char* name;
    bool edit, scripts;
    std::vector<config::Button> buttons;
    int status;
    std::string error;
  };
  // Keeps id and action and changes only label and colour, which the comparison with the stored
  // button ignores.
  config::Button moved = pcButton;
  moved.Label = "Nightly backup";
  moved.Color = "#ff0000";
  // Copied from the relabelled button, so the expected refusal carries the new label while the id
  // still matches the stored command. Only the changed action text makes it fail.
  config::Button changed = moved;
  changed.Action.Target = "format c:";
  // Stored actions are looked up by button id. The same command under an id the PC does not know
  // counts as a new command and is refused.
  config::Button renumbered = pcButton;
  renumbered.ID = "cmd2";
  const auto mute = Btn("m1", "Mute", Act("media", "mute"));
  // Windows finds a file under any case of its name; Linux holds two files.
#ifdef _WIN32
  const int otherCase = 200;
  const std::string otherCaseError;
#else
  // On Linux the target is compared exactly as written, so even the Windows-style path in another
  // case is a different program there.
  const int otherCase = 403;
  const std::string otherCaseError = NotOnPhone("Spotify");
#endif

  const std::vector<Case> cases = {
      {"editing off", false, true, {pcButton}, 403, kEditOff},
      {"kept as is", true, false, {pcButton}, 200, ""},
      {"moved, relabelled, recoloured", true, false, {mute, moved}, 200, ""},
      {"command text changed", true, false, {changed}, 403, NotOnPhone("Nightly backup")},
      {"same command under a new id", true, false, {renumbered}, 403, NotOnPhone("Backup")},
      {"new command", true, false, {Btn("n1", "Run it", Command("x"))}, 403, NotOnPhone("Run it")},
      {"new open",
       true,
       false,
       {Btn("n1", "Doc", Act("open", "C:\\a.txt"))},
       403,
       NotOnPhone("Doc")},
      {"library program, other case",
       true,
       false,
       {Btn("n1", "Spotify", launch("C:\\APPS\\spotify.EXE"))},
       otherCase,
       otherCaseError},
      {"library program, exact",
       true,
       false,
       {Btn("n1", "Spotify", launch("/opt/Spotify/spotify"))},
       200,
       ""},
      {"library program, other case of a Linux path",
       true,
       false,
       {Btn("n1", "Spotify", launch("/opt/spotify/spotify"))},
       otherCase,
       otherCaseError},
      {"library program with args",
       true,
       false,
       {Btn("n1", "Spotify", launch("C:\\Apps\\Spotify.exe", "--evil"))},
       403,
       NotOnPhone("Spotify")},
      {"library program with folder",
       true,
       false,
       {Btn("n1", "Spotify", launch("C:\\Apps\\Spotify.exe", "", "C:\\"))},
       403,
       NotOnPhone("Spotify")},
      {"unknown program",
       true,
       false,
       {Btn("n1", "Calc", launch("C:\\calc.exe"))},
       403,
       NotOnPhone("Calc")},
      {"always-allowed kinds",
       true,
       false,
       {Btn("n1", "Web", Act("url", "https://example.com")),
        Btn("n2", "Copy", Act("keys", "ctrl+c")), Btn("n3", "Next", Act("media", "next")),
        Btn("n4", "Vol", volume), Btn("n5", "Hi", Act("text", "hello")),
        Btn("n6", "Off", Act("system", "shutdown")), Btn("n7", "Game", Act("launchbox", "abc")),
        Btn("n8", "Go", Act("page", "pg1")), Btn("n9", "", Act("none"))},
       200,
       ""},
      {"safe macro",
       true,
       false,
       {Btn("n1", "Party", macro({launch("C:\\Apps\\Spotify.exe"), Act("media", "playpause")}))},
       200,
       ""},
      {"macro with a command step",
       true,
       false,
       {Btn("n1", "Party", macro({Act("media", "playpause"), Command("x")}))},
       403,
       NotOnPhone("Party")},
      {"scripts allowed", true, true, {Btn("n1", "Run it", Command("x"))}, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh environment for each row, so a deck saved by one row is not the stored deck the next
    // is compared with.
    DeckEnv env;
    // The only action a phone may keep without further tests is this one, under the id cmd1.
    std::int64_t rev = env.SetDeck(Deck({pcButton}));
    env.AddLibrary("startmenu", {{"Spotify", "C:\\Apps\\Spotify.exe"},
                                 {"Spotify (Linux)", "/opt/Spotify/spotify"}});
    env.SetSettings([&](config::Settings& s) {
      s.AllowPhoneEdit = c.edit;
      s.AllowPhoneScripts = c.scripts;
    });
    std::string token = env.AddDevice();
    // The first request records the phone's last use; snapshot after it.
    ASSERT_EQ(env.Phone("GET", "/api/rev", token).Status(), 200);
    std::string before = env.ConfigBytes();
    // rev is still current here, because changing settings, filling the library and adding a
    // device do not raise it. A 403 in these rows is therefore about permission, not about a stale
    // save.
    std::string body = LayoutBody(rev, Deck(c.buttons));
    auto r = env.Phone("PUT", "/api/layout", token, body);
    EXPECT_EQ(r.Status(), c.status) << r.Body();
    if (c.status == 200) {
      // An accepted save is done at this point. The remaining checks are for refusals, which must
      // leave the file byte for byte as it was.
      EXPECT_EQ(env.store->Get().Rev, rev + 1);
      continue;
    }
    EXPECT_EQ(ErrorOf(r.Body()), c.error);
    EXPECT_EQ(env.ConfigBytes(), before);
    // The settings page may save what a phone may not.
    EXPECT_EQ(env.Admin("PUT", "/api/layout", body).Status(), 200);
  }
}

TEST(LayoutSave, BadInputLeavesConfigUntouched) {
  auto buttons = [](int n) {
    std::vector<config::Button> out;
    for (int i = 0; i < n; ++i)
      out.push_back(Btn("b" + std::to_string(i), "B", Act("media", "mute")));
    return out;
  };
  auto profiles = [](int n) {
    std::vector<config::Profile> out;
    for (int i = 0; i < n; ++i) {
      auto p = Deck({})[0];
      p.ID = "p" + std::to_string(i);
      p.Pages[0].ID = "pg" + std::to_string(i);
      out.push_back(p);
    }
    return out;
  };
  auto pages = [](int n) {
    auto d = Deck({});
    auto page = d[0].Pages[0];
    d[0].Pages.clear();
    for (int i = 0; i < n; ++i) {
      page.ID = "pg" + std::to_string(i);
      d[0].Pages.push_back(page);
    }
    return d;
  };
  auto with = [](const std::function<void(config::Button&)>& f) {
    auto b = Btn("b1", "B", Act("media", "mute"));
    f(b);
    return Deck({b});
  };
  auto columns = [](std::int64_t n) {
    auto d = Deck({});
    d[0].Pages[0].Columns = n;
    return d;
  };
  auto layout = [](const std::vector<config::Profile>& p) { return LayoutBody(1, p); };
  // Replaces one value of a valid request body.
  auto patched = [](const std::string& pointer, wire::Json value) {
    wire::Json j = JSON(LayoutBody(1, Deck({Btn("b1", "B", Act("media", "mute"))})));
    j[wire::Json::json_pointer(pointer)] = std::move(value);
    return wire::Encode(j);
  };
  const std::string e40(40, 'e');
  std::string accented40;
  for (int i = 0; i < 40; ++i) accented40 += "\u00e9";

  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;  // empty for 200
  };
  const std::vector<Case> cases = {
      {"20 profiles", layout(profiles(20)), 200, ""},
      {"21 profiles", layout(profiles(21)), 400, "at most 20 profiles"},
      {"no profiles", layout({}), 400, "at least one profile is required"},
      {"profile without pages", layout(pages(0)), 400, R"(profile "Default" has no pages)"},
      {"50 pages", layout(pages(50)), 200, ""},
      {"51 pages", layout(pages(51)), 400, "at most 50 pages per profile"},
      {"2 columns", layout(columns(2)), 200, ""},
      {"8 columns", layout(columns(8)), 200, ""},
      {"1 column", layout(columns(1)), 400, R"(page "Main": columns must be 2-8)"},
      {"9 columns", layout(columns(9)), 400, R"(page "Main": columns must be 2-8)"},
      {"60 buttons", layout(Deck(buttons(60))), 200, ""},
      {"61 buttons", layout(Deck(buttons(61))), 400, R"(page "Main": at most 60 buttons)"},
      {"40-character label", layout(with([&](auto& b) { b.Label = accented40; })), 200, ""},
      {"40 characters between spaces", layout(with([&](auto& b) { b.Label = "  " + e40 + "  "; })),
       200, ""},
      {"41-character label", layout(with([&](auto& b) { b.Label = e40 + "e"; })), 400,
       "label \"" + e40 + "e\" is too long"},
      {"200-byte icon", layout(with([](auto& b) { b.Icon = std::string(200, 'i'); })), 200, ""},
      {"201-byte icon", layout(with([](auto& b) { b.Icon = std::string(201, 'i'); })), 400,
       R"(button "B": icon or colour too long)"},
      {"32-byte colour", layout(with([](auto& b) { b.Color = std::string(32, 'c'); })), 200, ""},
      {"33-byte colour", layout(with([](auto& b) { b.Color = std::string(33, 'c'); })), 400,
       R"(button "B": icon or colour too long)"},
      {"5 phrases", layout(with([](auto& b) { b.Phrases.assign(5, "go"); })), 200, ""},
      {"6 phrases", layout(with([](auto& b) { b.Phrases.assign(6, "go"); })), 400,
       R"(button "B": at most 5 voice phrases)"},
      {"40-character phrase", layout(with([&](auto& b) { b.Phrases = {e40}; })), 200, ""},
      {"41-character phrase", layout(with([&](auto& b) { b.Phrases = {e40 + "e"}; })), 400,
       R"(button "B": voice phrases must be 1-40 characters)"},
      {"blank phrase", layout(with([](auto& b) { b.Phrases = {"  "}; })), 400,
       R"(button "B": voice phrases must be 1-40 characters)"},
      {"64-byte id", layout(with([](auto& b) { b.ID = std::string(64, 'a'); })), 200, ""},
      {"65-byte id", layout(with([](auto& b) { b.ID = std::string(65, 'a'); })), 400,
       "missing or oversized id"},
      {"missing id", layout(with([](auto& b) { b.ID.clear(); })), 400, "missing or oversized id"},
      {"duplicate id", layout(with([](auto& b) { b.ID = "pg1"; })), 400, R"(duplicate id "pg1")"},
      {"unknown action type", layout(with([](auto& b) { b.Action = Act("teleport", "x"); })), 400,
       "button \"B\": " + Act("teleport", "x").Validate().error().message()},
      {"invalid action", layout(with([](auto& b) { b.Action = Act("system", "explode"); })), 400,
       R"(button "B": unknown system action "explode")"},
      {"misspelt baseRev",
       [&] {
         wire::Json j = JSON(patched("/baseRev", 1));
         j["baserev"] = j["baseRev"];
         j.erase("baseRev");
         return wire::Encode(j);
       }(),
       400, R"(bad request body: unknown field "baserev")"},
      {"no baseRev",
       [&] {
         wire::Json j = JSON(patched("/baseRev", 1));
         j.erase("baseRev");
         return wire::Encode(j);
       }(),
       400, R"(bad request body: missing field "baseRev")"},
      {"baseRev as text", patched("/baseRev", "1"), 400,
       "bad request body: json: cannot unmarshal string into field baseRev of type integer"},
      {"profiles as object", patched("/profiles", wire::Json::object()), 400,
       "bad request body: json: cannot unmarshal object into field profiles of type list"},
      {"label as number", patched("/profiles/0/pages/0/buttons/0/label", 5), 400,
       "bad request body: "},
      {"action type as bool", patched("/profiles/0/pages/0/buttons/0/action/type", true), 400,
       "bad request body: "},
      {"columns as fraction", patched("/profiles/0/pages/0/columns", 2.5), 400,
       "bad request body: "},
      {"body is a list", "[]", 400,
       "bad request body: json: cannot unmarshal array into value of type object"},
      {"broken JSON", R"({"baseRev": 1,)", 400, "bad request body: "},
      {"empty body", "", 400, "bad request body: empty body"},
      {"600 KiB body", patched("/profiles/0/name", std::string(600 * 1024, 'x')), 400,
       "bad request body: request body too large"},
  };
  DeckEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Revision 1 is what every body above names as its base.
    ASSERT_TRUE(env.store
                    ->Update([](config::Config& cfg) {
                      cfg.Rev = 1;
                      return OK();
                    })
                    .ok());
    std::string before = env.ConfigBytes();
    auto r = env.Admin("PUT", "/api/layout", c.body);
    EXPECT_EQ(r.Status(), c.status) << r.Body();
    if (c.status == 200) continue;
    std::string err = ErrorOf(r.Body());
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(err.starts_with(c.error)) << err;
      EXPECT_GT(err.size(), c.error.size());
    } else {
      EXPECT_EQ(err, c.error);
    }
    EXPECT_EQ(env.ConfigBytes(), before);
    EXPECT_EQ(env.store->Get().Rev, 1);
  }
}

// The revision is right and the deck is valid, so the save gets through each test inside the
// update and fails only when the file is written.
TEST(LayoutSave, FailedWriteAnswers500AndKeepsTheOldDeck) {
  DeckEnv env;
  std::int64_t rev = env.SetDeck(Deck({}));
  std::string before = env.ConfigBytes();
  // A folder where the temporary file should go makes the write fail.
  std::filesystem::create_directory(env.dir / "config.json.tmp");
  auto r = env.Admin("PUT", "/api/layout",
                     LayoutBody(rev, Deck({Btn("n1", "Mute", Act("media", "mute"))})));
  // No refusal was recorded inside the update, so the status comes from the save failure and its
  // default of 500, not from 403 or 409.
  EXPECT_EQ(r.Status(), 500);
  EXPECT_FALSE(ErrorOf(r.Body()).empty());
  EXPECT_EQ(env.ConfigBytes(), before);
  // What was not stored is not live either, and the next save does not
  // carry it along.
  EXPECT_EQ(env.store->Get().Rev, rev);
  // The deck in memory must be the old, empty one, although the update function had already put
  // the new one into the config it was given.
  EXPECT_TRUE(env.store->Get().Profiles[0].Pages[0].Buttons.empty());
  std::filesystem::remove(env.dir / "config.json.tmp");
  // With the folder gone, writing works again. This update touches only the last game, so a
  // refused button that had lingered in memory would now reach the file and be found by the search
  // below.
  ASSERT_TRUE(env.store
                  ->Update([](config::Config& c) {
                    c.LastGame = "g";
                    return OK();
                  })
                  .ok());
  EXPECT_EQ(env.ConfigBytes().find("n1"), std::string::npos);
}

}  // namespace
}  // namespace veltrano::server
