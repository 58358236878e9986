/*
 * Checks the item library from id derivation and JSON form through replacement, lookup, search and
 * random choice to the file on disk. Two builders make the items, and the fixture gives its tests
 * a temporary folder of their own. Ordering and lookup tests construct a Library directly, while
 * saving tests go through OpenLibrary with a path below that folder. The failure tests put damaged
 * bytes or an obstacle on disk first, then call Replace and compare both the library's state and
 * the folder's contents with what was there before.
 */
#include "internal/importer/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/jsonwire.h"

namespace veltrano::importer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The id is made before either string is moved from; in the other order MakeID would see a
// moved-from name. The launch target is the same for every game, so items differ only by source,
// name and platform.
Item Game(std::string source, std::string name, std::string platform = "") {
  Item it;
  it.ID = MakeID(source, name);
  it.Name = std::move(name);
  it.Kind = "game";
  it.Source = std::move(source);
  it.Platform = std::move(platform);
  it.Action = {.Type = "url", .Target = "steam://rungameid/1"};
  return it;
}

// Builds on Game, so the id follows the same rule and the platform stays empty; only the kind and
// the action are replaced.
Item App(std::string source, std::string name) {
  Item it = Game(std::move(source), std::move(name));
  it.Kind = "app";
  it.Action = {.Type = "launch", .Target = "C:\\x.lnk"};
  return it;
}

// Adds the source to the name so that a failed order check shows which of two like-named items
// came first, as with "doom/epic" and "Doom/steam".
std::vector<std::string> Names(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.Name + "/" + it.Source);
  return out;
}

// Binary mode keeps line ends untouched, so callers can compare byte for byte. A file that cannot
// be opened reads as an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces what the file held before. It makes no folders and reports no failure, so the parent
// folder must exist already.
void WriteAll(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes that run side by side out of each
    // other's files.
    dir_ = fs::temp_directory_path() /
           ("vt-library-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was killed before TearDown may have left a folder under the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The order of a directory_iterator is unspecified, so the names are sorted before tests index
  // into them. Subfolders are listed but not entered.
  std::vector<fs::path> Listing() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST(MakeID, KnownValuesAndCase) {
  // The literal pins the derivation itself; the comparisons below would also hold for a different
  // digest.
  EXPECT_EQ(MakeID("steam", "570"), "st69a48bb5a80b74d0");
  EXPECT_EQ(MakeID("startmenu", "Notepad"), MakeID("startmenu", "notepad"));
  EXPECT_EQ(MakeID("STEAM", "570").substr(0, 2), "ST");  // the prefix keeps its case
  EXPECT_EQ(MakeID("STEAM", "570").substr(2), MakeID("steam", "570").substr(2));
  // Sources sharing a prefix are told apart by the digest.
  EXPECT_NE(MakeID("steam", "x"), MakeID("store", "x"));
  // Two prefix characters and 16 digest characters, as in "st" and "69a48bb5a80b74d0", even for a
  // name of one letter.
  EXPECT_EQ(MakeID("startmenu", "x").size(), 18u);
}

TEST(Item, JSONOmitsEmptyFields) {
  Item it = Game("steam", "Doom", "Steam");
  // A fixed id keeps the expected text independent of the digest.
  it.ID = "st1";
  EXPECT_EQ(wire::Encode(ToJSON(it)),
            R"({"id":"st1","name":"Doom","kind":"game","source":"steam","platform":"Steam",)"
            R"("action":{"type":"url","target":"steam://rungameid/1"}})");
  // The fields that were missing from the text above are filled in, so the round trip would expose
  // a decoder or encoder that drops one of them.
  it.IconPath = "C:\\a.png";
  it.IconImage = true;
  it.Favorite = true;
  Item back;
  ASSERT_TRUE(Decode(ToJSON(it), back, "").ok());
  EXPECT_EQ(back, it);
}

TEST_F(LibraryTest, ReplaceKeepsOtherSourcesAndSortsByName) {
  Library lib("");
  ASSERT_TRUE(
      lib.Replace("startmenu", {App("startmenu", "notepad"), App("startmenu", "Zoom")}).ok());
  ASSERT_TRUE(lib.Replace("epic", {Game("epic", "doom"), Game("epic", "Alan Wake")}).ok());
  // "á" begins with the byte 0xC3 in UTF-8, which is above every ASCII letter, so "ábaco" belongs
  // after "Zoom".
  ASSERT_TRUE(
      lib.Replace("steam", {Game("steam", "Doom"), Game("steam", "Portal"), Game("steam", "ábaco")})
          .ok());
  // Lower-cased names compared byte by byte; the equal names "doom" and "Doom"
  // keep the old item of another source first.
  EXPECT_THAT(Names(lib.All()),
              ElementsAre("Alan Wake/epic", "doom/epic", "Doom/steam", "notepad/startmenu",
                          "Portal/steam", "Zoom/startmenu", "ábaco/steam"));

  // The new list stands in for the source's whole old one: Doom, Portal and ábaco go together,
  // while the epic and startmenu items stay.
  ASSERT_TRUE(lib.Replace("steam", {Game("steam", "Quake")}).ok());
  EXPECT_THAT(Names(lib.All()), ElementsAre("Alan Wake/epic", "doom/epic", "notepad/startmenu",
                                            "Quake/steam", "Zoom/startmenu"));
  EXPECT_THAT(Names(lib.All("app")), ElementsAre("notepad/startmenu", "Zoom/startmenu"));
  EXPECT_TRUE(lib.All("App").empty());  // kinds compare exactly
  EXPECT_EQ(lib.Counts(),
            (std::map<std::string, int>{{"epic", 2}, {"startmenu", 2}, {"steam", 1}}));

  // An empty list removes the source's items and still records the import.
  const Time before = Now();
  ASSERT_TRUE(lib.Replace("epic", {}).ok());
  EXPECT_EQ(lib.Counts().count("epic"), 0u);
  ASSERT_EQ(lib.Imported().count("epic"), 1u);
  // Not strictly greater, because two readings of the clock may give the same time.
  EXPECT_GE(lib.Imported().at("epic"), before);
}

TEST_F(LibraryTest, GetByID) {
  Library lib("");
  Item a = Game("steam", "Doom");
  Item b = Game("steam", "Doom II");
  // "Zelda" sorts after "Doom", which gives this item the later position in the list once it takes
  // over the id.
  Item dup = Game("epic", "Zelda");
  dup.ID = a.ID;  // two items with one id: the later position wins
  ASSERT_TRUE(lib.Replace("steam", {a, b}).ok());
  ASSERT_TRUE(lib.Replace("epic", {dup}).ok());

  EXPECT_EQ(lib.Get(b.ID), b);
  EXPECT_EQ(lib.Get(a.ID), dup);
  EXPECT_EQ(lib.Get("lib:" + b.ID), std::nullopt);  // the prefix is the server's to strip
  EXPECT_EQ(lib.Get("nope"), std::nullopt);

  // Results are copies.
  auto got = lib.Get(b.ID);
  got->Name = "changed";
  EXPECT_EQ(lib.Get(b.ID)->Name, "Doom II");
}

TEST_F(LibraryTest, FuzzyItems) {
  Library lib("");
  ASSERT_TRUE(lib.Replace("steam", {Game("steam", "Rocket League", "Steam")}).ok());
  ASSERT_TRUE(lib.Replace("startmenu", {App("startmenu", "Notepad")}).ok());
  const auto items = lib.FuzzyItems();
  // The search list follows the library's name order, so Notepad comes first although steam was
  // imported before it.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0],
            (fuzzy::Item{
                .ID = "lib:" + MakeID("startmenu", "Notepad"), .Name = "Notepad", .Kind = "app"}));
  EXPECT_EQ(items[1], (fuzzy::Item{.ID = "lib:" + MakeID("steam", "Rocket League"),
                                   .Name = "Rocket League",
                                   .Kind = "game",
                                   .Platform = "Steam"}));
  // "rl" are the initials of "Rocket League"; "Notepad" contains neither letter, so a single hit
  // is expected.
  const auto found = fuzzy::Search("rl", items, 5, 0.45);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Item.Name, "Rocket League");
  EXPECT_DOUBLE_EQ(found[0].Score, 0.88);
}

TEST_F(LibraryTest, RandomGame) {
  Library lib("");
  EXPECT_EQ(lib.RandomGame(""), std::nullopt);
  ASSERT_TRUE(lib.Replace("launchbox", {Game("launchbox", "Sonic", "Sega Genesis"),
                                        Game("launchbox", "Mario 64", "Nintendo 64"),
                                        Game("launchbox", "Zelda", "Nintendo 64")})
                  .ok());
  ASSERT_TRUE(lib.Replace("startmenu", {App("startmenu", "Notepad")}).ok());

  std::set<std::string> any, n64;
  // With an even choice among three games, a given one stays out of 200 draws with a chance of
  // (2/3)^200, below 10^-35, so a missing name means a real error.
  for (int i = 0; i < 200; ++i) {
    any.insert(lib.RandomGame("")->Name);
    n64.insert(lib.RandomGame("nintendo 64")->Name);
  }
  EXPECT_EQ(any, (std::set<std::string>{"Mario 64", "Sonic", "Zelda"}));  // games only
  EXPECT_EQ(n64, (std::set<std::string>{"Mario 64", "Zelda"}));
  // Part of the platform's name is enough, in any letter case: "genesis" finds "Sega Genesis". A
  // platform that matches nothing gives no game instead of falling back to the others.
  EXPECT_EQ(lib.RandomGame("genesis")->Name, "Sonic");
  EXPECT_EQ(lib.RandomGame("playstation"), std::nullopt);
}

TEST_F(LibraryTest, SavesCompactAtomicallyAndReopens) {
  const fs::path path = dir_ / "data" / "sub" / "library.json";  // folders created on demand
  auto lib = OpenLibrary(path.string());
  ASSERT_TRUE(lib.ok()) << lib.error().message();
  EXPECT_FALSE(fs::exists(path));  // written only by the first Replace

  // The name holds the three characters that must be written as escapes, and the optional fields
  // are set so that reopening has to restore them.
  Item fav = Game("launchbox", "Sonic <&>", "Sega Genesis");
  fav.Favorite = true;
  fav.IconPath = "C:\\box.png";
  fav.IconImage = true;
  ASSERT_TRUE((*lib)->Replace("launchbox", {fav}).ok());
  ASSERT_TRUE((*lib)->Replace("steam", {Game("steam", "Portal", "Steam")}).ok());

  const std::string bytes = ReadAll(path);
  EXPECT_THAT(bytes, ::testing::StartsWith(R"({"items":[{"id":")"));
  EXPECT_THAT(bytes, HasSubstr(R"("name":"Sonic \u003c\u0026\u003e")"));
  EXPECT_THAT(bytes, HasSubstr(R"(}],"imported":{"launchbox":")"));  // keys sorted
  EXPECT_EQ(bytes.find('\n'), std::string::npos);
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
#ifndef _WIN32  // Windows keeps access in the folder's access list, not in mode bits
  // The mask 0777 removes the file type bits from st_mode. What remains must give access to the
  // owner alone, for the file and for the folder made to hold it.
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif

  // A second library reads the same path while the first is still alive, so the first one's memory
  // can serve as the expected value.
  auto again = OpenLibrary(path.string());
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ((*again)->All(), (*lib)->All());
  EXPECT_EQ((*again)->Imported(), (*lib)->Imported());  // nanoseconds survive
  EXPECT_EQ((*again)->Get(fav.ID), fav);
}

TEST_F(LibraryTest, OpenDegradedFiles) {
  struct Case {
    std::string name;
    std::string bytes;
    bool keptAside;  // the file could not be decoded and is moved aside before a save
  };
  // Valid JSON whose items are null or missing counts as an empty library. Wrong types, a bad time
  // and a file of zero bytes count as undecodable, and opening succeeds for these too.
  const std::vector<Case> cases = {
      {"null items", R"({"items":null})", false},
      {"null", "null", false},
      {"empty object", "{}", false},
      {"not json", "this is not json", true},
      {"truncated", R"({"items":[{"id":"st1","name":"Do)", true},
      {"wrong type", R"({"items":"Doom"})", true},
      {"bad time", R"({"items":null,"imported":{"steam":"yesterday"}})", true},
      {"empty file", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder because the number of files is part of the check.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const fs::path path = dir_ / "library.json";
    WriteAll(path, c.bytes);
    auto lib = OpenLibrary(path.string());
    ASSERT_TRUE(lib.ok()) << lib.error().message();
    EXPECT_TRUE((*lib)->All().empty());
    EXPECT_TRUE((*lib)->Imported().empty());

    // Opening leaves the library empty; the first save then has to produce a file that opens
    // normally, whatever the old bytes were.
    ASSERT_TRUE((*lib)->Replace("steam", {Game("steam", "Doom")}).ok());
    auto reopened = OpenLibrary(path.string());
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ((*reopened)->All().size(), 1u);

    const auto files = Listing();
    if (c.keptAside) {
      // "library.json" is a prefix of the other name and so sorts first, which makes files[1] the
      // copy kept aside.
      ASSERT_EQ(files.size(), 2u);
      EXPECT_EQ(files[0], "library.json");
      // std::regex: GoogleTest's own regex on Windows has no {n} or [...].
      EXPECT_TRUE(std::regex_match(files[1].string(),
                                   std::regex(R"(library\.json\.broken-[0-9]{8}-[0-9]{6})")))
          << files[1];
      EXPECT_EQ(ReadAll(dir_ / files[1]), c.bytes);  // kept as it was
    } else {
      EXPECT_THAT(files, ElementsAre("library.json"));
    }
  }
}

TEST_F(LibraryTest, KeptAsideFileNeverReplacesAnEarlierOne) {
  const fs::path path = dir_ / "library.json";
  for (int round = 0; round < 2; ++round) {
    // In the second round this overwrites the valid file that the first round's Replace saved, so
    // there is again something to keep aside.
    WriteAll(path, "broken " + std::to_string(round));
    auto lib = OpenLibrary(path.string());
    ASSERT_TRUE(lib.ok());
    // An empty list is still an import and still saves, which is what moves the broken file away.
    ASSERT_TRUE((*lib)->Replace("steam", {}).ok());
  }
  // Both rounds usually fall within one second; neither copy is lost.
  std::set<std::string> kept;
  for (const auto& f : Listing())
    if (f != "library.json") kept.insert(ReadAll(dir_ / f));
  // Compared by contents, since the names carry the time. If the second copy had replaced the
  // first, only "broken 1" would be left.
  EXPECT_EQ(kept, (std::set<std::string>{"broken 0", "broken 1"}));
}

TEST_F(LibraryTest, Errors) {
  // A file that exists but cannot be read stops the start.
  fs::create_directories(dir_ / "library.json");
  // A folder stands where the file is expected, so the path exists but gives no contents.
  auto lib = OpenLibrary((dir_ / "library.json").string());
  ASSERT_FALSE(lib.ok());
  EXPECT_THAT(lib.error().message(), HasSubstr("library.json"));

  // A save that fails is reported, and the library keeps what it had.
  auto unsaved = OpenLibrary((dir_ / "plain" / "library.json").string());
  // Nothing exists at the path yet, so opening succeeds. The obstacle is placed afterwards to make
  // Replace the call that fails.
  ASSERT_TRUE(unsaved.ok());
  WriteAll(dir_ / "plain", "x");  // the folder cannot be made
  const Status st = (*unsaved)->Replace("steam", {Game("steam", "Doom")});
  ASSERT_FALSE(st.ok());
  EXPECT_THAT(st.error().message(), HasSubstr("plain"));
  EXPECT_TRUE((*unsaved)->All().empty());
  EXPECT_TRUE((*unsaved)->Imported().empty());
}

// An import that library.json did not take must not show until the next
// start and then vanish: the library keeps its saved list, of every source
// the import named.
TEST_F(LibraryTest, AnUnsavedImportChangesNothing) {
  const fs::path path = dir_ / "library.json";
  auto lib = OpenLibrary(path.string());
  ASSERT_TRUE(lib.ok());
  const Item doom = Game("steam", "Doom");
  ASSERT_TRUE((*lib)->Replace("steam", {doom}).ok());
  ASSERT_TRUE((*lib)->Replace("startmenu", {App("startmenu", "Notepad")}).ok());
  const std::string saved = ReadAll(path);
  const auto items = (*lib)->All();
  const auto imported = (*lib)->Imported();

  // A folder at the temporary file's name cannot be opened for writing, and the entry inside it
  // makes a plain remove fail as well.
  fs::create_directories(dir_ / "library.json.tmp" / "occupied");  // no write can happen
  struct Case {
    const char* what;
    std::function<Status()> replace;
  };
  // The cases run one after another on the same library, so each also starts from what the
  // previous failure left behind.
  const Case cases[] = {
      {"one source", [&] { return (*lib)->Replace("steam", {Game("steam", "Portal")}); }},
      {"an empty list", [&] { return (*lib)->Replace("steam", {}); }},
      {"two sources at once",
       [&] {
         // One call names a source that has items and one that has none. Half an update would show
         // as Paint in All or as "store" in Counts.
         std::map<std::string, std::vector<Item>> groups;
         groups["startmenu"] = {App("startmenu", "Paint")};
         groups["store"] = {App("store", "Calculator")};
         return (*lib)->Replace(std::move(groups));
       }},
  };
  for (const auto& c : cases) {
    const Status st = c.replace();
    ASSERT_FALSE(st.ok()) << c.what;
    EXPECT_EQ((*lib)->All(), items) << c.what;
    EXPECT_EQ((*lib)->Imported(), imported) << c.what;
    EXPECT_EQ((*lib)->Counts(), (std::map<std::string, int>{{"startmenu", 1}, {"steam", 1}}))
        << c.what;
    // Lookup by id and the search list are asked separately, so that an undo which covered only
    // the item list would be noticed.
    ASSERT_TRUE((*lib)->Get(doom.ID).has_value()) << c.what;
    EXPECT_EQ((*lib)->FuzzyItems().size(), 2u) << c.what;
    EXPECT_EQ(ReadAll(path), saved) << c.what;
  }

  // Once the file can be written again, the same import takes effect whole.
  fs::remove_all(dir_ / "library.json.tmp");
  std::map<std::string, std::vector<Item>> groups;
  groups["startmenu"] = {App("startmenu", "Paint")};
  groups["store"] = {App("store", "Calculator")};
  ASSERT_TRUE((*lib)->Replace(std::move(groups)).ok());
  // The startmenu count is still 1, but now for Paint in place of Notepad; steam was not named and
  // keeps Doom.
  EXPECT_EQ((*lib)->Counts(),
            (std::map<std::string, int>{{"startmenu", 1}, {"steam", 1}, {"store", 1}}));
  EXPECT_TRUE((*lib)->Imported().contains("store"));
}

}  // namespace
}  // namespace veltrano::importer
