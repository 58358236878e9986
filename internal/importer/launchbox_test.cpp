/*
 * Checks the LaunchBox source from its XML files to the started game: what a load yields, the
 * lookup by id, the command lines, the XML reader, the picture index and the runner. Most tests
 * copy the "launchbox" fixture into a temporary folder, load it and compare the result with values
 * written out here, so a change to the fixture has to be matched in these tables. The runner's
 * tests replace the operating system with FakeProcesses, which answers from preset results and
 * records its calls as text. The order of those calls is thus part of what is checked, and no real
 * program is started.
 */
#include "internal/importer/launchbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/importer/testing_env.h"

namespace veltrano::importer {
namespace {

namespace fs = std::filesystem;
using testenv::Spit;
using testenv::TempTree;
using ::testing::ElementsAre;

// These ids must be the fixture's own: the first four belong to games, the last to an emulator.
constexpr const char* kMario = "5d2b8f0a-1c3e-4e7a-9b6d-2f4a6c8e0b13";
constexpr const char* kZelda = "8e1f3a5c-7b9d-4f2e-8a6c-4e2b0d8f6a24";
constexpr const char* kSonic = "c4e6a8b0-2d4f-4c6e-8a0b-3d5f7b9d1f57";
constexpr const char* kStreets = "e2a4c6e8-0b2d-4f6a-8c0e-4f6b8d0f2b68";
constexpr const char* kRetroArch = "0c6b4f8e-6a3c-4a39-b8f1-5d3f0e6b2a11";

// Paths in the platform's own separators, as the reader makes them.
std::string Under(const TempTree& t, const std::string& rel) {
  return pathText((t.root() / fs::u8path(rel)).lexically_normal());
}

// Resolves ".." in the text of the path, so that an expected path such as root/../Roms compares
// equal to the one the library builds.
std::string Norm(const fs::path& p) { return pathText(p.lexically_normal()); }

// Loads the whole fixture and checks which games become items, in which order, and how their
// fields and pictures are filled in. ElementsAre compares the order too, so a game added to the
// fixture needs its right place in the list.
TEST(LaunchBox, Load) {
  TempTree t;
  t.CopyFixture("launchbox");
  LaunchBox lb(t.text());
  auto items = lb.Load();
  ASSERT_TRUE(items.ok()) << items.error().message();
  std::vector<std::string> names;
  for (const auto& it : *items) names.push_back(it.Name);
  // Arcade.xml has a flag "yes", Broken.xml is cut short, Binary.xml is no
  // XML: all three are skipped. Hidden and untitled games are left out; a
  // broken one is imported.
  EXPECT_THAT(names, ElementsAre("Super Mario 64", "The Legend of Zelda: Ocarina of Time",
                                 "Sonic the Hedgehog 2", "Streets of Rage 4", "Lost Emulator Game",
                                 "No Path Game"));

  const Item& mario = (*items)[0];
  // The item's id is made from the source and the LaunchBox id, while the action's target keeps
  // the LaunchBox id itself, because that is what LaunchGame looks up.
  EXPECT_EQ(mario.ID, MakeID("launchbox", kMario));
  EXPECT_EQ(mario.Kind, "game");
  EXPECT_EQ(mario.Source, "launchbox");
  EXPECT_EQ(mario.Platform, "Nintendo 64");
  EXPECT_TRUE(mario.Favorite);
  EXPECT_EQ(mario.Action.Type, "launchbox");
  EXPECT_EQ(mario.Action.Target, kMario);
  // The first picture in a subfolder; -02 is another picture of the same game.
  EXPECT_EQ(mario.IconPath, Under(t, "Images/Nintendo 64/Box - Front/North America/Super Mario 64-01.png"));
  EXPECT_TRUE(mario.IconImage);
  // "_" in the picture's name where the title has ":".
  EXPECT_EQ((*items)[1].IconPath,
            Under(t, "Images/Nintendo 64/Box - Front/The Legend of Zelda_ Ocarina of Time-01.png"));
  EXPECT_FALSE((*items)[1].Favorite);
  EXPECT_EQ((*items)[2].IconPath, Under(t, "Images/Sega Genesis/Box - Front/Sonic the Hedgehog 2-01.jpg"));
  // A game with no matching picture is still imported, with an empty path and IconImage false.
  EXPECT_EQ((*items)[3].IconPath, "");
  EXPECT_FALSE((*items)[3].IconImage);

  ASSERT_TRUE(lb.Game(kMario).has_value());
  EXPECT_EQ(lb.Game(kMario)->Title, "Super Mario 64");
  // A hidden game is missing from the lookup as well as from the items, so the runner cannot start
  // it by id either.
  EXPECT_FALSE(lb.Game("3a7c9e1b-5d2f-4b8a-a6e4-1c3e5a7b9d35").has_value());  // hidden

  // This folder exists but has no Data\Platforms below it, which is the one condition that makes a
  // load fail.
  LaunchBox none(pathText(t.root() / "Images"));
  auto failed = none.Load();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "no LaunchBox Data\\Platforms folder found in " + pathText(t.root() / "Images"));
  EXPECT_FALSE(LaunchBox("").Load().ok());
}

// The runner's games: every field as the file has it, the same whether the
// items were made too or not, the last of two games with one id, and a
// reload that forgets what the folder no longer holds.
TEST(LaunchBox, GamesByID) {
  TempTree t;
  t.CopyFixture("launchbox");
  // Two objects read the same folder, one with its items and one without, so that their games can
  // be compared.
  LaunchBox full(t.text()), games(t.text());
  ASSERT_TRUE(full.Load().ok());
  ASSERT_TRUE(games.LoadGames().ok());
  EXPECT_EQ(games.Games(), 6u);
  // The application path is kept as the file has it, with its "..\" and backslashes; only
  // DirectCommand resolves it.
  EXPECT_EQ(full.Game(kZelda),
            (LaunchBoxGame{kZelda, "The Legend of Zelda: Ocarina of Time", "Nintendo 64",
                           "..\\Roms\\N64\\Zelda - Ocarina of Time (USA).z64", "--fullscreen",
                           kRetroArch}));
  // The last two games cannot be started directly, one for its unknown emulator and one for its
  // missing path, yet the lookup has to find them.
  for (const char* id : {kMario, kZelda, kSonic, kStreets, "f3b5d7f9-1c3e-4a7b-9d1f-5a7c9e1b3d79",
                         "0a2c4e6a-8b0d-4f2a-8c4e-6a8c0e2a4c80"}) {
    ASSERT_TRUE(games.Game(id).has_value()) << id;
    EXPECT_EQ(games.Game(id), full.Game(id)) << id;
  }
  // Ids match in full and by letter case: an empty id, Mario's in capitals and its first eight
  // characters all find nothing.
  for (const char* id : {"", "5D2B8F0A-1C3E-4E7A-9B6D-2F4A6C8E0B13", "5d2b8f0a"})
    EXPECT_FALSE(games.Game(id).has_value()) << id;

  // Repeats Mario's id with another title. It has to be read after the file with the fixture's
  // Mario, as the last game with an id wins.
  const fs::path extra = t.root() / "Data" / "Platforms" / "Zz Later.xml";
  Spit(extra, std::string("<LaunchBox><Game><ID>") + kMario +
                  "</ID><Title>Mario Again</Title><Platform>Nintendo 64</Platform>"
                  "<ApplicationPath>m.z64</ApplicationPath></Game></LaunchBox>");
  ASSERT_TRUE(games.LoadGames().ok());
  EXPECT_EQ(games.Game(kMario)->Title, "Mario Again");
  // The later record replaces the earlier one as a whole. It names no emulator, so the field is
  // empty and does not keep the first Mario's.
  EXPECT_EQ(games.Game(kMario)->Emulator, "");
  fs::remove(extra);
  // Loading again on the same object starts afresh: the removed file's Mario is gone and the count
  // is six again, not a sum over the loads.
  ASSERT_TRUE(games.LoadGames().ok());
  EXPECT_EQ(games.Game(kMario)->Title, "Super Mario 64");
  EXPECT_EQ(games.Games(), 6u);
}

// Compares the program, arguments and folder built for each source of a command line, then the two
// errors DirectCommand itself reports. Nothing is started here.
TEST(LaunchBox, DirectCommand) {
  TempTree t;
  t.CopyFixture("launchbox");
  LaunchBox lb(t.text());
  ASSERT_TRUE(lb.Load().ok());
  const std::string retroarch = Under(t, "Emulators/RetroArch/retroarch.exe");
  const std::string retroDir = Under(t, "Emulators/RetroArch");
  struct Case {
    std::string name;
    LaunchBoxGame game;
    directCommand want;
    // When set, the case must fail with exactly this message and its want is ignored.
    std::string err;
  };
  // The games are dereferenced without a check, so their ids must be in the fixture. Mario shows
  // the usual path: it has no command line of its own, so the platform's -L "cores\..." is taken,
  // then a space and the quoted game file are added.
  const std::vector<Case> cases = {
      {"the emulator's platform command line", *lb.Game(kMario),
       {retroarch,
        "-L \"cores\\mupen64plus_next_libretro.dll\" \"" +
            Under(t, "Games/N64/Super Mario 64 (USA).z64") + "\"",
        retroDir}},
      {"the game's own command line; a path next to the folder", *lb.Game(kZelda),
       {retroarch,
        "--fullscreen \"" + Norm(t.root() / "../Roms/N64/Zelda - Ocarina of Time (USA).z64") + "\"",
        retroDir}},
      {"NoQuotes and NoSpace; drive paths stay", *lb.Game(kSonic),
       {"D:\\Emulators\\Kega Fusion\\Fusion.exe",
        "-gen -autoC:\\Roms\\Genesis\\Sonic The Hedgehog 2 (World).zip",
        "D:\\Emulators\\Kega Fusion"}},
      {"an empty platform command line: the emulator's", 
       {"x", "X", "Sega Genesis", "\\\\nas\\roms\\x.md", "", kRetroArch},
       {retroarch, "-f \"\\\\nas\\roms\\x.md\"", retroDir}},
      {"no emulator", *lb.Game(kStreets),
       {Under(t, "Games/Windows/Streets of Rage 4/SOR4.exe"), "-windowed",
        Under(t, "Games/Windows/Streets of Rage 4")}},
      {"unknown emulator", *lb.Game("f3b5d7f9-1c3e-4a7b-9d1f-5a7c9e1b3d79"), {},
       "emulator ffffffff-0000-4000-8000-000000000000 not found in Emulators.xml"},
      {"no path", *lb.Game("0a2c4e6a-8b0d-4f2a-8c4e-6a8c0e2a4c80"), {},
       "game has no application path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = lb.DirectCommand(c.game);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->program, c.want.program);
    EXPECT_EQ(got->args, c.want.args);
    EXPECT_EQ(got->dir, c.want.dir);
  }

  // A NoQuotes/NoSpace emulator with "-f" puts the bare path right after it.
  Spit(t.root() / "Data" / "Emulators.xml",
       "<LaunchBox><Emulator><ID>e</ID><ApplicationPath>e.exe</ApplicationPath>"
       "<CommandLine>-f</CommandLine><NoQuotes>1</NoQuotes><NoSpace> t </NoSpace></Emulator>"
       "</LaunchBox>");
  // The first library still holds the emulators it loaded before, so the rewritten Emulators.xml
  // needs a new object.
  LaunchBox bare(t.text());
  ASSERT_TRUE(bare.Load().ok());
  // Both flags are on, NoQuotes written as "1" and NoSpace as " t " with spaces around it. The
  // arguments are then "-f" and the path with nothing between them.
  auto got = bare.DirectCommand({"g", "G", "P", "D:\\roms\\g.bin", "", "e"});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->args, "-fD:\\roms\\g.bin");
}

// Checks which documents the reader takes or refuses as a whole, then the text it gets from one,
// its handling of very deep nesting and the limit on file size.
TEST(LaunchBox, Reader) {
  struct Case {
    std::string name, xml;
    bool ok;
  };
  // Puts the given elements into a single game under the root, so that a case shows only what it
  // varies.
  auto game = [](std::string inner) { return "<LaunchBox><Game>" + inner + "</Game></LaunchBox>"; };
  // One bad flag fails the whole document, but an empty flag is accepted, written either way. The
  // binary text is given its length of 5 because it begins with a zero byte, where a plain C
  // string would end.
  const std::vector<Case> cases = {
      {"flags", game("<ID>1</ID><Title>A</Title><Favorite> True\n</Favorite><Hide>F</Hide>"), true},
      {"empty flag", game("<Favorite></Favorite><Hide/>"), true},
      {"flag 2", game("<Favorite>2</Favorite>"), false},
      {"flag yes", game("<Hide>yes</Hide>"), false},
      {"malformed", "<LaunchBox><Game><ID>1</ID></Gme></LaunchBox>", false},
      {"empty", "", false},
      {"binary", std::string("\0\xff\xfe<x", 5), false},
      {"no root", "<?xml version=\"1.0\"?>", false},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + game("<Title>Pokémon</Title>"), true},
      {"entities and CDATA", game("<Title><![CDATA[Tom & Jerry]]></Title><Notes>&lt;</Notes>"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLB(c.xml).ok(), c.ok) << c.name;

  auto f = parseLB("\xEF\xBB\xBF" + game("<Title>Pokémon &amp; Co</Title><Title>Second</Title>"));
  ASSERT_TRUE(f.ok());
  ASSERT_EQ(f->games.size(), 1u);
  // The byte-order mark is skipped, "&amp;" is decoded, and of two titles the first is kept.
  EXPECT_EQ(f->games[0].Title, "Pokémon & Co");

  // Deep nesting, many elements: read or refused, in bounded time.
  std::string deep = "<LaunchBox><Game>";
  // 200000 open elements would exhaust the stack of a reader that calls itself for each level.
  // Left unclosed they are malformed; closed below, they are skipped and the ID after them is
  // still read.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  EXPECT_FALSE(parseLB(deep).ok());
  for (int i = 0; i < 200000; ++i) deep += "</a>";
  deep += "<ID>1</ID></Game></LaunchBox>";
  auto nested = parseLB(deep);
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(nested->games[0].ID, "1");

  TempTree t;
  const fs::path huge = t.root() / "Huge.xml";
  Spit(huge, "<LaunchBox>");
  // 256 << 20 is 268435456 bytes, so the file is one byte over the limit. The text is also
  // malformed, hence the check of the message, which shows that the size was the reason.
  fs::resize_file(huge, (256u << 20) + 1);  // sparse: nothing is written
  auto refused = readLB(huge);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr("larger than 256 MiB"));
  // A missing file is an error here; it is Load that skips files it cannot read.
  auto missing = readLB(t.root() / "none.xml");
  EXPECT_FALSE(missing.ok());
}

// Checks that a title and its picture's name give the same key, then which pictures the index
// finds and which one wins.
TEST(LaunchBox, Art) {
  struct Case {
    std::string title, picture;
  };
  const std::vector<Case> cases = {
      {"Super Mario 64", "Super Mario 64-01"},
      {"The Legend of Zelda: Ocarina of Time", "The Legend of Zelda_ Ocarina of Time"},
      {"Tom & Jerry", "Tom and Jerry"},
      {"Pokémon Stadium", "pokemon stadium"},
  };
  for (const auto& c : cases) {
    std::string stem = c.picture;
    // Does by hand what indexArt does to a name: "Super Mario 64-01" has "-" third from the end
    // and loses three characters, leaving "Super Mario 64".
    if (stem.size() >= 3 && stem[stem.size() - 3] == '-') stem.resize(stem.size() - 3);
    std::replace(stem.begin(), stem.end(), '_', ' ');
    EXPECT_EQ(artKey(c.title), artKey(stem)) << c.title;
  }
  // The key must not blur titles so far that the parts of a series share a picture.
  EXPECT_NE(artKey("Sonic 2"), artKey("Sonic 3"));

  TempTree t;
  const fs::path box = t.root() / "Box - Front";
  for (const char* f : {"b/Game-01.PNG", "a/Game-02.jpg", "Game.jpeg", "Other-1.png",
                        "Third-123.png", "x.gif"})
    Spit(box / f, "x");
#ifndef _WIN32
  // The link leads back to the folder that holds it, so a walk that followed it would go round in
  // circles or find pictures again under longer paths.
  fs::create_directory_symlink(box, box / "loop");
#endif
  auto index = indexArt(box);
  // Five pictures give three keys, because three of them are called Game; the .gif is not counted
  // as a picture.
  EXPECT_EQ(index.size(), 3u);
  // "G" (0x47) sorts before "a" (0x61), so Game.jpeg is met before the folders a and b are
  // entered, and the first picture of a key stays.
  EXPECT_EQ(index[artKey("Game")], pathText(box / "Game.jpeg"));  // files and folders in byte order
  EXPECT_EQ(index.count(artKey("Other-1")), 1u);  // one digit is part of the name
  // Three digits are not the "-NN" ending either, so they stay in the key.
  EXPECT_EQ(index.count(artKey("Third-123")), 1u);
  EXPECT_TRUE(indexArt(t.root() / "none").empty());
}

// Records what the runner asks of the system.
class FakeProcesses : public ProcessOps {
 public:
  // Each operation adds one line here, in the order of the calls, which lets a test compare the
  // whole course of a launch at once.
  std::vector<std::string> calls;
  bool running = false;
  std::vector<Result<int>> codes;  // RunWait results in turn; the last one repeats
  // Answers each Launch, both the start of Big Box and the direct launch of a game. Unless a test
  // sets it, they succeed.
  Status launchResult;

  Status Launch(const std::string& target, const std::string& args,
                const std::string& dir) override {
    calls.push_back("launch " + target + " [" + args + "] in " + dir);
    return launchResult;
  }
  Status OpenURL(const std::string& url) override {
    calls.push_back("open " + url);
    return OK();
  }
  bool ProcessRunning(const std::vector<std::string>& names) override {
    std::string all;
    for (const auto& n : names) all += " " + n;
    calls.push_back("running?" + all);
    return running;
  }
  Result<int> RunWait(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit) override {
    // Records only the program's file name, so these lines do not depend on the temporary folder.
    // The time limit is included, which ties the tests to the 4 seconds the runner allows.
    calls.push_back(fs::path(program).filename().string() + " " + args.at(0) + " " + args.at(1) +
                    " " + std::to_string(limit.count()) + "ms");
    // With three results, runs 1 to 3 get them in turn and later ones get the third again. At
    // least one must be set before RunWait is called, since the size less one would wrap round for
    // an empty list.
    const std::size_t i = std::min(runs++, codes.size() - 1);
    return codes[i];
  }

 private:
  std::size_t runs = 0;
};

// Takes LaunchGame through its choices: the launcher works, fails once, works on a later try or is
// not installed, and then the failures that reach the caller. The calls, log lines, pauses and
// OnLaunch are compared.
TEST(LaunchBox, Runner) {
  TempTree t;
  t.CopyFixture("launchbox");
  // Used by the failure cases and the last check. The folder of t also supplies the paths in the
  // expected calls, while each case runs on its own copy.
  auto lb = std::make_shared<LaunchBox>(t.text());
  ASSERT_TRUE(lb->Load().ok());
  const std::string streets = Under(t, "Games/Windows/Streets of Rage 4/SOR4.exe");
  const std::string direct =
      "launch " + streets + " [-windowed] in " + Under(t, "Games/Windows/Streets of Rage 4");
  const std::string cli = std::string("CLI_Launcher.exe launch_by_id ") + kStreets + " 4000ms";

  struct Case {
    std::string name;
    bool running;
    std::vector<Result<int>> codes;
    bool withCLI = true, withBigBox = true;
    std::vector<std::string> calls, log;
    int sleeps = 0;
  };
  // In the third case Big Box has to be started, which allows seven tries. The first gives an
  // error, logged as code -1, the second exits with 2 and the third with 0, so there are three
  // runs and two pauses.
  const std::vector<Case> cases = {
      {"Big Box runs, the launcher works", true, {0}, true, true,
       {"running? BigBox.exe LaunchBox.exe", cli}, {}},
      {"Big Box runs, the launcher fails once: direct launch", true, {1}, true, true,
       {"running? BigBox.exe LaunchBox.exe", cli, direct},
       {"CLI_Launcher attempt 1/1 for Streets of Rage 4: code=1 err=<nil>",
        "CLI_Launcher failed for Streets of Rage 4; falling back to direct launch"}},
      {"Big Box started, the third try works", false,
       {Result<int>(Error("timed out")), 2, 0}, true, true,
       {"running? BigBox.exe LaunchBox.exe", "launch " + Under(t, "BigBox.exe") + " [] in " + t.text(),
        cli, cli, cli},
       {"Big Box not running; starting it before CLI_Launcher",
        "CLI_Launcher attempt 1/7 for Streets of Rage 4: code=-1 err=timed out",
        "CLI_Launcher attempt 2/7 for Streets of Rage 4: code=2 err=<nil>"},
       2},
      {"no Big Box to start: one try", false, {3}, true, false,
       {"running? BigBox.exe LaunchBox.exe", cli, direct},
       {"CLI_Launcher attempt 1/1 for Streets of Rage 4: code=3 err=<nil>",
        "CLI_Launcher failed for Streets of Rage 4; falling back to direct launch"}},
      {"no CLI_Launcher: direct launch", false, {0}, false, true, {direct}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree copy;
    copy.CopyFixture("launchbox");
    // Installed programs are recognised by their files, so deleting these from the copy is enough
    // to play a LaunchBox without them.
    if (!c.withCLI) fs::remove_all(copy.root() / "ThirdParty");
    if (!c.withBigBox) fs::remove(copy.root() / "BigBox.exe");
    auto mine = std::make_shared<LaunchBox>(copy.text());
    ASSERT_TRUE(mine->Load().ok());
    auto procs = std::make_shared<FakeProcesses>();
    procs->running = c.running;
    procs->codes = c.codes;
    std::vector<std::string> log;
    std::vector<std::string> launched;
    int sleeps = 0;
    LaunchBoxRunner r;
    r.LB = mine;
    r.OS = procs;
    r.Log = [&](const std::string& line) { log.push_back(line); };
    r.OnLaunch = [&](const LaunchBoxGame& g) { launched.push_back(g.Title); };
    // Counts the pauses instead of waiting; left unset, the runner would really sleep for 12
    // seconds each time.
    r.Sleep = [&](std::chrono::milliseconds d) {
      EXPECT_EQ(d, std::chrono::seconds(12));
      ++sleeps;
    };
    ASSERT_TRUE(r.LaunchGame(kStreets).ok());
    std::vector<std::string> want = c.calls;
    for (auto& w : want) {
      // The expected calls were written with the folder of t, but this case runs in its own copy.
      w = testenv::ReplaceAll(w, t.text(), copy.text());
    }
    EXPECT_EQ(procs->calls, want);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(sleeps, c.sleeps);
    // OnLaunch is called once for a started game, whether the launcher or the direct launch
    // started it.
    EXPECT_THAT(launched, ElementsAre("Streets of Rage 4"));
  }

  // All seven tries fail: six waits, then the direct launch.
  {
    TempTree copy;
    copy.CopyFixture("launchbox");
    auto procs = std::make_shared<FakeProcesses>();
    // The single result repeats, so every try exits with 1. The fake says that Big Box is not
    // running, which leads to its start and seven tries.
    procs->codes = {1};
    int sleeps = 0;
    LaunchBoxRunner r;
    r.LB = std::make_shared<LaunchBox>(copy.text());
    // The runner holds a library it cannot change, while Load changes it. The cast is valid
    // because the object itself was not created const.
    ASSERT_TRUE(std::const_pointer_cast<LaunchBox>(r.LB)->Load().ok());
    r.OS = procs;
    r.Sleep = [&](std::chrono::milliseconds) { ++sleeps; };
    ASSERT_TRUE(r.LaunchGame(kStreets).ok());
    // One question whether Big Box runs, its start, seven runs of the launcher and the direct
    // launch make ten calls.
    EXPECT_EQ(procs->calls.size(), 1u + 1u + 7u + 1u);
    EXPECT_EQ(sleeps, 6);
  }

  struct Failure {
    std::string name;
    std::shared_ptr<const LaunchBox> lb;
    std::string id;
    std::string err;
  };
  const std::vector<Failure> failures = {
      {"no library", nullptr, kStreets,
       "LaunchBox is not set up \u2014 choose its folder in Veltrano settings"},
      {"unknown game", lb, "nope", "that game is no longer in LaunchBox \u2014 re-import the library"},
      {"no application path", lb, "0a2c4e6a-8b0d-4f2a-8c4e-6a8c0e2a4c80",
       "game has no application path"},
  };
  for (const auto& f : failures) {
    TempTree copy;
    copy.CopyFixture("launchbox");
    // With the launcher in place its result of 0 would count as a start, and the game without a
    // path would never reach DirectCommand.
    fs::remove_all(copy.root() / "ThirdParty");
    auto procs = std::make_shared<FakeProcesses>();
    procs->codes = {0};
    int launched = 0;
    LaunchBoxRunner r;
    r.LB = f.lb;
    // The case's library only tells whether there should be one. It is replaced by one loaded from
    // the copy, whose launcher was just removed.
    if (f.lb) {
      auto mine = std::make_shared<LaunchBox>(copy.text());
      ASSERT_TRUE(mine->Load().ok());
      r.LB = mine;
    }
    r.OS = procs;
    r.OnLaunch = [&](const LaunchBoxGame&) { ++launched; };
    auto s = r.LaunchGame(f.id);
    ASSERT_FALSE(s.ok()) << f.name;
    EXPECT_EQ(s.error().message(), f.err) << f.name;
    EXPECT_EQ(launched, 0) << f.name;
  }

  // A direct launch that fails is the runner's error.
  auto procs = std::make_shared<FakeProcesses>();
  procs->codes = {1};
  // Since Big Box is said to run, the launcher gets one try and no pause, which matters here
  // because Sleep is not set.
  procs->running = true;
  procs->launchResult = Error("no such program");
  LaunchBoxRunner r;
  r.LB = lb;
  r.OS = procs;
  auto s = r.LaunchGame(kStreets);
  ASSERT_FALSE(s.ok());
  // The launcher's failure is only logged; the caller gets the error of the direct launch,
  // unchanged.
  EXPECT_EQ(s.error().message(), "no such program");
}

// Checks first which paths count as links, then that a game's link reaches OpenURL only after
// passing the check for link buttons.
TEST(LaunchBox, GameLinksGoToTheOpener) {
  struct Link {
    std::string path;
    bool link;
  };
  // White space around a link does not matter. In "Games/N64/a:b.z64" a slash comes before the
  // colon, and no scheme can contain one, so it is a file.
  const std::vector<Link> links = {
      {"steam://rungameid/620", true},
      {"com.epicgames.launcher://apps/x?action=launch", true},
      {" steam://rungameid/620 ", true},
      {"C:\\Games\\x.exe", false},
      {"\\\\nas\\roms\\x.md", false},
      {"Games/N64/a:b.z64", false},
      {"1x://y", false},
      {"", false},
  };
  for (const auto& l : links) EXPECT_EQ(isGameLink(l.path), l.link) << l.path;

  struct Case {
    std::string path;
    std::vector<std::string> calls;
    std::string err;  // empty: started
  };
  // The opener gets the link without the white space around it. The last two are links by their
  // form, so it is the check of the scheme that stops them, and they are not tried as programs
  // instead.
  const std::vector<Case> cases = {
      {"steam://rungameid/620", {"open steam://rungameid/620"}, ""},
      {"  steam://rungameid/620\n", {"open steam://rungameid/620"}, ""},
      {"file:///C:/Windows/System32/calc.exe", {}, "the file: scheme is not allowed"},
      {"javascript:alert(1)", {}, "the javascript: scheme is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TempTree t;
    // This folder holds nothing but one platform file: with no launcher there, LaunchGame goes
    // straight to the link, and the load succeeds without an Emulators.xml.
    Spit(t.root() / "Data" / "Platforms" / "Windows.xml",
         "<LaunchBox><Game><ID>g</ID><Title>Portal 2</Title><ApplicationPath>" + c.path +
             "</ApplicationPath></Game></LaunchBox>");
    auto lb = std::make_shared<LaunchBox>(t.text());
    ASSERT_TRUE(lb->Load().ok());
    auto procs = std::make_shared<FakeProcesses>();
    procs->codes = {0};
    int launched = 0;
    LaunchBoxRunner r;
    r.LB = lb;
    r.OS = procs;
    r.OnLaunch = [&](const LaunchBoxGame&) { ++launched; };
    Status s = r.LaunchGame("g");
    // Compared for refused links too, where the list must be empty: neither the opener nor a
    // direct launch was called.
    EXPECT_EQ(procs->calls, c.calls);
    if (c.err.empty()) {
      EXPECT_TRUE(s.ok()) << s.error().message();
      EXPECT_EQ(launched, 1);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message(), c.err);
      EXPECT_EQ(launched, 0);
    }
  }
}

}  // namespace
}  // namespace veltrano::importer
