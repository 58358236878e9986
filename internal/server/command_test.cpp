#include "internal/server/command.h"

#include <gtest/gtest.h>

#include "internal/server/testing_deck.h"

namespace veltrano::server {
namespace {

using decktest::Act;
using decktest::Btn;
using decktest::DeckEnv;
using decktest::JSON;
using httpx::testing::ClientResponse;

ClientResponse Must(Result<ClientResponse> r) {
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : ClientResponse{};
}

// Optional keys are left out rather than sent empty or false, so CommandBody("volume 30") is just
// {"text":"volume 30"} and the server has to cope without profileId and confirm.
std::string CommandBody(std::string_view text, bool confirm = false, std::string profileId = {}) {
  wire::Json j = wire::Json::object();
  j["text"] = std::string(text);
  if (!profileId.empty()) j["profileId"] = profileId;
  if (confirm) j["confirm"] = true;
  return wire::Encode(j);
}

importer::Item LibItem(std::string source, std::string name, std::string kind,
                       actions::Action action, std::string platform = {}, std::string icon = {}) {
  importer::Item it;
  // The ID is computed while source and name still hold their text; after the moves below it would
  // be made from moved-from strings.
  it.ID = importer::MakeID(source, name);
  it.Name = std::move(name);
  it.Kind = std::move(kind);
  it.Source = std::move(source);
  it.Platform = std::move(platform);
  it.Action = std::move(action);
  it.IconPath = std::move(icon);
  return it;
}

// Two profiles, the second one active; a library with an app that shares a
// button's name and a game.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    config::Page main;
    main.ID = "pg1";
    main.Name = "Main";
    main.Columns = 4;
    auto spotify = Btn("spot", "Spotify", Act("launch", "C:\\Apps\\spotify.exe"));
    spotify.Icon = "\U0001F3B5";
    spotify.Phrases = {"tunes"};
    main.Buttons = {spotify, Btn("more", "More", Act("page", "pg2")),
                    Btn("off", "Power", Act("system", "shutdown")),
                    Btn("blank", "", Act("media", "next"))};
    config::Page games;
    games.ID = "pg2";
    games.Name = "Games";
    games.Columns = 4;
    config::Profile work;
    work.ID = "p1";
    work.Name = "Work";
    work.Pages = {main, games};
    config::Page couchPage;
    couchPage.ID = "pg3";
    couchPage.Name = "Couch";
    couchPage.Columns = 3;
    couchPage.Buttons = {Btn("nf", "Netflix", Act("url", "https://www.netflix.com/"))};
    config::Profile couch;
    couch.ID = "p2";
    couch.Name = "Couch";
    couch.Pages = {couchPage};
    env.SetDeck({work, couch});
    // SetDeck has just made the first profile active, so the switch to p2 must come after it.
    // Requests without a profileId therefore see the Couch profile, not the one with the Spotify
    // button.
    ASSERT_TRUE(env.store
                    ->Update([](config::Config& c) {
                      c.ActiveProfile = "p2";
                      return OK();
                    })
                    .ok());
    ASSERT_TRUE(
        env.lib
            .Replace("startmenu", {LibItem("startmenu", "Spotify", "app",
                                           Act("launch", "C:\\Lib\\Spotify.lnk"), "", "C:\\i.ico")})
            .ok());
    ASSERT_TRUE(env.lib
                    .Replace("steam", {LibItem("steam", "Sonic the Hedgehog", "game",
                                               Act("url", "steam://rungameid/71113"), "Steam")})
                    .ok());
    sonicID = importer::MakeID("steam", "Sonic the Hedgehog");
    spotifyID = importer::MakeID("startmenu", "Spotify");

    // The clients need the listeners' addresses and the certificate authority that Listen sets up,
    // so it has to run before them.
    env.Listen();
    token = env.AddDevice("Pixel");
    phone = env.PhoneClient();
    admin = env.AdminClient();
    ASSERT_TRUE(phone && admin);
  }

  ClientResponse Command(const std::string& body) {
    return Must(phone->Do("POST", "/api/command", env.BearerHeader(token), body));
  }
  ClientResponse Search(const std::string& query) {
    return Must(phone->Do("GET", "/api/search" + query, env.BearerHeader(token)));
  }
  // The log only grows, so a length taken before a request marks where that request's lines begin.
  // Both iterators have to come from the one copy held here, since each env.Log() call returns a
  // new vector.
  std::vector<std::string> NewLog(std::size_t from) {
    auto log = env.Log();
    return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
  }

  // Declared before the clients and so destroyed after them: the connections close before DeckEnv
  // stops its listeners.
  DeckEnv env;
  std::string token, sonicID, spotifyID;
  std::unique_ptr<httpx::testing::Client> phone, admin;
};

TEST_F(Commands, TextIsCheckedBeforeAnythingRuns) {
  const std::string say = R"({"error":"say or type a command","ok":false})"
                          "\n";
  struct Case {
    std::string body;
    int status;
    std::string reply;  // whole reply; empty: only a "bad request body: " error
    std::vector<std::string> logged;
  };
  const std::string longest(500, 'q');
  // A refused text or body leaves no log line, while a text looked up in vain logs its length and
  // not its words. 500 characters still pass and 501 get 400. The padded case sends 504 characters
  // and is logged as 500.
  const std::vector<Case> cases = {
      {CommandBody(longest),
       200,
       "{\"ok\":false,\"error\":\"Didn\u2019t catch \u201c" + longest + "\u201d\",\"heard\":\"" +
           longest + "\"}\n",
       {"command not understood (500 chars)"}},
      // Length counts after trimming.
      {CommandBody(" \t" + longest + "\n "), 200, {}, {"command not understood (500 chars)"}},
      {CommandBody(longest + "q"), 400, say, {}},
      {CommandBody("   \t\n"), 400, say, {}},
      {CommandBody(""), 400, say, {}},
      {R"({"profileId":"p1"})", 400, say, {}},
      {"{", 400, {}, {}},
      {"", 400, {}, {}},
      {"[]", 400, {}, {}},
      {R"({"text":5})", 400, {}, {}},
      {R"({"text":"volume 30","confirm":"yes"})", 400, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    const std::size_t before = env.Log().size();
    auto r = Command(c.body);
    EXPECT_EQ(r.status, c.status);
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply);
    } else if (c.status == 400) {
      EXPECT_TRUE(JSON(r.body).value("error", "").starts_with("bad request body: ")) << r.body;
    }
    EXPECT_EQ(NewLog(before), c.logged);
  }
  EXPECT_TRUE(env.fake->Calls().empty());
}

TEST_F(Commands, Outcomes) {
  struct Case {
    std::string text;
    bool confirm;
    std::string profileId;
    int status;
    std::string reply;  // whole reply
    std::vector<std::string> calls;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"volume 30",
       false,
       "p1",
       200,
       R"({"ok":true,"message":"Volume 30%","heard":"volume 30"})",
       {},  // key taps on this platform; only their presence is checked
       {"command by Pixel -> Volume 30% (200)"}},
      {"shut down",
       false,
       "p1",
       409,
       R"({"ok":false,"message":"Shut down the PC?","needsConfirm":true,"heard":"shut down"})",
       {},
       {"command by Pixel -> Shutting down (409)"}},
      {"  shut down  ",
       true,
       "p1",
       200,
       R"({"ok":true,"message":"Shutting down","heard":"shut down"})",
       {"System(shutdown)"},
       {"command by Pixel -> Shutting down (200)"}},
      // A page, by name or through a button that changes page: nothing runs
      // and nothing is logged.
      {"go to the games page",
       false,
       "p1",
       200,
       R"({"ok":true,"message":"Games","pageId":"pg2","heard":"go to the games page"})",
       {},
       {}},
      {"open more",
       false,
       "p1",
       200,
       R"({"ok":true,"message":"More","pageId":"pg2","heard":"open more","candidates":[{"id":"btn:more","name":"More","kind":"button","score":1.04}]})",
       {},
       {}},
      // The phone's touchpad: the phone that said it shows it.
      {"Open the touchpad",
       false,
       "p1",
       200,
       R"({"ok":true,"screen":"touchpad","heard":"Open the touchpad"})",
       {},
       {}},
      // A near miss is offered, not run.
      {"zork",
       false,
       "p1",
       200,
       "{\"ok\":false,\"error\":\"Didn\u2019t catch "
       "\u201czork\u201d\",\"heard\":\"zork\",\"candidates\":[{\"id\":\"btn:more\",\"name\":"
       "\"More\",\"kind\":\"button\",\"score\":0.49}]}",
       {},
       {"command not understood (4 chars)"}},
      // The other profile's button is out of reach from this one.
      {"open netflix", false, "p1", 200, "", {}, {"command not understood (12 chars)"}},
      {"open netflix",
       false,
       "nope",
       200,
       "",
       {"OpenURL(https://www.netflix.com/)"},
       {"command by Pixel -> Opening Netflix (200)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + (c.confirm ? " confirmed" : "") + " in " + c.profileId);
    env.fake->ClearCalls();
    const std::size_t before = env.Log().size();
    auto r = Command(CommandBody(c.text, c.confirm, c.profileId));
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(r.body, c.reply + "\n");
    }
    if (c.text == "volume 30") {
      EXPECT_FALSE(env.fake->Calls().empty());
    } else {
      EXPECT_EQ(env.fake->CallStrings(), c.calls);
    }
    EXPECT_EQ(NewLog(before), c.logged);
  }
  EXPECT_EQ(env.store->Get().LastGame, "");
}

TEST_F(Commands, MatchesCarryCandidatesAndButtonsWinTies) {
  auto r = Command(CommandBody("open spotify", false, "p1"));
  ASSERT_EQ(r.status, 200) << r.body;
  wire::Json j = JSON(r.body);
  EXPECT_EQ(j["message"], "Opening Spotify");
  EXPECT_EQ(j["heard"], "open spotify");
  // The path under Apps belongs to the button; the library's Spotify would have launched
  // C:\Lib\Spotify.lnk. That one is still listed, as the second candidate.
  EXPECT_EQ(env.fake->CallStrings(), std::vector<std::string>{"Launch(C:\\Apps\\spotify.exe, , )"});
  ASSERT_EQ(j["candidates"].size(), 2u) << r.body;
  EXPECT_EQ(j["candidates"][0]["id"], "btn:spot");
  EXPECT_EQ(j["candidates"][1]["id"], "lib:" + spotifyID);
  EXPECT_TRUE(env.Logged("command by Pixel -> Opening Spotify (200)"));

  // A button's phrase is a name too.
  env.fake->ClearCalls();
  r = Command(CommandBody("tunes", false, "p1"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(env.fake->CallStrings(), std::vector<std::string>{"Launch(C:\\Apps\\spotify.exe, , )"});
}

// A deck button whose name begins with a command verb is run by its name;
// the sentence patterns still have everything else.
TEST_F(Commands, AButtonNamedByTheWholeSentenceRuns) {
  auto site = [](std::string path) { return Act("url", "https://example.com/" + path); };
  env.SetDeck(decktest::Deck({
      Btn("wm", "Write marker", site("marker")),
      Btn("os", "Open Spotify playlist", site("playlist")),
      Btn("ps", "Play Sonic", site("sonic")),
      Btn("v30", "Volume 30", site("thirty")),
      Btn("tr", "Type racer", site("racer")),
      Btn("pn", "Press next", site("next")),
  }));
  struct Case {
    std::string text;
    std::string call;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"write marker", "OpenURL(https://example.com/marker)",
       "command by Pixel -> Opening Write marker (200)"},
      {"Write Marker.", "OpenURL(https://example.com/marker)",
       "command by Pixel -> Opening Write marker (200)"},
      {"write markers", "TypeText(markers)", "command by Pixel -> Typing (200)"},
      {"open spotify playlist", "OpenURL(https://example.com/playlist)",
       "command by Pixel -> Opening Open Spotify playlist (200)"},
      {"open spotify", "Launch(C:\\Lib\\Spotify.lnk, , )",
       "command by Pixel -> Opening Spotify (200)"},
      {"play sonic", "OpenURL(https://example.com/sonic)",
       "command by Pixel -> Opening Play Sonic (200)"},
      {"play sonic the hedgehog", "OpenURL(steam://rungameid/71113)",
       "command by Pixel -> Opening Sonic the Hedgehog (200)"},
      {"volume 30", "OpenURL(https://example.com/thirty)",
       "command by Pixel -> Opening Volume 30 (200)"},
      {"type racer", "OpenURL(https://example.com/racer)",
       "command by Pixel -> Opening Type racer (200)"},
      {"type race", "TypeText(race)", "command by Pixel -> Typing (200)"},
      {"press next", "OpenURL(https://example.com/next)",
       "command by Pixel -> Opening Press next (200)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    env.fake->ClearCalls();
    const std::size_t before = env.Log().size();
    auto r = Command(CommandBody(c.text));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(env.fake->CallStrings(), std::vector<std::string>{c.call});
    EXPECT_EQ(NewLog(before), std::vector<std::string>{c.logged});
  }
}

TEST_F(Commands, PlayingAGameRemembersItForResume) {
  auto r = Command(CommandBody("resume last game"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(JSON(r.body)["error"], "Nothing played yet");

  // An app started by name is not a game.
  r = Command(CommandBody("open spotify", false, "p2"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(env.store->Get().LastGame, "");

  r = Command(CommandBody("play sonic the hedgehog"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(JSON(r.body)["message"], "Opening Sonic the Hedgehog");
  EXPECT_EQ(env.store->Get().LastGame, sonicID);

  env.fake->ClearCalls();
  r = Command(CommandBody("resume last game"));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body,
            R"({"ok":true,"message":"Resuming Sonic the Hedgehog","heard":"resume last game"})"
            "\n");
  EXPECT_EQ(env.fake->CallStrings(), std::vector<std::string>{"OpenURL(steam://rungameid/71113)"});
  EXPECT_TRUE(env.Logged("command by Pixel -> Resuming Sonic the Hedgehog (200)"));

  // A failed start is not remembered.
  ASSERT_TRUE(env.store
                  ->Update([](config::Config& c) {
                    c.LastGame.clear();
                    return OK();
                  })
                  .ok());
  env.fake->FailOn("OpenURL", Error("no steam"));
  r = Command(CommandBody("surprise me"));
  EXPECT_EQ(r.status, 422);
  // The phone gets a short sentence; the reason is in the log.
  EXPECT_EQ(r.body,
            "{\"ok\":false,\"error\":\"Couldn\u2019t open the link on the PC.\","
            "\"heard\":\"surprise me\"}\n");
  bool reasonLogged = false;
  for (const auto& line : env.Log()) reasonLogged |= line.ends_with(" failed: no steam");
  EXPECT_TRUE(reasonLogged);
  EXPECT_EQ(env.store->Get().LastGame, "");
}

TEST_F(Commands, SearchOffersButtonsBeforeTheLibrary) {
  auto r = Search("?q=spotify&profileId=p1");
  ASSERT_EQ(r.status, 200);
  wire::Json j = JSON(r.body);
  ASSERT_EQ(j["results"].size(), 2u) << r.body;
  // Whole entries, keys in order, empty ones left out.
  wire::Json button = j["results"][0];
  ASSERT_TRUE(button["score"].is_number());
  EXPECT_GT(button["score"].get<double>(), j["results"][1]["score"].get<double>());
  // Taken out so that the rest can be compared as one string, which also proves that source,
  // platform and hasIcon are missing for a button.
  button.erase("score");
  EXPECT_EQ(wire::Encode(button), R"({"id":"btn:spot","name":"Spotify","kind":"button","icon":")"
                                  "\U0001F3B5"
                                  R"("})");
  // Adding 2 to the position of "},{" skips the closing brace and the comma, so a separator at 80
  // puts the second entry at 82. The check covers both the entry's place and the order of its
  // keys. If neither text is found it still fails, because npos plus 2 wraps round to 1.
  EXPECT_EQ(r.body.find(
                R"({"id":"lib:)" + spotifyID +
                R"(","name":"Spotify","kind":"app","source":"startmenu","hasIcon":true,"score":)"),
            r.body.find("},{") + 2)
      << r.body;

  struct Case {
    std::string query;
    std::vector<std::string> ids;  // empty: results null
  };
  // A missing, blank, unmatched or 201-character query gives status 200 with null results, not an
  // error. Netflix is found from "nope" but not from p1, because a search sees one profile's
  // buttons and the whole library.
  const std::vector<Case> cases = {
      {"", {}},
      {"?q=", {}},
      {"?q=%20%20", {}},
      {"?q=zzzzqqqq", {}},
      {"?q=" + std::string(201, 's'), {}},
      {"?q=sonic", {"lib:" + sonicID}},
      {"?q=%20sonic%20", {"lib:" + sonicID}},
      // An unknown profile falls back to the active one, whose button it offers.
      {"?q=netflix&profileId=nope", {"btn:nf"}},
      {"?q=netflix&profileId=p1", {}},
      {"?q=tunes&profileId=p1", {"btn:spot"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto s = Search(c.query);
    EXPECT_EQ(s.status, 200);
    if (c.ids.empty()) {
      EXPECT_EQ(s.body, "{\"results\":null}\n");
      continue;
    }
    std::vector<std::string> ids;
    const wire::Json got = JSON(s.body);
    for (const auto& e : got["results"]) ids.push_back(e["id"]);
    EXPECT_EQ(ids, c.ids) << s.body;
  }
}

TEST_F(Commands, BothListenersAskWhoIsCalling) {
  auto r = Must(admin->Do("GET", "/api/search?q=sonic", env.AdminHeader()));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(JSON(r.body)["results"][0]["platform"], "Steam");
  r = Must(admin->Do("POST", "/api/command", env.AdminHeader(), CommandBody("volume 30")));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(env.Logged("command by This PC -> Volume 30% (200)"));

  // Neither listener gets a credential here. The POST has no body either, which for a known caller
  // means 400, so the 401 shows that the caller is checked before the body.
  for (auto [method, target] :
       {std::pair{"GET", "/api/search?q=sonic"}, std::pair{"POST", "/api/command"}}) {
    SCOPED_TRACE(target);
    httpx::Headers h;
    h.Set("Content-Type", "application/json");
    EXPECT_EQ(Must(phone->Do(method, target, h)).status, 401);
    EXPECT_EQ(Must(admin->Do(method, target, h)).status, 401);
  }
}

TEST(Catalog, ProfileChoiceAndLookups) {
  importer::Library lib("");
  ASSERT_TRUE(lib.Replace("steam", {LibItem("steam", "Celeste", "game",
                                            Act("url", "steam://rungameid/1"), "Steam")})
                  .ok());
  const std::string celeste = importer::MakeID("steam", "Celeste");
  config::Config c;
  for (const char* id : {"a", "b"}) {
    config::Profile p;
    p.ID = id;
    config::Page page;
    page.ID = std::string("page-") + id;
    page.Name = id;
    page.Buttons = {Btn("x", std::string("Button ") + id, Act("media", "mute"))};
    p.Pages = {page};
    c.Profiles.push_back(p);
  }
  c.ActiveProfile = "b";

  struct Case {
    std::string requested, active;
    bool profiles;
    std::string chosen;  // "" when none
  };
  // The rows walk down the fallbacks: the requested profile, the active one, then the first when
  // neither exists, and none when the deck is empty.
  const std::vector<Case> cases = {
      {"a", "b", true, "a"},   {"zz", "b", true, "b"}, {"", "b", true, "b"},
      {"zz", "zz", true, "a"}, {"a", "b", false, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.requested + "/" + k.active);
    config::Config cfg = c;
    cfg.ActiveProfile = k.active;
    if (!k.profiles) cfg.Profiles.clear();
    catalog cat = catalogFor(&lib, cfg, k.requested);
    const config::Profile* p = cat.profile();
    EXPECT_EQ(p ? p->ID : "", k.chosen);
    auto items = cat.Items();
    // One library item plus the chosen profile's one button make 2, and without a profile 1 is
    // left. The library comes last, so back() is Celeste in both cases.
    ASSERT_EQ(items.size(), k.chosen.empty() ? 1u : 2u);
    EXPECT_EQ(items.back().ID, "lib:" + celeste);
    if (!k.chosen.empty()) {
      EXPECT_EQ(items[0].Name, "Button " + k.chosen);
      EXPECT_EQ(items[0].Boost, 0.04);
      EXPECT_EQ(cat.Pages().size(), 1u);
    } else {
      EXPECT_TRUE(cat.Pages().empty());
    }
    EXPECT_EQ(cat.ActionFor("btn:x").has_value(), !k.chosen.empty());
  }

  catalog cat = catalogFor(&lib, c, "a");
  EXPECT_EQ(cat.ActionFor("lib:" + celeste)->Target, "steam://rungameid/1");
  // The prefix is required: the bare library ID and the bare button ID find nothing, although both
  // exist with "lib:" and "btn:" in front.
  for (std::string_view id : {"lib:missing", celeste.c_str(), "x", "btn:missing", ""})
    EXPECT_FALSE(cat.ActionFor(id).has_value()) << id;
  EXPECT_EQ(cat.RandomGame("")->ID, "lib:" + celeste);
  // The platform is matched without regard to case: "steam" finds the item stored with "Steam".
  EXPECT_EQ(cat.RandomGame("steam")->Platform, "Steam");
  EXPECT_FALSE(cat.LastGame().has_value());
  c.LastGame = celeste;
  auto last = catalogFor(&lib, c, "a").LastGame();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->ID, "lib:" + celeste);
  EXPECT_EQ(last->Kind, "game");
  // A remembered game that the library doesn't hold counts as none.
  c.LastGame = "gone";
  EXPECT_FALSE(catalogFor(&lib, c, "a").LastGame().has_value());
  // Without a library only the deck is there.
  EXPECT_EQ(catalogFor(nullptr, c, "a").Items().size(), 1u);
  EXPECT_FALSE(catalogFor(nullptr, c, "a").RandomGame("").has_value());
}

// The catalog answers searches from the library's index; the answers must be
// those of one search over every button and library item, platforms and
// ties between buttons and items included.
TEST(Catalog, FindEqualsSearchingEveryItem) {
  importer::Library lib("");
  std::vector<importer::Item> games;
  const std::vector<std::pair<std::string, std::string>> titles = {
      {"Super Mario 64", "Nintendo 64"},     {"Super Mario World", "Super Nintendo"},
      {"Sonic the Hedgehog", "Sega Genesis"}, {"Sonic", "Sega Genesis"},
      {"Mario Kart 64", "Nintendo 64"},      {"Doom", "MS-DOS"},
      {"Doom", "Steam"},                     {"Doom Eternal", "Steam"},
      {"Lights", "Arcade"},                  {"Rocket League", "Steam"}};
  for (std::size_t i = 0; i < titles.size(); ++i) {
    importer::Item it = LibItem("launchbox", titles[i].first, "game",
                                Act("launchbox", std::to_string(i)), titles[i].second);
    it.ID = importer::MakeID("launchbox", std::to_string(i));
    games.push_back(it);
  }
  ASSERT_TRUE(lib.Replace("launchbox", games).ok());
  config::Config c;
  config::Profile p;
  p.ID = "p";
  config::Page page;
  page.ID = "pg";
  page.Name = "Main";
  page.Buttons = {Btn("b1", "Lights", Act("media", "mute")), Btn("b2", "Doom", Act("media", "mute")),
                  Btn("b3", "Movie night", Act("media", "mute"))};
  page.Buttons[2].Phrases = {"sonic"};
  p.Pages = {page};
  c.Profiles = {p};
  const catalog cat = catalogFor(&lib, c, "p");

  struct Case {
    std::string query, platform;
    int limit;
    double minimum;
  };
  const std::vector<Case> cases = {
      {"mario", "", 5, 0.45},   {"mario", "n64", 5, 0.45},    {"doom", "", 5, 0.45},
      {"doom", "steam", 5, 0.45}, {"doom", "pc", 5, 0.45},    {"sonic", "", 12, 0.5},
      {"sonic", "genesis", 1, 0.5}, {"lights", "", 12, 0.5}, {"lights", "zzz", 5, 0.45},
      {"", "", 12, 0.5},        {"m", "", 0, 0.0},          {"super", "", 2, 0.5}};
  for (const auto& k : cases) {
    EXPECT_EQ(cat.Find(k.query, k.platform, k.limit, k.minimum),
              cat.voice::Catalog::Find(k.query, k.platform, k.limit, k.minimum))
        << k.query << " on " << k.platform << " limit " << k.limit;
  }
}

}  // namespace
}  // namespace veltrano::server
