/*
 * Drives the library's HTTP endpoints through a DeckEnv, which sends requests as a paired phone
 * (Phone, with a token) or as the settings page (Admin), and checks status, headers, body and what
 * changed behind them. Items built by LibItem are put into the library by source, and a request
 * then finds them by the same id. Tests swap fields of env.app between requests (Extras,
 * Importers, Lib, IconDrawLimit), which works because the handlers read those fields at each
 * request. Icons are drawn on a worker, so a first request may answer 503; DrawnIcon asks again
 * until the outcome is known. The blocking fakes must be let go before their test ends.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "internal/server/testing_deck.h"

namespace veltrano::server {
namespace {

namespace fs = std::filesystem;
using decktest::DeckEnv;
using decktest::ErrorOf;
using decktest::JSON;

// Builds an item whose id comes from source and name alone, so a test can work the id out again
// with importer::MakeID instead of keeping the item. Two items with the same source and name would
// get the same id.
importer::Item LibItem(std::string source, std::string name, std::string kind,
                       actions::Action action, std::string icon = {}, bool picture = false) {
  importer::Item it;
  // Has to come before the moves below, which leave name and source with unspecified contents.
  it.ID = importer::MakeID(source, name);
  it.Name = std::move(name);
  it.Kind = std::move(kind);
  it.Source = std::move(source);
  // Tests it.Source, since the source parameter has been moved from by now. Items of other sources
  // keep an empty platform.
  if (it.Source == "steam") it.Platform = "Steam";
  it.Action = std::move(action);
  it.IconPath = std::move(icon);
  // True means that IconPath is itself a picture to serve; false sends the path through
  // ExtractIconPNG.
  it.IconImage = picture;
  return it;
}

// Extraction that counts its calls and answers what the test says.
class IconExtras : public Extras {
 public:
  // Runs on a drawing worker and not on the test's thread. Tests read lastPath and lastSize once
  // DrawnIcon has brought the final answer, when the call that wrote them is over.
  Result<std::string> ExtractIconPNG(const std::string& path, int size) override {
    ++calls;
    lastPath = path;
    lastSize = size;
    // An error is passed on as the outcome; a good value is copied out, so the same bytes can
    // answer later calls too.
    if (!png.ok()) return png.error();
    return *png;
  }
  Status OpenBrowser(const std::string&) override { return OK(); }
  // Atomic because a worker counts while the test's thread may read.
  std::atomic<int> calls{0};
  std::string lastPath;
  int lastSize = 0;
  // Starts as a failure, so a test gets a miss first and assigns bytes when it wants later
  // drawings to succeed.
  Result<std::string> png = Error("no icon in that file");
};

// An extraction that waits until the test lets it go.
class BlockingExtras : public Extras {
 public:
  // Counts before it blocks, so a test can see that a drawing has begun while its result is still
  // held back.
  Result<std::string> ExtractIconPNG(const std::string&, int) override {
    ++calls;
    std::unique_lock lk(mu);
    // The predicate covers both a spurious wake-up and a Release that came before the wait began.
    cv.wait(lk, [&] { return released; });
    // The length is given along with the text: one byte for \x89, three for PNG, one space and
    // four for slow make 9.
    return std::string("\x89PNG slow", 9);
  }
  Status OpenBrowser(const std::string&) override { return OK(); }
  // Opens the gate for good: released is not set back, so drawings that start afterwards do not
  // wait at all.
  void Release() {
    {
      std::lock_guard lk(mu);
      released = true;
    }
    // Wakes all waiting workers, as more than one extraction could be held on the same object.
    cv.notify_all();
  }
  std::atomic<int> calls{0};
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

// The icon's answer once its drawing is over: "not yet" answers (503, not
// to be cached, with Retry-After) are asked again.
httpx::Response DrawnIcon(DeckEnv& env, const std::string& target) {
  // Gives up after 3000 pauses of 5 ms, at least 15 seconds, and returns the last 503, so a stuck
  // drawing fails the caller's status check instead of hanging the run.
  for (int i = 0;; ++i) {
    httpx::Response r = env.Admin("GET", target);
    if (r.Status() != 503 || i == 3000) return r;
    EXPECT_EQ(r.Header().Get("Cache-Control"), "no-store");
    EXPECT_EQ(r.Header().Get("Retry-After"), "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reads the names in reply order, so comparing the result checks the sorting too. A null list
// counts as empty, because the API sends null when nothing matches.
std::vector<std::string> EntryNames(const wire::Json& items) {
  std::vector<std::string> out;
  if (items.is_null()) return out;
  for (const auto& e : items) out.push_back(e["name"].get<std::string>());
  return out;
}

// Each test gets its own environment holding three items from two sources: two games from steam
// and one app from startmenu.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    token = env.AddDevice();
    // Rocket League is the one game with a picture path. The fixture creates no such file, as the
    // list tests need only the path.
    ASSERT_TRUE(env.lib
                    .Replace("steam", {LibItem("steam", "Rocket League", "game",
                                               decktest::Act("url", "steam://rungameid/252950"),
                                               "/art/rl.jpg", true),
                                       LibItem("steam", "Portal 2", "game",
                                               decktest::Act("url", "steam://rungameid/620"))})
                    .ok());
    // Replace swaps the items of the named source, so this second call leaves the two games in
    // place.
    ASSERT_TRUE(env.lib
                    .Replace("startmenu", {LibItem("startmenu", "Notepad", "app",
                                                   decktest::Act("launch", "C:\\Notepad.lnk"),
                                                   "C:\\Notepad.lnk")})
                    .ok());
  }
  std::string Id(const std::string& source, const std::string& name) {
    return importer::MakeID(source, name);
  }
  DeckEnv env;
  std::string token;
};

// Checks the unpaged list: its order, its exact JSON, its filters and the token check.
TEST_F(Library, List) {
  auto r = env.Phone("GET", "/api/library", token);
  ASSERT_EQ(r.Status(), 200) << r.Body();
  EXPECT_EQ(r.Header().Get("Cache-Control"), "no-store");
  wire::Json j = JSON(r.Body());
  // The order is by name across sources: Notepad comes first although it was stored last, and
  // Portal 2 precedes Rocket League although it was given second.
  EXPECT_EQ(EntryNames(j["items"]), (std::vector<std::string>{"Notepad", "Portal 2", "Rocket League"}));
  // Compares the encoded text, so the order of the fields counts as well. The id carries the
  // "lib:" prefix, and the item's action and icon path are not in the list entry.
  EXPECT_EQ(wire::Encode(j["items"][2]),
            R"({"id":"lib:)" + Id("steam", "Rocket League") +
                R"(","name":"Rocket League","kind":"game","source":"steam","platform":"Steam","hasIcon":true})");
  EXPECT_EQ(wire::Encode(j["counts"]), R"({"startmenu":1,"steam":2})");

  struct Case {
    std::string query;
    std::vector<std::string> names;
  };
  // The kind must match in exact case, so Game finds nothing. A query of two spaces counts as no
  // query, "rl" finds Rocket League by its initials, and q and kind must both hold, so portal
  // among apps is empty.
  const std::vector<Case> cases = {
      {"?kind=game", {"Portal 2", "Rocket League"}},
      {"?kind=app", {"Notepad"}},
      {"?kind=Game", {}},
      {"?q=%20%20", {"Notepad", "Portal 2", "Rocket League"}},
      {"?q=rocket", {"Rocket League"}},
      {"?q=rl", {"Rocket League"}},
      {"?q=portal&kind=app", {}},
      {"?q=zzzz", {}},
  };
  for (const auto& c : cases) {
    auto rr = env.Admin("GET", "/api/library" + c.query);
    ASSERT_EQ(rr.Status(), 200) << c.query;
    wire::Json jj = JSON(rr.Body());
    EXPECT_EQ(EntryNames(jj["items"]), c.names) << c.query;
    if (c.names.empty()) {
      // EntryNames treats null and an empty array alike, so the null that clients receive is
      // checked separately.
      EXPECT_TRUE(jj["items"].is_null()) << c.query;
    }
    // The counts describe the whole library: they stay 1 and 2 even when the filter leaves no
    // item.
    EXPECT_EQ(wire::Encode(jj["counts"]), R"({"startmenu":1,"steam":2})") << c.query;
  }

  EXPECT_EQ(env.Phone("GET", "/api/library", "wrong-token").Status(), 401);
}

// The settings page asks for the list a page at a time; a page says how
// many items there are in all.
TEST_F(Library, ListPages) {
  // A negative total stands for a reply without that field, which differs from a total of 0.
  struct Case {
    std::string query;
    int status;
    std::vector<std::string> names;
    int total;  // -1: no "total" in the reply
  };
  // The total is taken after the kind filter and before the page is cut: of the two games, offset
  // 1 with limit 1 gives Rocket League and a total of 2. An offset past the end or a limit of 0
  // gives an empty page with the full total, while a sign or trailing letters such as 1x are
  // refused.
  const std::vector<Case> cases = {
      {"?offset=0&limit=2", 200, {"Notepad", "Portal 2"}, 3},
      {"?offset=2&limit=2", 200, {"Rocket League"}, 3},
      {"?offset=3", 200, {}, 3},
      {"?offset=99&limit=5", 200, {}, 3},
      {"?kind=game&offset=1&limit=1", 200, {"Rocket League"}, 2},
      {"?limit=0", 200, {}, 3},
      {"?limit=999999999", 200, {"Notepad", "Portal 2", "Rocket League"}, 3},
      {"?q=portal&limit=1", 200, {"Portal 2"}, -1},  // a search is not paged
      {"?offset=-1", 400, {}, -1},
      {"?limit=ten", 400, {}, -1},
      {"?offset=1x", 400, {}, -1},
  };
  for (const auto& c : cases) {
    auto r = env.Admin("GET", "/api/library" + c.query);
    ASSERT_EQ(r.Status(), c.status) << c.query << " " << r.Body();
    if (c.status != 200) {
      EXPECT_NE(ErrorOf(r.Body()).find("must be a whole number"), std::string::npos) << c.query;
      continue;
    }
    wire::Json j = JSON(r.Body());
    EXPECT_EQ(EntryNames(j["items"]), c.names) << c.query;
    if (c.total < 0)
      EXPECT_FALSE(j.contains("total")) << c.query;
    else
      EXPECT_EQ(j["total"], c.total) << c.query;
  }
}

// Covers the two ends of the list: a library with nothing in it, and one larger than a single
// reply may hold.
TEST(LibraryEmpty, ListAndLimits) {
  DeckEnv env;
  auto r = env.Admin("GET", "/api/library");
  ASSERT_EQ(r.Status(), 200);
  // With no items the list is null while counts is still an object, so a client has to accept both
  // shapes.
  EXPECT_EQ(r.Body(), "{\"items\":null,\"counts\":{}}\n");

  // 2500 items exceed both caps. Each name contains "tool", so the search would match all of them
  // and the 200 below comes from the cap: 2000 for a plain list, 200 for a search.
  std::vector<importer::Item> many;
  for (int i = 0; i < 2500; ++i)
    many.push_back(LibItem("startmenu", "Tool " + std::to_string(i), "app",
                           decktest::Act("launch", "C:\\t.lnk")));
  ASSERT_TRUE(env.lib.Replace("startmenu", many).ok());
  EXPECT_EQ(JSON(env.Admin("GET", "/api/library").Body())["items"].size(), 2000u);
  EXPECT_EQ(JSON(env.Admin("GET", "/api/library?q=tool").Body())["items"].size(), 200u);
}

// The id is accepted bare or with the "lib:" prefix, and the reply carries the prefix in both
// cases. Unlike a list entry, this reply includes the action; hasIcon is left out because Portal 2
// has no icon path.
TEST_F(Library, Item) {
  const std::string id = Id("steam", "Portal 2");
  for (const std::string& asked : {id, "lib:" + id}) {
    auto r = env.Phone("GET", "/api/library/item?id=" + asked, token);
    ASSERT_EQ(r.Status(), 200) << r.Body();
    EXPECT_EQ(r.Body(), R"({"entry":{"id":"lib:)" + id +
                            R"(","name":"Portal 2","kind":"game","source":"steam","platform":"Steam"},)"
                            R"("action":{"type":"url","target":"steam://rungameid/620"}})"
                            "\n");
  }
  // An empty id, a bare prefix and an unknown id all get the same 404. The prefix is matched in
  // exact case, so "LIB:" is taken as part of an unknown id.
  for (const std::string& asked : std::vector<std::string>{"", "lib:", "nope", "LIB:" + id}) {
    auto r = env.Phone("GET", "/api/library/item?id=" + asked, token);
    EXPECT_EQ(r.Status(), 404) << asked;
    EXPECT_EQ(ErrorOf(r.Body()), "not in the library") << asked;
  }
}

// Follows a run from the request to the fake desktop and on to the stored last game, which may
// change only when a game really started.
TEST_F(Library, Run) {
  const std::string game = Id("steam", "Portal 2");
  auto r = env.Phone("POST", "/api/library/run", token, R"({"id":"lib:)" + game + R"("})");
  ASSERT_EQ(r.Status(), 200) << r.Body();
  EXPECT_EQ(r.Body(), "{\"ok\":true,\"message\":\"Opening Portal 2\"}\n");
  EXPECT_EQ(env.fake->CallsOf("OpenURL"), (std::vector<std::string>{"OpenURL(steam://rungameid/620)"}));
  // The stored id has no "lib:" prefix although the request sent one.
  EXPECT_EQ(env.store->Get().LastGame, game);

  const std::string app = Id("startmenu", "Notepad");
  r = env.Admin("POST", "/api/library/run", R"({"id":")" + app + R"("})");
  ASSERT_EQ(r.Status(), 200) << r.Body();
  // The app started fine, yet the last game is still Portal 2: success alone is not enough, the
  // item's kind must be game.
  EXPECT_EQ(env.store->Get().LastGame, game);  // an app is no game

  // A game that fails to start is not the last game.
  env.fake->FailOn("OpenURL", Error("no handler for steam links"));
  const std::string rl = Id("steam", "Rocket League");
  r = env.Phone("POST", "/api/library/run", token, R"({"id":")" + rl + R"("})");
  // The phone gets a general message with 422, while the underlying cause goes to the log, as the
  // next checks show.
  EXPECT_EQ(r.Status(), 422);
  EXPECT_EQ(ErrorOf(r.Body()), "Couldn\u2019t open the link on the PC.");
  EXPECT_TRUE(env.Logged("Opening Rocket League failed: no handler for steam links"));
  EXPECT_EQ(env.store->Get().LastGame, game);

  r = env.Phone("POST", "/api/library/run", token, R"({"id":"lib:gone"})");
  EXPECT_EQ(r.Status(), 404);
  EXPECT_EQ(ErrorOf(r.Body()), "not in the library \u2014 re-import on the PC");
  // An empty body, an array, an id of the wrong type and a cut-off object are all refused as
  // malformed, which is kept apart from the 404 for a well-formed but unknown id.
  for (const std::string body : {"", "[]", R"({"id": 5})", "{"}) {
    r = env.Phone("POST", "/api/library/run", token, body);
    EXPECT_EQ(r.Status(), 400) << body;
    EXPECT_TRUE(ErrorOf(r.Body()).starts_with("bad request body: ")) << body;
  }
}

// Covers items whose icon is a picture file served as it stands: which extensions, sizes and paths
// are accepted, and how refusals look.
TEST(LibraryIcons, Pictures) {
  DeckEnv env;
  const fs::path art = env.dir / "art";
  fs::create_directories(art);
  // 8388608 bytes is 8 * 1024 * 1024, the largest picture served. a.JPEG has exactly this size and
  // is sent; big.jpg has one byte more and answers 404.
  const std::string exact(8388608, 'j');
  decktest::ReadFile(art / "none");  // nothing to read
  std::ofstream(art / "a.JPEG", std::ios::binary) << exact;
  std::ofstream(art / "big.jpg", std::ios::binary) << exact << "x";
  std::ofstream(art / "b.png", std::ios::binary) << "png bytes";
  std::ofstream(art / "c.gif", std::ios::binary) << "gif";
  fs::create_directories(art / "d.jpg");
  // A picture outside the folder an importer looked in, reached by climbing.
  fs::create_directories(art / "sub");
  // Lies one level above art, so the path art/sub/../../secret.jpg leads to a file that does
  // exist. The 404 for Climb therefore comes from the path and not from a missing file.
  std::ofstream(env.dir / "secret.jpg", std::ios::binary) << "secret";
  auto path = [&](const char* name) { return (art / name).string(); };
  ASSERT_TRUE(env.lib
                  .Replace("steam",
                           {
                               LibItem("steam", "A", "game", decktest::Act("url", "steam://a"),
                                       path("a.JPEG"), true),
                               LibItem("steam", "Big", "game", decktest::Act("url", "steam://a"),
                                       path("big.jpg"), true),
                               LibItem("steam", "B", "game", decktest::Act("url", "steam://a"),
                                       path("b.png"), true),
                               LibItem("steam", "C", "game", decktest::Act("url", "steam://a"),
                                       path("c.gif"), true),
                               LibItem("steam", "D", "game", decktest::Act("url", "steam://a"),
                                       path("d.jpg"), true),
                               LibItem("steam", "Gone", "game", decktest::Act("url", "steam://a"),
                                       path("gone.jpg"), true),
                               LibItem("steam", "None", "game", decktest::Act("url", "steam://a")),
                               LibItem("steam", "Climb", "game", decktest::Act("url", "steam://a"),
                                       path("sub/../../secret.jpg"), true),
                               LibItem("steam", "Relative", "game",
                                       decktest::Act("url", "steam://a"), "secret.jpg", true),
                           })
                  .ok());
  struct Case {
    std::string name;
    int status;
    std::string type;
    bool cached;  // Cache-Control set: the item has an icon path
  };
  // The upper-case JPEG extension is accepted, while a gif, a folder named like a picture and a
  // missing file are not. None has no icon path and Unknown no item, so those two are the ones
  // without a cache header.
  const std::vector<Case> cases = {
      {"A", 200, "image/jpeg", true},  {"B", 200, "image/png", true},
      {"Big", 404, "", true},          {"C", 404, "", true},
      {"D", 404, "", true},            {"Gone", 404, "", true},
      {"None", 404, "", false},        {"Unknown", 404, "", false},
      {"Climb", 404, "", true},        {"Relative", 404, "", true},
  };
  const std::string token = env.AddDevice();
  for (const auto& c : cases) {
    auto r = env.Phone("GET", "/api/icon/lib:" + importer::MakeID("steam", c.name), token);
    EXPECT_EQ(r.Status(), c.status) << c.name;
    // 86400 seconds is one day. Even a 404 may be cached that long when the item has an icon path,
    // so clients need not keep asking for a picture that cannot be served.
    EXPECT_EQ(r.Header().Get("Cache-Control"), c.cached ? "private, max-age=86400" : "")
        << c.name;
    if (c.status == 200) {
      EXPECT_EQ(r.Header().Get("Content-Type"), c.type) << c.name;
    } else {
      // An icon refusal is a plain text page and not the JSON error the other library endpoints
      // send.
      EXPECT_EQ(r.Header().Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
      EXPECT_EQ(r.Header().Get("X-Content-Type-Options"), "nosniff") << c.name;
      EXPECT_EQ(r.Body(), "404 page not found\n") << c.name;
    }
  }
  // A file right at the limit must arrive whole, and the id works here without the prefix too.
  EXPECT_EQ(env.Phone("GET", "/api/icon/" + importer::MakeID("steam", "A"), token).Body().size(),
            exact.size());
}

// Walks one good and one bad icon through the places an outcome is kept, which are the miss list,
// the cache folder and memory. The extraction count tells which of them answered, so the order of
// the steps matters.
TEST(LibraryIcons, ExtractionCacheAndMisses) {
  DeckEnv env;
  auto extras = std::make_shared<IconExtras>();
  env.app.Extras = extras;
  const std::string good = importer::MakeID("startmenu", "Good");
  const std::string bad = importer::MakeID("startmenu", "Bad");
  ASSERT_TRUE(env.lib
                  .Replace("startmenu",
                           {LibItem("startmenu", "Good", "app", decktest::Act("launch", "g.lnk"),
                                    "C:\\g.lnk"),
                            LibItem("startmenu", "Bad", "app", decktest::Act("launch", "b.lnk"),
                                    "C:\\b.lnk")})
                  .ok());

  // A failed extraction is not tried again until the next import.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DrawnIcon(env, "/api/icon/" + bad).Status(), 404);
  // Three requests led to a single extraction; the other two were answered from the remembered
  // miss.
  EXPECT_EQ(extras->calls, 1);
  EXPECT_EQ(extras->lastPath, "C:\\b.lnk");
  EXPECT_EQ(extras->lastSize, 96);

  // A good one is extracted once and then served from the cache folder.
  extras->png = std::string("\x89PNG fake", 9);
  for (int i = 0; i < 3; ++i) {
    auto r = DrawnIcon(env, "/api/icon/lib:" + good);
    ASSERT_EQ(r.Status(), 200);
    EXPECT_EQ(r.Header().Get("Content-Type"), "image/png");
    EXPECT_EQ(r.Body(), std::string("\x89PNG fake", 9));
  }
  // One more than before: the first request drew the icon and the next two were served from what
  // was kept.
  EXPECT_EQ(extras->calls, 2);
  // The file is named after the id without its prefix, although the requests used the prefixed
  // form.
  EXPECT_EQ(decktest::ReadFile(env.dir / "icons" / (good + ".png")), std::string("\x89PNG fake", 9));
  // The folder must hold this one file: no temporary file is left behind, and the miss of the bad
  // icon leaves no trace on disk.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(env.dir / "icons"))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{good + ".png"}));

  // Extraction would succeed by now, but the remembered miss still answers, so the count stays at
  // 2.
  EXPECT_EQ(DrawnIcon(env, "/api/icon/" + bad).Status(), 404);
  EXPECT_EQ(extras->calls, 2);
  // An empty source list runs no importer and leaves the items alone, yet it counts as an import
  // and so forgets misses and icons held in memory.
  auto imp = env.Admin("POST", "/api/admin/import", R"({"sources":[]})");
  ASSERT_EQ(imp.Status(), 200);
  EXPECT_EQ(imp.Body(), "{\"ok\":true,\"results\":{},\"counts\":{\"startmenu\":2}}\n");
  EXPECT_EQ(DrawnIcon(env, "/api/icon/" + bad).Status(), 200);
  EXPECT_EQ(extras->calls, 3);

  // Cached icons are kept in memory until the next import.
  EXPECT_EQ(DrawnIcon(env, "/api/icon/" + good).Status(), 200);
  // The import had dropped the icons in memory, so the request just above read the file again.
  // With the folder gone and the count still at 3, the next answer can only come from memory.
  fs::remove_all(env.dir / "icons");
  EXPECT_EQ(DrawnIcon(env, "/api/icon/" + good).Status(), 200);
  EXPECT_EQ(extras->calls, 3);

  // An id that could name a file outside the cache folder is never used as
  // a file name.
  importer::Item odd =
      LibItem("epic", "Odd", "game", decktest::Act("launch", "o.exe"), "C:\\o.exe");
  // The request below sends %5C, an encoded backslash, so it asks for exactly this id. The item is
  // found, and it is the form of the id that stops the drawing.
  odd.ID = "..\\odd";
  ASSERT_TRUE(env.lib.Replace("epic", {odd}).ok());
  extras->png = std::string("\x89PNG fake", 9);
  const int before = extras->calls;
  EXPECT_EQ(env.Admin("GET", "/api/icon/..%5Codd").Status(), 404);
  EXPECT_EQ(extras->calls, before);
  // Where a backslash separates folders the file would land beside the icons folder, elsewhere
  // inside it under this odd name. This check and the next cover both.
  EXPECT_FALSE(fs::exists(env.dir / "icons" / "..\\odd.png"));
  EXPECT_FALSE(fs::exists(env.dir / "odd.png"));

  // Without extras nothing is extracted.
  env.app.Extras = nullptr;
  // Needed because the good icon is still in memory and would be served without any extraction.
  // After this import neither memory, folder nor extras can supply it.
  ASSERT_EQ(env.Admin("POST", "/api/admin/import", R"({"sources":[]})").Status(), 200);
  EXPECT_EQ(DrawnIcon(env, "/api/icon/" + good).Status(), 404);
}

// A slow drawing holds no request: however many phones ask for the icon at
// once, it is drawn once, on a worker of its own, and every request (the
// icon's, and any other API request) is answered while it still draws.
TEST(LibraryIcons, SlowDrawingIsDrawnOnceAndBlocksNoRequest) {
  // The blocking extras hold the drawing open for as long as the test likes, so the answers below
  // are known to have been given while it was under way.
  DeckEnv env;
  const std::string token = env.AddDevice();
  auto extras = std::make_shared<BlockingExtras>();
  env.app.Extras = extras;
  const std::string id = importer::MakeID("startmenu", "Slow");
  ASSERT_TRUE(env.lib
                  .Replace("startmenu", {LibItem("startmenu", "Slow", "app",
                                                 decktest::Act("launch", "s.lnk"), "C:\\s.lnk")})
                  .ok());
  std::vector<std::thread> phones;
  // Atomic because the sixteen threads add to it without a lock.
  std::atomic<int> notYet{0};
  for (int i = 0; i < 16; ++i)
    phones.emplace_back([&] {
      if (env.Phone("GET", "/api/icon/" + id, token).Status() == 503) ++notYet;
    });
  for (auto& t : phones) t.join();
  // None of the sixteen waited for the drawing: it cannot end before Release, so an endpoint that
  // waited would have kept the joins from returning.
  EXPECT_EQ(notYet.load(), 16);
  EXPECT_EQ(env.Phone("GET", "/api/state", token).Status(), 200);
  // A 503 says that the drawing was handed over, not that a worker has picked it up, so this
  // allows about a second (200 pauses of 5 ms) for it to begin.
  for (int i = 0; i < 200 && extras->calls == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(extras->calls.load(), 1);
  // A request that comes while the drawing runs joins it; the count after Release is still 1.
  EXPECT_EQ(env.Phone("GET", "/api/icon/" + id, token).Status(), 503);

  extras->Release();
  auto r = DrawnIcon(env, "/api/icon/" + id);
  EXPECT_EQ(r.Status(), 200);
  EXPECT_EQ(r.Body(), std::string("\x89PNG slow", 9));
  EXPECT_EQ(extras->calls.load(), 1);
}

// A drawing past its time limit counts as a miss, like a failed one: the
// endpoint answers 404 from then on and does not draw it again.
TEST(LibraryIcons, DrawingPastItsLimitIsRememberedAsAMiss) {
  DeckEnv env;
  auto extras = std::make_shared<BlockingExtras>();
  env.app.Extras = extras;
  // Short enough for a quick test; the extraction below is not released until its end, so the
  // limit is sure to pass.
  env.app.IconDrawLimit = std::chrono::milliseconds(100);
  const std::string id = importer::MakeID("startmenu", "Stuck");
  ASSERT_TRUE(env.lib
                  .Replace("startmenu", {LibItem("startmenu", "Stuck", "app",
                                                 decktest::Act("launch", "s.lnk"), "C:\\s.lnk")})
                  .ok());
  // DrawnIcon sits out the 503 answers until the limit turns the drawing into a miss. The plain
  // request after it must get the 404 at once.
  EXPECT_EQ(DrawnIcon(env, "/api/icon/" + id).Status(), 404);
  EXPECT_EQ(env.Admin("GET", "/api/icon/" + id).Status(), 404);
  EXPECT_EQ(extras->calls.load(), 1);
  EXPECT_TRUE(env.Logged("icon " + id + ": the icon took too long to draw"));
  // The extraction is still waiting on its worker although its outcome was already settled.
  // Without this nothing would end that wait when the environment is torn down.
  extras->Release();
}

// Runs several importers in one request to show that each source succeeds or fails by itself, and
// what a failure leaves in the library.
TEST(LibraryImport, Results) {
  DeckEnv env;
  ASSERT_TRUE(env.lib
                  .Replace("store", {LibItem("store", "Old Store App", "app",
                                             decktest::Act("launch", "shell:AppsFolder\\x!y"))})
                  .ok());
  ASSERT_TRUE(env.lib
                  .Replace("epic", {LibItem("epic", "Old Epic Game", "game",
                                            decktest::Act("url", "com.epicgames.launcher://x"))})
                  .ok());
  // Counts runs because steam is asked for twice below.
  int steamCalls = 0;
  env.app.Importers = {
      {"steam",
       [&]() -> Result<std::vector<importer::Item>> {
         ++steamCalls;
         return std::vector<importer::Item>{
             LibItem("steam", "Portal 2", "game", decktest::Act("url", "steam://rungameid/620"))};
       }},
      {"epic",
       []() -> Result<std::vector<importer::Item>> {
         return Error("Epic Games Launcher isn\u2019t installed on this computer");
       }},
      // Shortcuts and Store apps come from one importer.
      {"startmenu",
       []() -> Result<std::vector<importer::Item>> {
         return std::vector<importer::Item>{
             LibItem("startmenu", "Notepad", "app", decktest::Act("launch", "n.lnk")),
             LibItem("store", "Calculator", "app",
                     decktest::Act("launch", "shell:AppsFolder\\calc!App"))};
       }},
      {"empty", []() -> Result<std::vector<importer::Item>> { return std::vector<importer::Item>{}; }},
  };

  // The field name is accepted in upper case. The unknown source and the failing one do not stop
  // those after them, and the reply as a whole is still ok.
  auto r = env.Admin("POST", "/api/admin/import",
                     R"({"SOURCES":["bogus","steam","epic","startmenu","steam"]})");
  ASSERT_EQ(r.Status(), 200) << r.Body();
  // Results keep the order of the request, with a repeated source listed once, while counts are
  // sorted by source. The startmenu result is 2 because it counts everything its importer found,
  // though counts splits that into one startmenu and one store item.
  EXPECT_EQ(r.Body(),
            "{\"ok\":true,\"results\":{\"bogus\":{\"error\":\"unknown source\"},"
            "\"steam\":{\"count\":1},"
            "\"epic\":{\"error\":\"Epic Games Launcher isn\u2019t installed on this computer\"},"
            "\"startmenu\":{\"count\":2}},"
            "\"counts\":{\"epic\":1,\"startmenu\":1,\"steam\":1,\"store\":1}}\n");
  // A source named twice is imported twice; the second run replaces the same item, so its count
  // stays 1.
  EXPECT_EQ(steamCalls, 2);
  std::vector<std::string> names;
  for (const auto& it : env.lib.All()) names.push_back(it.Name);
  // The old Store app went with the Store group; the failed Epic import kept its game.
  EXPECT_EQ(names, (std::vector<std::string>{"Calculator", "Notepad", "Old Epic Game", "Portal 2"}));
  EXPECT_TRUE(env.Logged("import epic: Epic Games Launcher isn\u2019t installed on this computer"));
  EXPECT_TRUE(env.Logged("imported 1 items from steam"));
  EXPECT_TRUE(env.Logged("imported 2 items from startmenu"));

  // An importer that finds nothing clears its source.
  r = env.Admin("POST", "/api/admin/import", R"({"sources":["startmenu"]})");
  // Swaps in an importer that succeeds with no items, which differs from one that fails: the
  // failure above kept the old game.
  env.app.Importers["startmenu"] = env.app.Importers["empty"];
  r = env.Admin("POST", "/api/admin/import", R"({"sources":["startmenu"]})");
  EXPECT_EQ(JSON(r.Body())["results"]["startmenu"]["count"], 0);
  // A source without items disappears from the counts and is not shown as 0. Calculator stays,
  // since the empty result held no store item to replace that group.
  EXPECT_EQ(wire::Encode(JSON(r.Body())["counts"]), R"({"epic":1,"steam":1,"store":1})");

  for (const std::string body : {"", "{\"sources\":\"steam\"}", "{\"sources\":[1]}", "[]"}) {
    r = env.Admin("POST", "/api/admin/import", body);
    EXPECT_EQ(r.Status(), 400) << body;
    EXPECT_TRUE(ErrorOf(r.Body()).starts_with("bad request body: ")) << body;
  }
  // Only the settings page imports: the phone's listener routes no such path.
  const std::string token = env.AddDevice();
  // 405 and not 404: the phone's listener knows no POST here, even with a valid token.
  EXPECT_EQ(env.Phone("POST", "/api/admin/import", token, R"({"sources":[]})").Status(), 405);
}

// An import that library.json did not take is reported and changes nothing,
// of either source the importer found.
TEST(LibraryImport, AFailedSaveIsReportedAndKeepsTheLibrary) {
  // Uses one importer that finds items of two sources, to show that a failed save leaves neither
  // group half replaced.
  DeckEnv env;
  // A library backed by a file of its own, so that its save can be made to fail after this first
  // one has worked.
  importer::Library saved{(env.dir / "library.json").string()};
  ASSERT_TRUE(saved
                  .Replace("store",
                           {LibItem("store", "Old Store App", "app", decktest::Act("launch", "s"))})
                  .ok());
  env.app.Lib = &saved;
  env.app.Importers = {
      {"startmenu", []() -> Result<std::vector<importer::Item>> {
         return std::vector<importer::Item>{
             LibItem("startmenu", "Notepad", "app", decktest::Act("launch", "n.lnk")),
             LibItem("store", "Calculator", "app", decktest::Act("launch", "c"))};
       }}};
  // Puts a folder where the save needs its temporary file. The entry inside keeps the folder from
  // being removed or replaced as an empty one could be.
  std::filesystem::create_directories(env.dir / "library.json.tmp" / "occupied");
  auto r = env.Admin("POST", "/api/admin/import", R"({"sources":["startmenu"]})");
  // The request itself succeeds; the failure is reported under the source, as an importer's own
  // error would be.
  ASSERT_EQ(r.Status(), 200) << r.Body();
  const wire::Json j = JSON(r.Body());
  EXPECT_FALSE(j["results"]["startmenu"].contains("count")) << r.Body();
  EXPECT_NE(j["results"]["startmenu"].value("error", "").find("library.json"), std::string::npos)
      << r.Body();
  // The count alone would also fit Calculator having taken the old app's place, so the name is
  // checked below as well.
  EXPECT_EQ(wire::Encode(j["counts"]), R"({"store":1})");
  ASSERT_EQ(saved.All().size(), 1u);
  EXPECT_EQ(saved.All()[0].Name, "Old Store App");
  // saved was declared after env and is destroyed first, so the pointer must not be left on it.
  env.app.Lib = &env.lib;
}

// Holds one import inside its importer to show that a second is refused, then checks that the next
// ones are let in again.
TEST(LibraryImport, OneAtATime) {
  DeckEnv env;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  env.app.Importers["slow"] = [&]() -> Result<std::vector<importer::Item>> {
    std::unique_lock lk(mu);
    // Tells the test that the import is truly running; a second request sent earlier might win the
    // race and be accepted.
    entered = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
    return std::vector<importer::Item>{};
  };
  env.app.Importers["throws"] = []() -> Result<std::vector<importer::Item>> {
    throw std::runtime_error("boom");
  };
  httpx::Response first;
  std::thread t([&] { first = env.Admin("POST", "/api/admin/import", R"({"sources":["slow"]})"); });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return entered; }));
  }
  // Even an import with no sources is refused meanwhile. It gets 409 at once and does not queue
  // behind the first.
  auto second = env.Admin("POST", "/api/admin/import", R"({"sources":[]})");
  EXPECT_EQ(second.Status(), 409);
  EXPECT_EQ(ErrorOf(second.Body()), "an import is already running");
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  // The thread writes first, so it may be read only after this join.
  t.join();
  EXPECT_EQ(first.Status(), 200);

  // The flag is cleared after each import, also one whose importer threw.
  auto r = env.Admin("POST", "/api/admin/import", R"({"sources":["throws"]})");
  EXPECT_EQ(r.Status(), 200);
  // An exception is turned into that source's error, with its text as the message, and does not
  // fail the request.
  EXPECT_EQ(JSON(r.Body())["results"]["throws"]["error"], "boom");
  EXPECT_EQ(env.Admin("POST", "/api/admin/import", R"({"sources":[]})").Status(), 200);
}

// A library opened to load later, as the program opens library.json at
// start: requests that come before its decoding is over wait for it, then
// answer exactly as they do once it is loaded; an import in that time keeps
// the file's other sources.
TEST(LibraryLoadLater, RequestsWaitForTheLoadThenAnswerInFull) {
  // Takes the answers of a fully loaded library as the standard and expects the same text from one
  // whose file is still being decoded.
  DeckEnv env;
  const std::string token = env.AddDevice();
  const std::string path = (env.dir / "library.json").string();
  {
    // In a scope of its own, so the writer is gone before the same file is opened again. The large
    // number of games makes decoding slow enough for requests to arrive during it.
    importer::Library writer(path);
    std::vector<importer::Item> games;
    // Padding to five digits makes the order by name the same as the order by number, which the
    // paged request below relies on.
    for (int i = 0; i < 20000; ++i)
      games.push_back(LibItem("steam", fmt::format("Quest {:05} of the Deep", i), "game",
                              decktest::Act("url", fmt::format("steam://rungameid/{}", i))));
    games.push_back(LibItem("steam", "Rocket League", "game",
                            decktest::Act("url", "steam://rungameid/252950")));
    ASSERT_TRUE(writer.Replace("steam", std::move(games)).ok());
    ASSERT_TRUE(writer
                    .Replace("startmenu", {LibItem("startmenu", "Notepad", "app",
                                                   decktest::Act("launch", "C:\\Notepad.lnk"))})
                    .ok());
  }
  struct Ask {
    bool phone;
    std::string method, target, body;
  };
  // The asks cover search, paging, a single item and a command. There are 20001 games, so offset
  // 19990 with limit 20 gives the eleven left: Quest 19990 to 19999 and Rocket League.
  const std::vector<Ask> asks = {
      {true, "GET", "/api/search?q=rocket%20leag", ""},
      {true, "GET", "/api/search?q=quest%2012345", ""},
      {true, "GET", "/api/library?kind=game&offset=19990&limit=20", ""},
      {true, "GET", "/api/library/item?id=" + importer::MakeID("steam", "Rocket League"), ""},
      {true, "POST", "/api/command", R"({"text":"open notepad"})"},
      {false, "GET", "/api/library?offset=0&limit=5", ""},
  };
  // Joins status and body into one text, so a single comparison catches a difference in either.
  auto answer = [&](const Ask& a) {
    httpx::Response r = a.phone ? env.Phone(a.method, a.target, token, a.body)
                                : env.Admin(a.method, a.target, a.body);
    return std::to_string(r.Status()) + " " + r.Body();
  };

  auto loaded = importer::OpenLibrary(path);
  ASSERT_TRUE(loaded.ok());
  // env.app.Lib is a plain pointer; loaded keeps the library alive while requests use it.
  env.app.Lib = loaded->get();
  std::vector<std::string> want;
  for (const auto& a : asks) want.push_back(answer(a));
  // Makes sure the standard itself holds real results; otherwise two equally empty answers would
  // pass as equal.
  ASSERT_NE(want[0].find("Rocket League"), std::string::npos) << want[0];
  ASSERT_NE(want[2].find("Quest 19990"), std::string::npos) << want[2];

  auto later = importer::OpenLibraryLater(path);
  ASSERT_TRUE(later.ok());
  env.app.Lib = later->get();
  // Every request and the program's own Load set off at once, before
  // anything decoded the file.
  std::atomic<bool> go{false};
  // Sized beforehand, so each thread writes its own element and no lock is needed.
  std::vector<std::string> got(asks.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < asks.size(); ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      got[i] = answer(asks[i]);
    });
  threads.emplace_back([&] {
    while (!go) std::this_thread::yield();
    (*later)->Load();
  });
  // The threads spin until this is set, so that requests and Load start as close together as
  // possible and not in the order the threads were made.
  go = true;
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < asks.size(); ++i)
    EXPECT_EQ(got[i], want[i]) << asks[i].method << " " << asks[i].target;

  // An import before the load: the file's other items stay.
  auto fresh = importer::OpenLibraryLater(path);
  ASSERT_TRUE(fresh.ok());
  // Finds Paint alone, so Notepad, which the file holds for this source, has to go while the games
  // stay.
  env.app.Importers["startmenu"] = []() -> Result<std::vector<importer::Item>> {
    return std::vector<importer::Item>{LibItem("startmenu", "Paint", "app",
                                               decktest::Act("launch", "C:\\Paint.lnk"))};
  };
  env.app.Lib = fresh->get();
  auto imported = env.Admin("POST", "/api/admin/import", R"({"sources":["startmenu"]})");
  ASSERT_EQ(imported.Status(), 200) << imported.Body();
  // 20001 is the 20000 numbered games plus Rocket League. If the import had not waited for the
  // file's contents, they would be missing here.
  EXPECT_EQ((*fresh)->Counts(), (std::map<std::string, int>{{"startmenu", 1}, {"steam", 20001}}));
  // Opens the file once more, since the import must also have saved the merged library: 20001
  // games and Paint make 20002.
  auto reopened = importer::OpenLibrary(path);
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ((*reopened)->Size(), 20002u);
  EXPECT_TRUE((*reopened)->Get(importer::MakeID("startmenu", "Paint")).has_value());
  EXPECT_FALSE((*reopened)->Get(importer::MakeID("startmenu", "Notepad")).has_value());
}

// When no folder is found the reply is still 200 with an empty root, so a client checks the text
// and not the status. In the second reply the backslash appears doubled because JSON escapes it.
TEST(LibraryImport, LaunchBoxDetect) {
  DeckEnv env;
  auto r = env.Admin("POST", "/api/admin/launchbox/detect");
  ASSERT_EQ(r.Status(), 200);
  EXPECT_EQ(r.Body(), "{\"root\":\"\"}\n");
  env.app.DetectLaunchBox = [] { return std::string("D:\\LaunchBox"); };
  EXPECT_EQ(env.Admin("POST", "/api/admin/launchbox/detect").Body(),
            "{\"root\":\"D:\\\\LaunchBox\"}\n");
}

}  // namespace
}  // namespace veltrano::server
