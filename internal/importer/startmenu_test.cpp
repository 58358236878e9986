/*
 * Checks the shortcut walk, the application-entry walk, the Store-app list and the importers built
 * on them. Tests that need files write tiny ones into a temporary tree or copy the "apps" fixture
 * there, then compare the item names in order. Rules that work on text alone, such as the clutter
 * filter, single entries and the Get-StartApps output, run through tables of cases without files.
 * The importer's expectations differ by platform behind _WIN32, so a change to it has to be tried
 * on both sides.
 */
#include "internal/importer/startmenu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "internal/importer/testing_env.h"

namespace veltrano::importer {
namespace {

namespace fs = std::filesystem;
using testenv::Spit;
using testenv::TempTree;
using ::testing::ElementsAre;

std::vector<std::string> Names(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it.Name);
  return out;
}

// Clutter words count only as whole words, in any letter case: "Foo Help" goes while "Helper Tool"
// and "Help2Go" stay, and the hyphen in "foo-license" separates words as a space does.
TEST(StartMenu, ClutterFilter) {
  struct Case {
    std::string name;
    bool dropped;
  };
  const std::vector<Case> cases = {
      {"Uninstall Foo", true}, {"Foo Website", true},   {"What's New", true},
      {"Whats New", true},     {"README", true},        {"Foo Help", true},
      {"Release Notes", true}, {"foo-license", true},   {"Helper Tool", false},
      {"Aboutface", false},    {"Help2Go", false},      {"Notepad", false},
      {"Removal Tool", false}, {"Read Me First", true},
  };
  for (const auto& c : cases) EXPECT_EQ(clutterName(c.name), c.dropped) << c.name;
}

TEST(StartMenu, WalkShortcuts) {
  TempTree t;
  const fs::path user = t.root() / "user" / "Programs";
  const fs::path all = t.root() / "all" / "Programs";
  // Files and folders of one level are visited together in byte order: "Accessories" sorts before
  // "App.appref-ms", so its Notepad is met before the one at the top level. "Docs.pdf" has no
  // shortcut extension, "Zed.URL" shows that the extension's letter case is ignored, and
  // "Foo.exe.lnk" loses only its last extension.
  for (const char* f : {"Accessories/Notepad.lnk", "Notepad.lnk", "Steam.lnk",
                        "Startup/Autorun.lnk", "Tools/STARTUP/Deep.lnk", "Tools/Helper Tool.lnk",
                        "Uninstall Foo.lnk", "Foo Website.url", "What's New.lnk",
                        "Foo.exe.lnk", "Docs.pdf", "App.appref-ms", "Zed.URL"})
    Spit(user / f, "x");
  // "steam.lnk" repeats the user's "Steam.lnk" in another letter case, so of this second folder
  // only Paint is left.
  for (const char* f : {"steam.lnk", "Paint.lnk", "Startup/Other.lnk"}) Spit(all / f, "x");

  const auto items = WalkShortcuts({pathText(user), pathText(all), pathText(t.root() / "none")});
  EXPECT_THAT(Names(items), ElementsAre("Notepad", "App", "Foo.exe", "Steam", "Helper Tool",
                                        "Zed", "Paint"));
  // The user's Notepad in Accessories and the user's Steam win.
  EXPECT_EQ(items[0].Action.Target, pathText(user / "Accessories" / "Notepad.lnk"));
  EXPECT_EQ(items[3].Action.Target, pathText(user / "Steam.lnk"));
  for (const auto& it : items) {
    // The id comes from the lower-cased name, not the path, so it stays the same when a shortcut
    // moves to another folder.
    EXPECT_EQ(it.ID, MakeID("startmenu", fuzzy::Lower(it.Name)));
    EXPECT_EQ(it.Kind, "app");
    EXPECT_EQ(it.Source, "startmenu");
    EXPECT_EQ(it.Action.Type, "launch");
    EXPECT_EQ(it.IconPath, it.Action.Target);
    EXPECT_FALSE(it.IconImage);
  }
}

// The home folder stands first, so its entries hide those with the same id in the system folder.
// Only "gnome-text-editor" counts as installed, which leaves out entries whose TryExec names
// another program.
AppsMenu FixtureMenu(const TempTree& t, std::vector<std::string> desktops, std::string locale) {
  AppsMenu m;
  m.dirs = {pathText(t.root() / "home" / "applications"),
            pathText(t.root() / "system" / "applications")};
  m.desktops = std::move(desktops);
  m.locale = std::move(locale);
  m.programExists = [](const std::string& p) { return p == "gnome-text-editor"; };
  return m;
}

TEST(AppsMenu, Walk) {
  TempTree t;
  t.CopyFixture("apps");
  struct Case {
    std::vector<std::string> desktops;
    std::string locale;
    std::vector<std::string> names;
  };
  // The desktop names decide whether "Settings" shows: it does for GNOME, also as the second name
  // after "ubuntu", but not for KDE or an empty list. The locale decides the spelling: the second
  // entry reads "Notizä" for de_CH, "Notizen" for de_DE and "Notes" for C.
  const std::vector<Case> cases = {
      {{"GNOME"}, "de_CH.UTF-8", {"Okular (user copy)", "Notizä", "Htop", "Settings", "Text Editor"}},
      {{"KDE"}, "de_DE.UTF-8", {"Okular (user copy)", "Notizen", "Htop", "Text Editor"}},
      {{}, "C", {"Okular (user copy)", "Notes", "Htop", "Network", "Text Editor"}},
      {{"ubuntu", "GNOME"}, "sr_RS@latin", {"Okular (user copy)", "Beleške", "Htop", "Settings",
                                            "Text Editor"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(WalkDesktopEntries(FixtureMenu(t, c.desktops, c.locale))), c.names)
        << c.locale;
  }

  const auto items = WalkDesktopEntries(FixtureMenu(t, {"GNOME"}, ""));
  ASSERT_EQ(items.size(), 5u);
  const Item& notes = items[1];
  EXPECT_EQ(notes.ID, MakeID("startmenu", "notes"));
  EXPECT_EQ(notes.Kind, "app");
  EXPECT_EQ(notes.Source, "startmenu");
  EXPECT_EQ(notes.Action.Type, "launch");
  const std::string entry = pathText(t.root() / "home" / "applications" / "org.example.Notes.desktop");
  EXPECT_EQ(notes.Action.Target, entry);
  EXPECT_EQ(notes.IconPath, entry);
  EXPECT_FALSE(notes.IconImage);
  EXPECT_EQ(items[2].Name, "Htop");
  EXPECT_EQ(items[2].IconPath, "");  // no Icon key
  EXPECT_EQ(items[0].Action.Target,
            pathText(t.root() / "home" / "applications" / "kde4" / "okular.desktop"));

  // Without a TryExec check every entry counts as installed.
  AppsMenu anything = FixtureMenu(t, {"GNOME"}, "");
  // Assigning nullptr empties the std::function. One more entry then appears between Notes and
  // Htop, so the missing program was all that kept it out above.
  anything.programExists = nullptr;
  EXPECT_THAT(Names(WalkDesktopEntries(anything)),
              ElementsAre("Okular (user copy)", "Notes", "GNU Image Manipulation Program", "Htop",
                          "Settings", "Text Editor"));
}

TEST(AppsMenu, Entry) {
  AppsMenu m;
  m.desktops = {"XFCE"};
  struct Case {
    std::string name, contents;
    std::string want;  // the item's name; empty: none
  };
  // Keys count only inside [Desktop Entry]: a Name in the action group leaves the entry nameless
  // and so without an item. The binary case passes its length because it holds a NUL byte: 4 bytes
  // up to "ELF", 2 more and 15 of "[Desktop Entry]" make 21. Its literal is split before "ELF"
  // since the E would otherwise be read as another hex digit.
  const std::vector<Case> cases = {
      {"plain", "[Desktop Entry]\nType=Application\nName=Foo\nExec=foo\n", "Foo"},
      {"spaces around", "[Desktop Entry]\nType = Application\nName =  Foo \nExec=foo\n", "Foo"},
      {"no type", "[Desktop Entry]\nName=Foo\nExec=foo\n", ""},
      {"hidden", "[Desktop Entry]\nType=Application\nName=Foo\nExec=foo\nHidden=true\n", ""},
      {"hidden false", "[Desktop Entry]\nType=Application\nName=Foo\nExec=foo\nHidden=false\n",
       "Foo"},
      {"only elsewhere", "[Desktop Entry]\nType=Application\nName=F\nExec=f\nOnlyShowIn=KDE;\n",
       ""},
      {"only here", "[Desktop Entry]\nType=Application\nName=F\nExec=f\nOnlyShowIn=KDE;XFCE;\n",
       "F"},
      {"not here", "[Desktop Entry]\nType=Application\nName=F\nExec=f\nNotShowIn=XFCE\n", ""},
      {"other group first", "[Other]\nName=X\n[Desktop Entry]\nType=Application\nName=F\nExec=f",
       "F"},
      {"keys of an action group", "[Desktop Entry]\nType=Application\nExec=f\n[Desktop Action a]\nName=A\n",
       ""},
      {"blank name", "[Desktop Entry]\nType=Application\nName=  \nExec=f\n", ""},
      {"binary", std::string("\x7f" "ELF\x00\x01[Desktop Entry]\x00", 21), ""},
  };
  for (const auto& c : cases) {
    auto it = desktopItem(c.contents, "/x/foo.desktop", m);
    EXPECT_EQ(it ? it->Name : "", c.want) << c.name;
  }
}

#ifndef _WIN32
TEST(AppsMenu, LoopsAndHugeFiles) {
  TempTree t;
  const fs::path apps = t.root() / "applications";
  Spit(apps / "a.desktop", "[Desktop Entry]\nType=Application\nName=A\nExec=a\n");
  fs::create_directory_symlink(apps, apps / "loop");  // a folder that holds itself
  fs::create_directory_symlink(t.root(), apps / "up");
  // The entry is well formed and would be listed as "Huge"; the padding in its last key, 2 << 20 =
  // 2,097,152 bytes, is what keeps it out.
  std::string huge = "[Desktop Entry]\nType=Application\nName=Huge\nExec=h\nX=";
  huge += std::string(2u << 20, 'x');
  Spit(apps / "huge.desktop", huge);
  AppsMenu m;
  m.dirs = {pathText(apps)};
  EXPECT_THAT(Names(WalkDesktopEntries(m)), ElementsAre("A"));
}
#endif

TEST(AppsMenu, Importer) {
  TempTree t;
  t.CopyFixture("apps");
  const std::vector<std::string> dirs = {pathText(t.root() / "system" / "applications")};
  auto r = StartMenuImport({dirs});
  ASSERT_TRUE(r.ok());
#ifdef _WIN32
  EXPECT_TRUE(r->empty());  // no shortcuts there
  // Folders without shortcuts are a success with no items, while no folders at all is an error.
  auto none = StartMenuImport({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Start Menu import only works on Windows");
#else
  EXPECT_FALSE(r->empty());
  for (const auto& it : *r) EXPECT_TRUE(it.Action.Target.ends_with(".desktop"));
#endif
}

TEST(StoreApps, Parse) {
  const std::vector<Item> found = {{.Name = "Calculator"}};
  struct Case {
    std::string name, output;
    std::vector<std::string> names;  // the items' names
  };
  // Of the eight array entries two survive. "calculator" is in `found` already, "Notepad++" has no
  // "!" in its AppID, "Xbox Help" is clutter, two entries lack a name or an id, and "XBOX" repeats
  // the first name in another letter case.
  const std::vector<Case> cases = {
      {"empty", " \r\n", {}},
      {"one object", R"({"Name":"Photos","AppID":"Microsoft.Windows.Photos_8wekyb3d8bbwe!App"})",
       {"Photos"}},
      {"array, keys in any case",
       R"([{"name":"Xbox","appid":"Microsoft.GamingApp_8wekyb3d8bbwe!Microsoft.Xbox.App"},
           {"Name":"calculator","AppID":"Microsoft.WindowsCalculator_8wekyb3d8bbwe!App"},
           {"Name":"Notepad++","AppID":"{6D809377-6AF0-444B-8957-A3773F02200E}\\Notepad++\\notepad++.exe"},
           {"Name":"Xbox Help","AppID":"Microsoft.GetHelp_8wekyb3d8bbwe!App"},
           {"Name":"","AppID":"a!b"},
           {"Name":"No id","AppID":""},
           {"Name":"XBOX","AppID":"Other.Xbox_1!App"},
           {"Name":"Spotify","AppID":"SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify"}])",
       {"Xbox", "Spotify"}},
  };
  for (const auto& c : cases) {
    auto got = ParseStartApps(c.output, found);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(Names(*got), c.names) << c.name;
  }

  auto one = ParseStartApps(R"({"Name":"Photos","AppID":"Microsoft.Windows.Photos_8wekyb3d8bbwe!App"})", {});
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  const Item& photos = (*one)[0];
  // The id is built from the AppID under "store", unlike a shortcut's, which is built from the
  // name.
  EXPECT_EQ(photos.ID, MakeID("store", "Microsoft.Windows.Photos_8wekyb3d8bbwe!App"));
  EXPECT_EQ(photos.Kind, "app");
  EXPECT_EQ(photos.Source, "store");
  EXPECT_EQ(photos.Action.Type, "launch");
  EXPECT_EQ(photos.Action.Target, "shell:AppsFolder\\Microsoft.Windows.Photos_8wekyb3d8bbwe!App");
  EXPECT_EQ(photos.IconPath, "");

  // Blank output means no apps, but text that is cut short, is no JSON or has the wrong shape is
  // an error.
  for (const char* bad : {"[{\"Name\":", "not json", "[1,2]", "{\"Name\":5}", "\"text\""})
    EXPECT_FALSE(ParseStartApps(bad, {}).ok()) << bad;
}

TEST(StoreApps, ShortcutImport) {
  TempTree t;
  const fs::path programs = t.root() / "Programs";
  Spit(programs / "Spotify.lnk", "x");
  const std::string apps =
      R"([{"Name":"spotify","AppID":"SpotifyAB.SpotifyMusic_zpdnekdrzrea0!Spotify"},
          {"Name":"Photos","AppID":"Microsoft.Windows.Photos_8wekyb3d8bbwe!App"}])";
  std::vector<std::string> logged;
  struct Case {
    std::string name;
    std::function<Result<std::string>()> startApps;
    std::vector<std::string> names, log;
  };
  // Trouble with the Store apps does not cost the shortcuts: a failing call gives one log line,
  // broken output gives none, and the import succeeds either way.
  const std::vector<Case> cases = {
      {"with Store apps", [&] { return Result<std::string>(apps); }, {"Spotify", "Photos"}, {}},
      {"no Store apps asked", nullptr, {"Spotify"}, {}},
      {"Get-StartApps fails", [] { return Result<std::string>(Error("Get-StartApps timed out")); },
       {"Spotify"}, {"Get-StartApps: Get-StartApps timed out (Store apps skipped)"}},
      {"its output is broken", [] { return Result<std::string>(std::string("[{")); },
       {"Spotify"}, {}},
  };
  for (const auto& c : cases) {
    // The callback appends to one vector shared by the cases, so the previous case's lines have to
    // go first.
    logged.clear();
    StartMenuSources s{{pathText(programs)}, c.startApps,
                       [&](const std::string& line) { logged.push_back(line); }};
    auto got = ImportShortcuts(s);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(Names(*got), c.names) << c.name;
    EXPECT_EQ(logged, c.log) << c.name;
  }
  // This error comes from the empty folder list, not from a platform check, so it is expected on
  // every system.
  auto none = ImportShortcuts({});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Start Menu import only works on Windows");
}

}  // namespace
}  // namespace veltrano::importer
