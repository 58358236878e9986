/*
 * Checks the entry reader and the command builder on small texts held in the source. The parser
 * tests look at the main group and the keys used by menus, with a second group that repeats some
 * keys and must not count. The command test fills an XdgEntry by hand, so it does not depend on
 * the parser.
 */
#include "internal/formats/xdgentry.h"

#include <gtest/gtest.h>

namespace veltrano::formats {
namespace {

using Words = std::vector<std::string>;

// The text begins right behind the opening parenthesis, so the group header is its first line.
constexpr char kEntry[] = R"([Desktop Entry]
# comment
Type=Application
Name=Text Editor
Name[fr]=Éditeur
Exec=editor --name %c "--title=Two words" %U
Path=/tmp
Icon=editor

[Desktop Action new]
Exec=editor --new
)";

TEST(XdgEntry, ParsesTheMainGroupOnly) {
  auto e = ParseXdgEntry(kEntry, "/apps/editor.desktop");
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_EQ(e->type, "Application");
  EXPECT_EQ(e->name, "Text Editor");
  // Parsing leaves field codes and quotes in place; XdgCommand deals with them.
  EXPECT_EQ(e->exec, "editor --name %c \"--title=Two words\" %U");
  EXPECT_EQ(e->path, "/tmp");

  auto bad = ParseXdgEntry("[Other]\nExec=x\n", "x.desktop");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "\"x.desktop\" is not an application entry: it has no [Desktop Entry] group");
}

TEST(XdgEntry, FieldCodes) {
  struct Case {
    std::string exec;
    Words args, want;
  };
  const std::vector<Case> cases = {
      {"editor --name %c \"--title=Two words\" %U",
       {"a", "b"},
       {"editor", "--name", "Text Editor", "--title=Two words", "a", "b"}},
      {"viewer %f", {"a", "b"}, {"viewer", "a"}},
      {"viewer %f", {}, {"viewer"}},
      {"player %i --file=%k", {}, {"player", "--icon", "editor", "--file=/apps/e.desktop"}},
      {"tool --pct=100%% %d %D %n %N %v %m", {}, {"tool", "--pct=100%"}},
      // Without a file field code the caller's arguments are appended.
      {"game --fullscreen", {"--level", "2"}, {"game", "--fullscreen", "--level", "2"}},
      // Arguments are data: nothing in them is interpreted.
      {"viewer %u", {"$(id)"}, {"viewer", "$(id)"}},
  };
  for (const auto& c : cases) {
    XdgEntry e;
    // The name and icon are what %c and %i insert in the cases above.
    e.name = "Text Editor";
    e.icon = "editor";
    e.exec = c.exec;
    auto got = XdgCommand(e, c.args, "/apps/e.desktop");
    ASSERT_TRUE(got.ok()) << c.exec << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.exec;
  }
  XdgEntry none;
  auto missing = XdgCommand(none, {}, "/apps/e.desktop");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "application entry \"/apps/e.desktop\" has no Exec line");
}

TEST(XdgEntry, MenuKeys) {
  // After C++ unescaping the list reads "KDE;a\;b;;", which covers an escaped semicolon and empty
  // items. The action group sets Hidden and Name[de] again, so reading it would change the results
  // below.
  auto e = ParseXdgEntry(
      "[Desktop Entry]\nName=Files\nName[de]=Dateien\nName[pt_BR]=Arquivos\n"
      "Name[sr@latin]=Datoteke\nTryExec=/usr/bin/nautilus\nNoDisplay=true\nHidden=false\n"
      "OnlyShowIn=GNOME;Unity;\nNotShowIn=KDE;a\\;b;;\n"
      "[Desktop Action x]\nHidden=true\nName[de]=Neu\n",
      "files.desktop");
  ASSERT_TRUE(e.ok()) << e.error().message();
  EXPECT_EQ(e->tryExec, "/usr/bin/nautilus");
  EXPECT_TRUE(e->noDisplay);
  EXPECT_FALSE(e->hidden);
  EXPECT_EQ(e->onlyShowIn, (Words{"GNOME", "Unity"}));
  EXPECT_EQ(e->notShowIn, (Words{"KDE", "a;b"}));

  struct Case {
    std::string locale, want;
  };
  // "de_AT" falls back to "de", but "pt_PT" finds neither its own entry nor a plain "pt", and
  // another country's "pt_BR" is not tried. "sr_RS" without a modifier does not reach "sr@latin"
  // either.
  const std::vector<Case> cases = {
      {"", "Files"},
      {"C", "Files"},
      {"POSIX", "Files"},
      {"de", "Dateien"},
      {"de_AT.UTF-8", "Dateien"},
      {"pt_BR.UTF-8", "Arquivos"},
      {"pt_PT", "Files"},
      {"sr_RS.UTF-8@latin", "Datoteke"},
      {"sr_RS", "Files"},
      {"fr_FR", "Files"},
  };
  for (const auto& c : cases) EXPECT_EQ(XdgLocalName(*e, c.locale), c.want) << c.locale;
}

}  // namespace
}  // namespace veltrano::formats
