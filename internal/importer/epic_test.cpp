/*
 * Runs the Epic import over temporary folders, one copied from a fixture and the rest written by
 * the tests, and compares the items with expected values. Besides the normal case it covers the
 * category filter, the difference between a missing and an empty folder, and manifests that break
 * at different steps of reading.
 */
#include "internal/importer/epic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/fileio.h"
#include "internal/importer/testing_env.h"

namespace veltrano::importer {
namespace {

using testenv::Spit;
using testenv::TempTree;

// Builds the expected icon path by the same join and normalising as the importer, so the
// separators agree on each platform.
std::string Joined(const std::string& dir, const std::string& file) {
  return pathText((fileio::PathFromUTF8(dir) / fileio::PathFromUTF8(file)).lexically_normal());
}

TEST(Epic, Import) {
  TempTree t;
  t.CopyFixture("epic");
  const auto items = EpicGames(pathText(t.root() / "Manifests"));

  struct Want {
    std::string appName, name, link, icon;
  };
  // By file name: the incomplete install, the engine, the second Fortnite and
  // the truncated file are left out; lower-case member names still count.
  const std::vector<Want> want = {
      {"Fortnite", "Fortnite",
       "com.epicgames.launcher://apps/fn%3A4fe75bbc5a674f4f9b356b5c90567da5%3AFortnite"
       "?action=launch&silent=true",
       Joined("C:\\Program Files\\Epic Games\\Fortnite",
              "FortniteGame/Binaries/Win64/FortniteLauncher.exe")},
      {"Sugar", "Sugar Rush", "com.epicgames.launcher://apps/Sugar?action=launch&silent=true",
       ""},
      {"Sugar2", "Rocket League\u00ae",
       "com.epicgames.launcher://apps/9773aa1aa54f4f7b80e44bef04986cea%3A"
       "530145df28a24424923f5828cc9031a1%3ASugar2?action=launch&silent=true",
       Joined("E:\\Games\\rocketleague", "Binaries/Win64/RocketLeague.exe")},
  };
  // A fatal check, because the loop below indexes items by the length of want.
  ASSERT_EQ(items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Item& it = items[i];
    EXPECT_EQ(it.ID, MakeID("epic", want[i].appName));
    EXPECT_EQ(it.Name, want[i].name);
    EXPECT_EQ(it.Kind, "game");
    EXPECT_EQ(it.Source, "epic");
    EXPECT_EQ(it.Platform, "Epic");
    EXPECT_EQ(it.Action.Type, "url");
    EXPECT_EQ(it.Action.Target, want[i].link);
    EXPECT_TRUE(it.Action.Validate().ok());
    EXPECT_EQ(it.IconPath, want[i].icon);
    EXPECT_FALSE(it.IconImage);
  }
}

// "null" counts as an empty list and keeps the game. A bare string fails the decoding, so the
// manifest is dropped even though its text is "games".
TEST(Epic, Categories) {
  struct Case {
    std::string categories;  // JSON
    bool kept;
  };
  const std::vector<Case> cases = {
      {"[]", true},          {"null", true},       {"[\"GAMES\"]", true},
      {"[\"mods\"]", false}, {"[\"game\"]", false}, {"\"games\"", false},  // not a list
  };
  for (const auto& c : cases) {
    TempTree t;
    // The case's text is spliced in unquoted, so it can be any JSON value. Each case has its own
    // tree and sees only its own file.
    Spit(t.root() / "a.item",
         R"({"DisplayName": "X", "AppName": "x", "AppCategories": )" + c.categories + "}");
    EXPECT_EQ(EpicGames(t.text()).size(), c.kept ? 1u : 0u) << c.categories;
  }
}

TEST(Epic, Importer) {
  for (const std::string& dir : {std::string(), std::string("/no/such/folder/Manifests")}) {
    auto r = EpicImport(dir);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Epic Games Launcher isn\u2019t installed on this computer");
  }
  // An existing folder without manifests must succeed with no items, unlike the two folders above.
  TempTree t;  // installed, nothing in it: clears the source
  auto r = EpicImport(t.text());
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
}

// Each file but the fifth must be dropped without harming the others: endless nesting, bytes
// before the JSON, an array instead of an object, a name of the wrong type, and a file over the
// size limit.
TEST(Epic, HostileManifests) {
  TempTree t;
  std::string deep(100000, '[');
  Spit(t.root() / "1.item", deep);
  // The length is passed because the text begins with a zero byte, where a plain C string would
  // end.
  Spit(t.root() / "2.item", std::string("\x00\xff{\"AppName\":\"b\"}", 18));
  Spit(t.root() / "3.item", "[1, 2, 3]");
  Spit(t.root() / "4.item", R"({"DisplayName": 5, "AppName": "n"})");
  Spit(t.root() / "5.item", R"({"DisplayName": "Fine", "AppName": "fine"})");
  std::string huge = R"({"DisplayName": "Huge", "AppName": "h", "pad": ")";
  // The padding alone is one byte over 16 MiB. The JSON is otherwise valid, so without the size
  // limit this would be a second item; its upper-case suffix is still listed.
  huge += std::string((16u << 20) + 1, 'x') + "\"}";
  Spit(t.root() / "6.ITEM", huge);
  const auto items = EpicGames(t.text());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Name, "Fine");
}

}  // namespace
}  // namespace veltrano::importer
