/*
 * Runs the shortcut reader on files that lnkgen::Build assembles from a Recipe. The structure
 * cases mostly start from Typical, change a few members and compare the fields of the Shortcut.
 * The broken-file test cuts or patches the same bytes at fixed offsets, which hold only for the
 * layout Build writes: the header up to 76, the item-id list up to 100, then LinkInfo. The last
 * two tests call the text readers and ExpandWinEnv directly.
 */
#include "internal/formats/lnk.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/formats/testing_lnk.h"

namespace veltrano::formats {
namespace {

using lnkgen::Block;
using lnkgen::Build;
using lnkgen::Recipe;

// The reader's own constants sit in an unnamed namespace, so these repeat their values and have to
// stay equal to them.
constexpr std::uint32_t kEnv = 0xA0000001;
constexpr std::uint32_t kIconEnv = 0xA0000007;

// What the shell writes for a program in Program Files: an item-id list, a
// LinkInfo with the local path, a working folder, an icon location and the
// unexpanded forms in the two environment blocks.
Recipe Typical() {
  Recipe s;
  s.idList = true;
  s.linkInfo = true;
  s.basePath = "C:\\Program Files\\Foo\\";
  s.suffix = "foo.exe";
  s.relativePath = "..\\..\\..\\..\\..\\Program Files\\Foo\\foo.exe";
  s.workingDir = "C:\\Program Files\\Foo";
  s.arguments = "--start \"x y\"";
  s.iconLocation = "C:\\Program Files\\Foo\\foo.ico";
  // The block spells the target with %ProgramFiles% while LinkInfo holds the full path, so the
  // result shows which of the two was used.
  s.blocks = {{kEnv, "%ProgramFiles%\\Foo\\foo.exe", "%ProgramFiles%\\Foo\\foo.exe"}};
  s.tracker = true;
  s.iconIndex = 2;
  return s;
}

TEST(Lnk, Structures) {
  struct Case {
    std::string name;
    Recipe recipe;
    Shortcut want;
  };
  std::vector<Case> cases;
  // The wanted Shortcut is filled by position: target, arguments, working folder, icon location,
  // icon index. Reordering the members of the struct would silently shift these values.
  cases.push_back({"typical", Typical(),
                   {"C:\\Program Files\\Foo\\foo.exe", "--start \"x y\"", "C:\\Program Files\\Foo",
                    "C:\\Program Files\\Foo\\foo.ico", 2}});
  {
    Recipe s = Typical();
    // Without the list LinkInfo starts at 76 instead of 100, and without the tracker the
    // environment block is the first block read.
    s.idList = false;
    s.tracker = false;
    cases.push_back({"no item-id list, no tracker", s,
                     {"C:\\Program Files\\Foo\\foo.exe", "--start \"x y\"",
                      "C:\\Program Files\\Foo", "C:\\Program Files\\Foo\\foo.ico", 2}});
  }
  {
    Recipe s = Typical();
    // This selects the 36-byte header, whose two extra fields point to UTF-16 copies of both
    // paths.
    s.unicodeInfo = true;
    s.basePath = "C:\\Spiele\\Überall\\";
    s.suffix = "spiel.exe";
    cases.push_back({"UTF-16 base path in the longer LinkInfo header", s,
                     {"C:\\Spiele\\Überall\\spiel.exe", "--start \"x y\"", "C:\\Program Files\\Foo",
                      "C:\\Program Files\\Foo\\foo.ico", 2}});
  }
  {
    Recipe s = Typical();
    // With the flag cleared LinkInfo yields no target although its paths are still in the file, so
    // the block supplies it, unexpanded.
    s.noVolume = true;
    cases.push_back({"LinkInfo without a local path: the environment block", s,
                     {"%ProgramFiles%\\Foo\\foo.exe", "--start \"x y\"", "C:\\Program Files\\Foo",
                      "C:\\Program Files\\Foo\\foo.ico", 2}});
    // The recipe keeps noVolume from the case above, so with the blocks gone as well only the
    // relative path remains.
    s.blocks.clear();
    cases.push_back({"neither: the relative path", s,
                     {"..\\..\\..\\..\\..\\Program Files\\Foo\\foo.exe", "--start \"x y\"",
                      "C:\\Program Files\\Foo", "C:\\Program Files\\Foo\\foo.ico", 2}});
  }
  {
    Recipe s;
    // The first block has no UTF-16 text, which sends the reader to the 8-bit field. The second
    // comes too late because the target is already set.
    s.blocks = {{kEnv, "%windir%\\a.exe", ""}, {kEnv, "", "%windir%\\b.exe"}};
    cases.push_back({"8-bit environment path; the first block counts", s,
                     {"%windir%\\a.exe", "", "", "", 0}});
  }
  {
    Recipe s = Typical();
    // Blocks are read after the string data, so the first of these already overrides foo.ico; the
    // target is untouched by their signature.
    s.blocks.push_back({kIconEnv, "", "%SystemRoot%\\system32\\imageres.dll"});
    s.blocks.push_back({kIconEnv, "%SystemRoot%\\system32\\shell32.dll", ""});
    s.blocks.push_back({kIconEnv, "", ""});  // empty: changes nothing
    s.iconIndex = 5;
    cases.push_back({"icon blocks replace the icon location, the last one counts", s,
                     {"C:\\Program Files\\Foo\\foo.exe", "--start \"x y\"", "C:\\Program Files\\Foo",
                      "%SystemRoot%\\system32\\shell32.dll", 5}});
  }
  {
    Recipe s;
    s.unicode = false;
    // The reader drops the name but has to step over it, or the relative path would be read from
    // the wrong place.
    s.name = "Ein Spiel";
    s.relativePath = ".\\game.exe";
    // The single byte E9 is not valid UTF-8, so an 8-bit file can put text into the Shortcut that
    // is not UTF-8.
    s.arguments = std::string("-x \xE9", 4);  // a Windows-1252 byte, kept as it is
    s.iconIndex = -154;
    cases.push_back({"8-bit string data", s,
                     {".\\game.exe", std::string("-x \xE9", 4), "", "", -154}});
  }
  {
    Recipe s;
    s.name = "Emoji 🎮";
    // The text is four UTF-16 units, two for the emoji and one each for the space and the delta,
    // so its stored count is 4.
    s.arguments = "🎮 Δ";
    cases.push_back({"UTF-16 string data with a surrogate pair; no target at all", s,
                     {"", "🎮 Δ", "", "", 0}});
  }
  // The file is 80 bytes long, the header and the terminal zero. Fewer than 8 bytes follow the
  // header, so the block loop does not run.
  cases.push_back({"the bare header", Recipe{}, {"", "", "", "", 0}});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Build returns a temporary that ends with this statement; the Shortcut holds strings of its
    // own, so the checks below can still read it.
    auto got = ParseLnk(Build(c.recipe));
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->target, c.want.target);
    EXPECT_EQ(got->arguments, c.want.arguments);
    EXPECT_EQ(got->workingDir, c.want.workingDir);
    EXPECT_EQ(got->iconLocation, c.want.iconLocation);
    EXPECT_EQ(got->iconIndex, c.want.iconIndex);
  }
}

TEST(Lnk, BrokenFiles) {
  const std::string good = Build(Typical());
  // Where the optional structures end and the extra data begins: a cut
  // before that fails, a cut inside the extra data only loses blocks.
  Recipe noBlocks = Typical();
  noBlocks.blocks.clear();
  noBlocks.tracker = false;
  // Taking off the 4-byte terminal block leaves the offset where the last string ends. A file cut
  // exactly there has all its flagged structures and parses.
  const std::size_t extra = Build(noBlocks).size() - 4;
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto got = ParseLnk(std::string_view(good).substr(0, n));
    if (n < extra) {
      ASSERT_FALSE(got.ok()) << n;
      EXPECT_EQ(got.error().message(), "not a shell link");
    } else {
      ASSERT_TRUE(got.ok()) << n;
    }
  }

  auto mutate = [&](std::size_t at, std::string bytes) {
    std::string s = good;
    // As many bytes are replaced as are put in, so the offsets behind them stay valid.
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  struct Case {
    std::string name, data;
  };
  // LinkInfo begins with its size at 78 + 22. The oversized item-id list moves the position to 78
  // + 65535 = 65613, where the LinkInfo check fails. Literals with zero bytes need the explicit
  // length, or the string would end at the first zero.
  const std::vector<Case> bad = {
      {"empty", ""},
      {"header size 75", mutate(0, std::string("\x4B\0\0\0", 4))},
      {"header size 0x4C000000", mutate(0, std::string("\0\0\0\x4C", 4))},
      {"text file", std::string(200, 'a')},
      {"item-id list past the end", mutate(76, "\xFF\xFF")},
      {"link info smaller than its header", mutate(78 + 22, std::string("\x10\0\0\0", 4))},
      {"link info past the end", mutate(78 + 22, std::string("\xFF\xFF\xFF\x7F", 4))},
  };
  for (const auto& c : bad) {
    auto got = ParseLnk(c.data);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error().message(), "not a shell link") << c.name;
  }

  // Offsets inside the LinkInfo that point anywhere give empty or partial
  // texts, never a read outside the data.
  Recipe s = Typical();
  s.unicodeInfo = true;
  std::string wild = Build(s);
  const std::size_t info = 78 + 22;
  // Zero in the UTF-16 fields sends the reader to the 8-bit offsets, 3 and 27 fall inside the
  // header, and the last two lie beyond the structure. Only success is checked, not the texts.
  for (std::uint32_t off : {0u, 3u, 27u, 1000u, 0xFFFFFFFFu}) {
    std::string w = wild;
    for (std::size_t field : {16u, 24u, 28u, 32u}) {
      std::string v;
      lnkgen::Put32(v, off);
      w.replace(info + field, 4, v);
    }
    EXPECT_TRUE(ParseLnk(w).ok()) << off;
  }

  // Blocks with a size below 8 or past the end stop the reading of blocks.
  std::string shortBlock = Build(Recipe{});
  // The terminal zero gives way to a block header with size 4 and the environment signature. Its 8
  // bytes are enough to enter the loop, which then stops at the size.
  shortBlock.replace(shortBlock.size() - 4, 4, std::string("\x04\0\0\0\x01\0\0\xA0", 8));
  EXPECT_TRUE(ParseLnk(shortBlock).ok());
  Recipe cut;
  cut.blocks = {{kEnv, "x", "x"}};
  std::string cutBlock = Build(cut);
  // The file shrinks from 868 to 768 bytes, but the block claims to reach 76 + 788 = 864. It is
  // ignored as a whole, even though its short 8-bit path is still complete.
  cutBlock.resize(cutBlock.size() - 100);
  auto got = ParseLnk(cutBlock);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->target, "");
}

TEST(Lnk, Strings) {
  const std::string bytes("ab\0cd", 5);
  EXPECT_EQ(cstring(bytes, 0), "ab");
  EXPECT_EQ(cstring(bytes, 3), "cd");
  EXPECT_EQ(cstring(bytes, 5), "");
  EXPECT_EQ(cstring(bytes, 99), "");

  // The bytes are h at 0, é at 2, the zero unit at 4 and x at 6, eight in all.
  const std::string wide = lnkgen::Wide("hé") + std::string("\0\0", 2) + lnkgen::Wide("x");
  EXPECT_EQ(wcstring(wide, 0), "hé");
  EXPECT_EQ(wcstring(wide, 6), "x");
  EXPECT_EQ(wcstring(wide, 7), "");           // one byte left
  EXPECT_EQ(wcstring(wide + "y", 6), "x");    // an odd byte at the end is dropped
  // The literal is split because "\xD8a" would be read as one longer hex escape.
  EXPECT_EQ(wcstring(std::string("\x00\xD8" "a\0", 4), 0), "\uFFFD" "a");  // lone high surrogate
  EXPECT_EQ(wcstring(std::string("\x00\xDC", 2), 0), "\uFFFD");
}

TEST(Lnk, ExpandWinEnv) {
  const std::map<std::string, std::string> env = {
      {"SystemRoot", "C:\\Windows"}, {"EMPTY", ""}, {"X", "%SystemRoot%"}};
  // An empty optional means an unknown name, which stays as written; an empty string is a known
  // value and removes the reference.
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"%SystemRoot%\\system32\\imageres.dll", "C:\\Windows\\system32\\imageres.dll"},
      {"a%EMPTY%b", "ab"},
      {"%NOPE%\\x", "%NOPE%\\x"},
      {"100%% sure", "100%% sure"},
      {"50% off", "50% off"},
      {"%X%", "%SystemRoot%"},  // values are not expanded again
      {"%systemroot%", "%systemroot%"},  // the lookup decides about letter case
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandWinEnv(c.in, lookup), c.want) << c.in;
}

}  // namespace
}  // namespace veltrano::formats
