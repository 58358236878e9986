#include "internal/voice/resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "internal/voice/parse.h"

namespace veltrano::voice {
namespace {

using actions::Action;
using fuzzy::Item;

class FakeCatalog : public Catalog {
 public:
  std::vector<Item> items;
  std::vector<Item> pages;
  // The transparent comparator lets ActionFor search with a string_view without building a string.
  std::map<std::string, Action, std::less<>> actions;
  std::optional<Item> random;
  std::optional<Item> last;
  // Mutable because RandomGame is const. The starting text tells "never asked" apart from "asked
  // without a platform", which stores an empty string.
  mutable std::string randomAskedFor = "(not asked)";

  std::vector<Item> Items() const override { return items; }
  std::vector<Item> Pages() const override { return pages; }
  std::optional<Action> ActionFor(std::string_view id) const override {
    const auto it = actions.find(id);
    if (it == actions.end()) return std::nullopt;
    return it->second;
  }
  std::optional<Item> RandomGame(std::string_view platform) const override {
    randomAskedFor = std::string(platform);
    return random;
  }
  std::optional<Item> LastGame() const override { return last; }

  // Adds an item with an action to run.
  void add(Item item, Action action) {
    // The id must be read before the item is moved away on the next line.
    actions[item.ID] = std::move(action);
    items.push_back(std::move(item));
  }
};

Action Launch(std::string target) { return Action{.Type = "launch", .Target = std::move(target)}; }
// The prefix and the boost follow what Catalog promises for buttons, so the tie with library items
// comes out as it would with a real catalog.
Item Button(std::string id, std::string name) {
  return Item{.ID = "btn:" + id, .Name = std::move(name), .Kind = "button", .Boost = 0.04};
}
Item Lib(std::string id, std::string name, std::string platform = "") {
  return Item{.ID = "lib:" + id, .Name = std::move(name), .Kind = "game", .Platform = platform};
}
Intent Open(std::string query, std::string platform = "") {
  return Intent{.Kind = "open", .Query = std::move(query), .Platform = std::move(platform)};
}
Intent Fallback(std::string query) { return Intent{.Kind = "fallback", .Query = std::move(query)}; }

const std::string kQ = "\u201c";  // the typographic quotation marks of the messages
const std::string kEndQ = "\u201d";

// An item named `name` whose boost (negative when need be) brings its score
// for `query` to exactly `target`, or with below = true to the largest score
// under it.
Item ScoredAt(const std::string& query, const std::string& name, double target, bool below) {
  // Lib sets no boost, so the first score is the plain match of the name.
  Item item = Lib("edge", name);
  const double base = fuzzy::ScoreItem(query, item);
  EXPECT_GT(base, 0) << name;
  // Relies on the boost being added to the score. Rounding can leave the sum a hair off the
  // target, which the loops below correct.
  item.Boost = target - base;
  // Moves the boost by the smallest possible step; 2.0 only gives the direction. A boost near 0.1
  // has steps eight times finer than a score near 0.8, so several may pass before the score
  // changes. The limit of 64 ends the loop if it never does.
  for (int i = 0; i < 64 && fuzzy::ScoreItem(query, item) < target; ++i)
    item.Boost = std::nextafter(item.Boost, 2.0);
  for (int i = 0; i < 64 && fuzzy::ScoreItem(query, item) > target; ++i)
    item.Boost = std::nextafter(item.Boost, -2.0);
  // Exact equality is intended: the thresholds are inclusive, and a score merely close to 0.62
  // would not show that.
  EXPECT_EQ(fuzzy::ScoreItem(query, item), target) << name;
  // Starts from the exact target and steps down until the score first drops below it.
  for (int i = 0; below && i < 64 && fuzzy::ScoreItem(query, item) >= target; ++i)
    item.Boost = std::nextafter(item.Boost, -2.0);
  if (below) {
    EXPECT_LT(fuzzy::ScoreItem(query, item), target) << name;
  }
  return item;
}

// The catalog is empty, which shows that a ready action needs nothing from it.
TEST(Resolve, ActionIntent) {
  FakeCatalog cat;
  const Intent in = Parse("volume 30");
  const Resolution r = Resolve(cat, in);
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Action, in.Action);
  EXPECT_EQ(r.Message, "Volume 30%");
  EXPECT_EQ(r.ItemID, "");
  EXPECT_TRUE(r.Candidates.empty());
}

// Both names match equally well, and the button's boost alone decides: 1.04 against 1.0. Scores
// are therefore not capped at 1.
TEST(Resolve, ButtonWinsTieWithLibrary) {
  FakeCatalog cat;
  cat.add(Button("n1", "Netflix"), Launch("netflix-button"));
  cat.add(Lib("n2", "Netflix"), Launch("netflix-app"));
  const Resolution r = Resolve(cat, Open("netflix"));
  ASSERT_TRUE(r.OK);
  EXPECT_EQ(r.ItemID, "btn:n1");
  EXPECT_EQ(r.Action, Launch("netflix-button"));
  EXPECT_EQ(r.Message, "Opening Netflix");
  ASSERT_EQ(r.Candidates.size(), 2u);
  EXPECT_DOUBLE_EQ(r.Candidates[0].Score, 1.04);
  EXPECT_DOUBLE_EQ(r.Candidates[1].Score, 1.0);
  EXPECT_EQ(r.Candidates[1].Item.ID, "lib:n2");
}

// Uses the stricter fallback kind, so the alias has to reach 0.8 by itself. The reply still gives
// the button's name, not the phrase that was said.
TEST(Resolve, ButtonPhrasesCountAsNames) {
  FakeCatalog cat;
  Item b = Button("m", "Movie Night");
  b.Aliases = {"cinema mode"};
  cat.add(b, Launch("x"));
  const Resolution r = Resolve(cat, Fallback("cinema mode"));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Message, "Opening Movie Night");
}

// A sentence that is a button's name runs that button, even when it starts
// with a word the sentence patterns know ("write", "open", "play", "volume",
// "type", "press"); the patterns keep everything that is not quite the name,
// and library names never override them.
TEST(ResolveSentence, AButtonNameWinsOverThePatterns) {
  FakeCatalog cat;
  const Action marker{.Type = "keys", .Target = "ctrl+m"};
  const Action intro{.Type = "url", .Target = "https://example.com/intro"};
  const Action thirty{.Type = "keys", .Target = "f9"};
  const Action racer{.Type = "url", .Target = "https://example.com/racer"};
  const Action start{.Type = "keys", .Target = "ctrl+enter"};
  const Action party{.Type = "macro", .Steps = {{.Type = "media", .Target = "next"}}};
  Item cinema = Button("cin", "Movie Night");
  cinema.Aliases = {"play the movie"};
  cat.add(Button("wm", "Write marker"), marker);
  cat.add(Button("os", "Open sesame"), Launch("C:\\sesame.exe"));
  cat.add(Button("pi", "Play intro"), intro);
  cat.add(Button("v30", "Volume 30"), thirty);
  cat.add(Button("tr", "Type racer"), racer);
  cat.add(Button("ps", "Press start"), start);
  cat.add(Button("nx", "Next"), party);
  cat.add(Button("mu", "Mute"), Action{.Type = "media", .Target = "mute"});
  cat.add(Button("pg", "Games"), Action{.Type = "page", .Target = "pg-games"});
  cat.add(cinema, intro);
  cat.add(Lib("ses", "Sesame"), Launch("C:\\lib\\sesame.exe"));
  cat.add(Lib("rid", "Type Rider"), Launch("C:\\lib\\rider.exe"));

  struct Case {
    std::string text;
    std::string item;     // the chosen catalog item; empty: the sentence's own action
    std::string message;
    std::optional<Action> action;
    std::string page = "";
  };
  const Action typeMarkers{.Type = "text", .Target = "markers"};
  const std::vector<Case> cases = {
      {"write marker", "btn:wm", "Opening Write marker", marker},
      {"Write Marker!", "btn:wm", "Opening Write marker", marker},
      {"hey Veltrano, write marker please", "btn:wm", "Opening Write marker", marker},
      {"writemarker", "btn:wm", "Opening Write marker", marker},
      {"write markers", "", "Typing", typeMarkers},
      {"open sesame", "btn:os", "Opening Open sesame", Launch("C:\\sesame.exe")},
      {"play intro", "btn:pi", "Opening Play intro", intro},
      {"play the movie", "btn:cin", "Opening Movie Night", intro},
      {"volume 30", "btn:v30", "Opening Volume 30", thirty},
      {"volume 40", "", "Volume 40%", Action{.Type = "volume", .Value = 40}},
      {"type racer", "btn:tr", "Opening Type racer", racer},
      {"type hello", "", "Typing", Action{.Type = "text", .Target = "hello"}},
      {"type rider", "", "Typing", Action{.Type = "text", .Target = "rider"}},
      {"press start", "btn:ps", "Opening Press start", start},
      {"next", "btn:nx", "Opening Next", party},
      // The same action either way: the sentence's reply stays.
      {"mute", "", "Mute toggled", Action{.Type = "media", .Target = "mute"}},
      {"games", "btn:pg", "Games", std::nullopt, "pg-games"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Resolution r = ResolveSentence(cat, c.text);
    EXPECT_TRUE(r.OK);
    EXPECT_EQ(r.ItemID, c.item);
    EXPECT_EQ(r.Message, c.message);
    EXPECT_EQ(r.Action, c.action);
    EXPECT_EQ(r.PageID, c.page);
  }
}

// Open accepts from 0.62, a bare name (fallback) from 0.8; below either the
// matches still come back as candidates.
TEST(Resolve, Thresholds) {
  struct Case {
    double score;
    bool below;  // just under `score` rather than exactly at it
    bool openOK;
    bool fallbackOK;
  };
  // Each limit is tried exactly at its value and just below it. At 0.8 both kinds accept, just
  // below only open does; at 0.62 open still accepts, just below neither does.
  const std::vector<Case> cases = {
      {0.8, false, true, true},   {0.8, true, true, false},   {0.7, false, true, false},
      {0.62, false, true, false}, {0.62, true, false, false},
  };
  for (const auto& c : cases) {
    FakeCatalog cat;
    cat.add(ScoredAt("witcher", "The Witcher 3: Wild Hunt", c.score, c.below), Launch("w3"));
    for (const bool fallback : {false, true}) {
      const Intent in = fallback ? Fallback("witcher") : Open("witcher");
      const Resolution r = Resolve(cat, in);
      const bool want = fallback ? c.fallbackOK : c.openOK;
      SCOPED_TRACE(testing::Message()
                   << "score " << c.score << (c.below ? "-" : "") << " " << in.Kind);
      EXPECT_EQ(r.OK, want);
      // The match comes back as a candidate whether or not it was accepted, since every score here
      // lies above the floor of 0.45.
      ASSERT_EQ(r.Candidates.size(), 1u);
      EXPECT_EQ(r.Candidates[0].Item.ID, "lib:edge");
      if (want) {
        EXPECT_EQ(r.Message, "Opening The Witcher 3: Wild Hunt");
        EXPECT_EQ(r.Action, Launch("w3"));
        EXPECT_EQ(r.ItemID, "lib:edge");
      } else {
        EXPECT_EQ(r.Message, "Didn\u2019t catch " + kQ + "witcher" + kEndQ);
        EXPECT_EQ(r.Action, std::nullopt);
        EXPECT_EQ(r.ItemID, "");
      }
    }
  }
}

TEST(Resolve, CandidateFloorAndLimit) {
  {
    FakeCatalog cat;
    cat.add(ScoredAt("witcher", "The Witcher 3: Wild Hunt", 0.45, false), Launch("a"));
    // The floor is inclusive: 0.45 is too low to open but still offered.
    EXPECT_EQ(Resolve(cat, Open("witcher")).Candidates.size(), 1u);
  }
  {
    FakeCatalog cat;
    cat.add(ScoredAt("witcher", "The Witcher 3: Wild Hunt", 0.45, true), Launch("a"));
    const Resolution r = Resolve(cat, Open("witcher"));
    EXPECT_FALSE(r.OK);
    EXPECT_TRUE(r.Candidates.empty());
  }
  {
    FakeCatalog cat;
    // Eight items match "doom", more than the limit, and five come back.
    for (int i = 0; i < 8; ++i) cat.add(Lib(std::to_string(i), "Doom " + std::to_string(i)), {});
    const Resolution r = Resolve(cat, Open("doom"));
    EXPECT_EQ(r.Candidates.size(), 5u);
  }
}

TEST(Resolve, NoMatchMessages) {
  FakeCatalog cat;
  cat.add(Lib("1", "Rocket League"), Launch("rl"));
  struct Case {
    Intent in;
    std::string message;
  };
  // An empty fallback gets a prompt instead of an empty pair of quotation marks. The random row
  // fails although the catalog holds a library item, because the answer comes from RandomGame,
  // which is unset here.
  const std::vector<Case> cases = {
      {Open("zzqx"), "Didn\u2019t catch " + kQ + "zzqx" + kEndQ},
      {Fallback("zzqx"), "Didn\u2019t catch " + kQ + "zzqx" + kEndQ},
      {Fallback(""), "Say or type a command"},
      {Intent{.Kind = "page", .Query = "zzqx"}, "No page called " + kQ + "zzqx" + kEndQ},
      {Intent{.Kind = "random"}, "No games imported yet"},
      {Intent{.Kind = "last"}, "Nothing played yet"},
      {Intent{.Kind = "dance"}, "Didn\u2019t understand"},
      {Intent{}, "Didn\u2019t understand"},
  };
  for (const auto& c : cases) {
    const Resolution r = Resolve(cat, c.in);
    EXPECT_FALSE(r.OK) << c.in.Kind;
    EXPECT_EQ(r.Message, c.message) << c.in.Kind;
    EXPECT_TRUE(r.Candidates.empty()) << c.in.Kind;
    EXPECT_EQ(r.Action, std::nullopt) << c.in.Kind;
    EXPECT_EQ(r.PageID, "") << c.in.Kind;
  }
}

TEST(Resolve, PlanForItem) {
  FakeCatalog cat;
  cat.add(Button("p", "Games Page"), Action{.Type = "page", .Target = "pg1"});
  // Pushed directly, because add() would also register an action.
  cat.items.push_back(Lib("gone", "Ghost Game"));  // no action behind it
  {
    const Resolution r = Resolve(cat, Open("games page"));
    EXPECT_TRUE(r.OK);
    EXPECT_EQ(r.PageID, "pg1");
    EXPECT_EQ(r.ItemID, "btn:p");
    EXPECT_EQ(r.Message, "Games Page");
    // A page button answers with PageID alone. ItemID is still set, so the caller can tell which
    // button was meant.
    EXPECT_EQ(r.Action, std::nullopt);
    EXPECT_FALSE(r.Candidates.empty());
  }
  {
    const Resolution r = Resolve(cat, Open("ghost game"));
    EXPECT_FALSE(r.OK);
    EXPECT_EQ(r.Message, "Can\u2019t run Ghost Game");
    EXPECT_EQ(r.Action, std::nullopt);
    // The item was found and only its action is missing, so the candidates stay filled in.
    ASSERT_FALSE(r.Candidates.empty());
    EXPECT_EQ(r.Candidates[0].Item.ID, "lib:gone");
  }
}

TEST(Resolve, Pages) {
  FakeCatalog cat;
  cat.pages = {{.ID = "p1", .Name = "Media"}, {.ID = "p2", .Name = "Games"}};
  const Resolution r = Resolve(cat, Parse("go to the games page"));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.PageID, "p2");
  EXPECT_EQ(r.Message, "Games");
  EXPECT_TRUE(r.Candidates.empty());
  // Pages are not opened by name outside the page kind.
  EXPECT_FALSE(Resolve(cat, Open("games")).OK);
}

TEST(Resolve, RandomAndLastGame) {
  FakeCatalog cat;
  // These games are not among the catalog's items. Resolve takes them as given and needs only the
  // actions registered under their ids.
  cat.random = Lib("s", "Sonic", "Sega Genesis");
  cat.last = Lib("m", "Mario");
  cat.actions["lib:s"] = Launch("sonic");
  cat.actions["lib:m"] = Launch("mario");

  Resolution r = Resolve(cat, Parse("surprise me"));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Message, "Surprise! Sonic");
  EXPECT_EQ(r.Action, Launch("sonic"));
  EXPECT_EQ(r.ItemID, "lib:s");
  // Empty and not "(not asked)": the catalog was asked, with no platform.
  EXPECT_EQ(cat.randomAskedFor, "");
  // Only the platform passed on matters here, so the result is dropped.
  Resolve(cat, Intent{.Kind = "random", .Platform = "genesis"});
  EXPECT_EQ(cat.randomAskedFor, "genesis");

  r = Resolve(cat, Parse("resume the last game"));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.Message, "Resuming Mario");
  EXPECT_EQ(r.Action, Launch("mario"));
  EXPECT_EQ(r.ItemID, "lib:m");
  EXPECT_TRUE(r.Candidates.empty());
}

TEST(Resolve, PlatformFilter) {
  FakeCatalog cat;
  cat.add(Lib("gen", "Sonic the Hedgehog", "Sega Genesis"), Launch("gen"));
  cat.add(Lib("stm", "Sonic Mania", "Steam"), Launch("stm"));
  cat.add(Lib("sn1", "Sonic Blast", "Super Nintendo"), Launch("sn1"));
  cat.add(Lib("sn2", "Sonic Wings", "SNES"), Launch("sn2"));
  // Has no platform, so it drops out as soon as one of the other items matches the spoken
  // platform.
  cat.add(Button("b", "Sonic Radio"), Launch("b"));
  // "pc" reaches Steam through the alias table alone.
  ASSERT_LT(fuzzy::Score("pc", "Steam"), kPlatformMinimum);

  struct Case {
    std::string platform;
    std::vector<std::string> ids;  // candidate ids, in any order
  };
  // For "snes" the alias finds Super Nintendo and the score finds SNES. "spotify" matches no
  // platform here, so the filter is dropped and all items return. They number five, just the
  // candidate limit: one more sonic item would be cut from that row.
  const std::vector<Case> cases = {
      {"genesis", {"lib:gen"}},
      {"pc", {"lib:stm"}},
      {"snes", {"lib:sn1", "lib:sn2"}},                                    // by alias and by score
      {"spotify", {"lib:gen", "lib:stm", "lib:sn1", "lib:sn2", "btn:b"}},  // hides nothing
  };
  for (const auto& c : cases) {
    const Resolution r = Resolve(cat, Open("sonic", c.platform));
    std::vector<std::string> got;
    for (const auto& res : r.Candidates) got.push_back(res.Item.ID);
    // Sorted on both sides because the order by score is not what this test is about.
    std::sort(got.begin(), got.end());
    std::vector<std::string> want = c.ids;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.platform;
  }
  // The same filter with a parsed sentence: "genesis" leaves one item, which then has to pass the
  // open threshold.
  const Resolution r = Resolve(cat, Parse("play sonic on genesis"));
  EXPECT_TRUE(r.OK);
  EXPECT_EQ(r.ItemID, "lib:gen");
  EXPECT_EQ(r.Message, "Opening Sonic the Hedgehog");
}

TEST(PlatformAlias, Table) {
  struct Case {
    std::string spoken, platform;
    bool want;
  };
  // Spaces around the spoken word and the case of the library name do not matter. The table holds
  // other names for a platform, not necessarily the word itself: "snes" against "SNES" is false
  // here and is left to the score, while "windows" does list itself. An empty library platform
  // matches nothing.
  const std::vector<Case> cases = {
      {"pc", "Steam", true},
      {" pc ", "EPIC", true},
      {"windows", "Windows", true},
      {"pc", "Linux", false},
      {"snes", "Super Nintendo", true},
      {"snes", "SNES", false},
      {"arcade", "MAME", true},
      {"xbox 360", "Microsoft Xbox 360", true},
      {"spotify", "spotify", false},
      {"pc", "", false},
      {"genesis", "Sega Mega Drive", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platformAlias(c.spoken, c.platform), c.want) << c.spoken << " / " << c.platform;
}

}  // namespace
}  // namespace veltrano::voice
