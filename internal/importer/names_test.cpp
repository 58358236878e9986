// Names that the importers read from other programs' files reach the log,
// the settings page and every phone; each importer shows them on one line
// and in the order they are stored.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "internal/base/quote.h"
#include "internal/importer/epic.h"
#include "internal/importer/launchbox.h"
#include "internal/importer/startmenu.h"
#include "internal/importer/steam.h"
#include "internal/importer/testing_env.h"

namespace veltrano::importer {
namespace {

using testenv::Spit;
using testenv::TempTree;

// Every source below names its item "Evil", a line feed, "Name", a tab, a
// right-to-left override and "txt.exe": shown as stored, two lines, the
// second reading "Name exe.txt".
constexpr std::string_view kShown = "Evil Name txt.exe";

TEST(ImportedNames, ControlAndBidiCharactersAreReplaced) {
  struct Case {
    std::string source;
    std::function<std::vector<Item>(const TempTree&)> import;
  };
  const std::vector<Case> cases = {
      {"steam",
       [](const TempTree& t) {
         // VDF reads "\n" as a line feed; the tab is written as it is.
         Spit(t.root() / "steamapps" / "appmanifest_7.acf",
              "\"AppState\" { \"appid\" \"7\" \"name\" \"Evil\\nName\t\u202Etxt.exe\" "
              "\"platform\" \"x\" }");
         return SteamGames(t.text());
       }},
      {"epic",
       [](const TempTree& t) {
         Spit(t.root() / "e.item",
              R"({"DisplayName": "Evil\nName\t\u202etxt.exe", "AppName": "e"})");
         return EpicGames(t.text());
       }},
      {"startmenu",
       [](const TempTree&) {
         auto it = desktopItem(
             "[Desktop Entry]\nType=Application\nName=Evil\\nName\\t\u202Etxt.exe\nExec=e\n",
             "/x/e.desktop", AppsMenu{});
         return it ? std::vector<Item>{*it} : std::vector<Item>{};
       }},
      {"store",
       [](const TempTree&) {
         auto got = ParseStartApps(
             R"({"Name": "Evil\nName\t\u202etxt.exe", "AppID": "Evil.App_1!App"})", {});
         return got.ok() ? *got : std::vector<Item>{};
       }},
      {"launchbox",
       [](const TempTree& t) {
         Spit(t.root() / "Data" / "Platforms" / "P.xml",
              "<LaunchBox><Game><ID>1</ID><Title>Evil&#10;Name&#9;\u202Etxt.exe</Title>"
              "<Platform>Arc&#13;ade\u2066</Platform></Game></LaunchBox>");
         auto items = LaunchBox(t.text()).Load();
         return items.ok() ? *items : std::vector<Item>{};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    TempTree t;
    const std::vector<Item> items = c.import(t);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Name, kShown) << Quote(items[0].Name);
    EXPECT_EQ(items[0].Source, c.source);
    if (c.source == "launchbox") {
      EXPECT_EQ(items[0].Platform, "Arc ade");
    }
  }
}

}  // namespace
}  // namespace veltrano::importer
