/*
 * Runs the Steam reader over folder trees on disk: the library list, the manifests with the items
 * made from them, and the picture lookup. Some tests copy the "steam" fixture; the others write
 * just the files a rule depends on. Broken, oversized and odd input is expected to cost only the
 * file it is in, with the remaining games still listed. Pictures are checked through both
 * SteamGames and steamArt, since the first searches a listing made once and the second asks the
 * disk for each name.
 */
#include "internal/importer/steam.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/importer/testing_env.h"

namespace veltrano::importer {
namespace {

using testenv::Spit;
using testenv::TempTree;

// Joins through path and converts with pathText, as the code under test does, so separators match
// and plain string comparison works on each platform.
std::string In(const TempTree& t, std::initializer_list<const char*> parts) {
  std::filesystem::path p = t.root();
  for (const char* part : parts) p /= part;
  return pathText(p);
}

TEST(Steam, LibrariesOfBothLayouts) {
  TempTree t;
  t.CopyFixture("steam");
  // The current layout: numbered objects with "path"; the own library and
  // one listed again with a trailing separator come once.
  EXPECT_THAT(SteamLibraries(In(t, {"Steam"})),
              ::testing::ElementsAre(In(t, {"Steam", "steamapps"}),
                                     In(t, {"Games", "SteamLibrary", "steamapps"})));
  // The older layout: numbered texts beside other texts.
#ifdef _WIN32
  // Folder names differ only in letter case: one folder.
  EXPECT_THAT(SteamLibraries(In(t, {"OldSteam"})),
              ::testing::ElementsAre(In(t, {"OldSteam", "steamapps"}),
                                     In(t, {"OldLib", "steamapps"})));
#else
  // Here the two spellings are different folders and both stay. Whether they exist plays no part,
  // since SteamLibraries only lists what the file names.
  EXPECT_THAT(SteamLibraries(In(t, {"OldSteam"})),
              ::testing::ElementsAre(In(t, {"OldSteam", "steamapps"}),
                                     In(t, {"OldLib", "steamapps"}),
                                     In(t, {"OLDLIB", "steamapps"})));
#endif
}

TEST(Steam, BrokenLibraryListKeepsTheOwnLibrary) {
  // Each text ends in one of the early returns of SteamLibraries, which come after the own folder
  // has been put in the list. The second text passes its length, 4, because it starts with a NUL
  // byte and would otherwise be empty.
  const std::vector<std::string> bad = {"\"libraryfolders\" { \"1\" \"unclosed",
                                        std::string("\x00\xff\x01\"", 4),
                                        "\"libraryfolders\" \"just a text\"", ""};
  for (const std::string& text : bad) {
    TempTree t;
    Spit(t.root() / "steamapps" / "libraryfolders.vdf", text);
    EXPECT_THAT(SteamLibraries(t.text()), ::testing::ElementsAre(In(t, {"steamapps"})));
  }
  TempTree none;  // no libraryfolders.vdf at all
  EXPECT_THAT(SteamLibraries(none.text()), ::testing::ElementsAre(In(none, {"steamapps"})));
}

TEST(Steam, Import) {
  TempTree t;
  t.CopyFixture("steam");
  const std::string root = In(t, {"Steam"});
  const std::vector<Item> items = SteamGames(root);

  struct Want {
    std::string appID, name;
    std::vector<const char*> art;  // under appcache/librarycache; empty: no icon
  };
  // Libraries in order, manifests by file name; the truncated, binary and
  // filtered manifests and the second copy of 570 are left out.
  const std::vector<Want> want = {
      {"1091500", "Cyberpunk 2077", {}},
      {"400", "Portal", {"400", "header.jpg"}},
      {"570", "Dota 2", {"570_library_600x900.jpg"}},
      {"1161040", "Foo SDK Tools", {}},
      {"1245620", "ELDEN RING", {"1245620_icon.jpg"}},
      {"620", "Portal 2", {}},
  };
  ASSERT_EQ(items.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Item& it = items[i];
    const Want& w = want[i];
    EXPECT_EQ(it.Name, w.name);
    EXPECT_EQ(it.ID, MakeID("steam", w.appID));
    EXPECT_EQ(it.Kind, "game");
    EXPECT_EQ(it.Source, "steam");
    EXPECT_EQ(it.Platform, "Steam");
    EXPECT_EQ(it.Action.Type, "url");
    EXPECT_EQ(it.Action.Target, "steam://rungameid/" + w.appID);
    EXPECT_TRUE(it.Action.Validate().ok());
    std::filesystem::path art = t.root() / "Steam" / "appcache" / "librarycache";
    for (const char* part : w.art) art /= part;
    EXPECT_EQ(it.IconPath, w.art.empty() ? "" : pathText(art)) << w.name;
    EXPECT_EQ(it.IconImage, !w.art.empty()) << w.name;
  }
  // The ids above are compared with MakeID's own result and would follow any change to it; this
  // literal would not, so it catches a change that gives existing games new ids.
  EXPECT_EQ(MakeID("steam", "570"), "st69a48bb5a80b74d0");
}

TEST(Steam, ArtworkOrder) {
  TempTree t;
  const auto cache = t.root() / "appcache" / "librarycache";
  struct Case {
    std::vector<std::string> files;  // present under the cache; a final "/" makes a folder
    std::string want;
  };
  // The first five cases go down PickArt's candidates from best to last. A folder named like a
  // picture is passed over for the next candidate, and names are matched whole, so files of app 70
  // do not serve app 7.
  const std::vector<Case> cases = {
      {{"7_library_600x900.jpg", "7/library_600x900.jpg", "7_header.jpg"},
       "7_library_600x900.jpg"},
      {{"7/library_600x900.jpg", "7_header.jpg"}, "7/library_600x900.jpg"},
      {{"7_header.jpg", "7/header.jpg", "7_icon.jpg"}, "7_header.jpg"},
      {{"7/header.jpg", "7_icon.jpg"}, "7/header.jpg"},
      {{"7_icon.jpg", "70_header.jpg"}, "7_icon.jpg"},
      {{"7_library_600x900.jpg/", "7_header.jpg"}, "7_header.jpg"},
      {{"70_header.jpg", "7.jpg"}, ""},
  };
  for (const auto& c : cases) {
    // A better picture left from the previous case would win over this one's, so the cache starts
    // empty each time.
    std::filesystem::remove_all(cache);
    for (const auto& f : c.files) {
      if (f.ends_with("/")) {
        std::filesystem::create_directories(cache / f.substr(0, f.size() - 1));
      } else {
        Spit(cache / f, "jpg");
      }
    }
    EXPECT_EQ(steamArt(t.text(), "7"),
              c.want.empty() ? "" : pathText((cache / c.want).lexically_normal()))
        << c.files.front();
  }
}

TEST(Steam, Filter) {
  struct Case {
    std::string name;
    bool dropped;
  };
  // The pattern ignores letter case and matches anywhere in the name, except "sdk", which has to
  // end it: "Foo SDK" goes, "Foo SDK Tools" stays.
  const std::vector<Case> cases = {
      {"Steamworks Common Redistributables", true},
      {"Proton 8.0", true},
      {"Steam Linux Runtime 3.0 (sniper)", true},
      {"SteamVR", true},
      {"Counter-Strike 2 Dedicated Server", true},
      {"Some Game Soundtrack", true},
      {"Foo SDK", true},
      {"3DMark Benchmark", true},
      {"Protonic Boom", true},  // no word boundaries
      {"Foo SDK Tools", false},
      {"Dota 2", false},
      {"Half-Life 2", false},
  };
  for (const auto& c : cases) EXPECT_EQ(steamFiltered(c.name), c.dropped) << c.name;
}

TEST(Steam, Importer) {
  // An empty root is the one input that makes the import fail; a known folder without games gives
  // an empty list instead.
  auto none = SteamImport("");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Steam isn\u2019t installed on this computer");

  TempTree t;  // a Steam folder without manifests clears the source
  auto empty = SteamImport(t.text());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(Steam, HugeAndHostileManifests) {
  TempTree t;
  const auto apps = t.root() / "steamapps";
  // Opens 5000 nested objects and closes none, so the text is both very deep and cut short; the
  // manifest has to be dropped without exhausting the stack.
  std::string deep = "\"AppState\" { \"appid\" \"1\" \"name\" \"Deep\" ";
  for (int i = 0; i < 5000; ++i) deep += "\"k\" { ";
  Spit(apps / "appmanifest_1.acf", deep);
  // Larger than any manifest may be: refused without being read.
  std::string huge = "\"AppState\" { \"appid\" \"2\" \"name\" \"Huge\" \"pad\" \"";
  // (16 << 20) + 1 is 16,777,217 bytes of padding, one more than 16 MiB even before the rest of
  // the text is counted.
  huge += std::string((16u << 20) + 1, 'x');
  huge += "\" }";
  Spit(apps / "appmanifest_2.acf", huge);
  Spit(apps / "appmanifest_3.acf", "\"AppState\" { \"appid\" \"3\" \"name\" \"Fine\" }");
  Spit(apps / "appmanifest_4.acf", "\"AppState\" \"not an object\"");
  Spit(apps / "appmanifest_5.acf", "\"AppState\" { \"appid\" { } \"name\" \"Object id\" }");
  std::filesystem::create_directories(apps / "appmanifest_6.acf");  // a folder
  const auto items = SteamGames(t.text());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Name, "Fine");
}

TEST(Steam, AppIDsAreDecimalAndPicturesStayInTheCache) {
  TempTree t;
  const auto apps = t.root() / "steamapps";
  const auto cache = t.root() / "appcache" / "librarycache";
  // What a climbing id would reach: a picture outside Steam's cache.
  Spit(t.root() / "secret" / "x_header.jpg", "jpg");
  // On Linux this folder has to exist for the climbing id to resolve: from librarycache/570 three
  // ".." lead to the root, and the "_header.jpg" candidate then names secret/x_header.jpg, a real
  // file that only the cache check turns down.
  std::filesystem::create_directories(cache / "570");
  Spit(cache / "620_header.jpg", "jpg");

  struct Case {
    std::string appID;
    bool kept;
  };
  // The check looks at digits and length, not value: 4294967295, the largest 32-bit number, has 10
  // digits and is kept, while 12345678901 has 11 and is not.
  const std::vector<Case> cases = {
      {"620", true},
      {"570/../../../secret/x", false},
      {"440//+quit", false},
      {"440?x=1", false},
      {"0x10", false},
      {" 12", false},
      {"-5", false},
      {"\u0661\u0662", false},  // digits, but not decimal ASCII ones
      {"12345678901", false},     // more digits than any app id has
      {"4294967295", true},
  };
  // The file number is the case's index, not the app id: SteamGames takes the id from the contents
  // alone.
  for (std::size_t i = 0; i < cases.size(); ++i)
    Spit(apps / ("appmanifest_" + std::to_string(i) + ".acf"),
         "\"AppState\" { \"appid\" \"" + cases[i].appID + "\" \"name\" \"Game " +
             std::to_string(i) + "\" }");
  std::vector<std::string> log;
  const auto items = SteamGames(t.text(), [&](const std::string& l) { log.push_back(l); });

  std::vector<std::string> kept;
  for (const auto& it : items) kept.push_back(it.Action.Target);
  std::vector<std::string> want;
  std::size_t skipped = 0;
  for (const auto& c : cases) {
    if (c.kept) {
      want.push_back("steam://rungameid/" + c.appID);
    } else {
      ++skipped;
    }
  }
  EXPECT_THAT(kept, ::testing::UnorderedElementsAreArray(want));
  // Only a malformed id is logged; filtered names and repeated ids are dropped silently, so the
  // cases avoid both.
  ASSERT_EQ(log.size(), skipped);
  EXPECT_EQ(log[0], "steam: skipped appmanifest_1.acf: the app id \"570/../../../secret/x\" is "
                    "not a number");
  for (const auto& it : items) {
    if (it.Action.Target.ends_with("/620")) {
      EXPECT_EQ(it.IconPath, pathText(cache / "620_header.jpg"));
    }
  }

  // The picture lookup itself never leaves the cache, whoever asks.
  EXPECT_EQ(steamArt(t.text(), "570/../../../secret/x"), "");
  // The same lookup does find a picture inside the cache, so the empty result above is a refusal
  // and not a broken setup.
  EXPECT_EQ(steamArt(t.text(), "620"), pathText(cache / "620_header.jpg"));
}

}  // namespace
}  // namespace veltrano::importer
