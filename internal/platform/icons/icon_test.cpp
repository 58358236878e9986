/*
 * Checks the icon code from the inside out: pure string and pixel rules first, then the theme
 * search, then the whole way from an application entry to a finished PNG. The lookup tests lay out
 * small icon themes in a temporary folder and compare the path or the pixels that come back. For
 * the theme search the folders are handed over directly in an iconSearch; the extraction tests
 * instead redirect the process environment, because ExtractIconPNG builds its search from there.
 * These last tests are left out on Windows. In them the folder tree must exist before the
 * environment is pointed at it.
 */
#include "internal/platform/icons/icon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include "internal/base/zdeflate.h"
#endif

namespace veltrano::platform {
namespace {

namespace fs = std::filesystem;

// Builds a picture of one colour, as straight-alpha RGBA bytes row after row, so a pixel x, y
// starts at byte (y * w + x) * 4. Solid(3, 2, ...) yields 24 bytes.
rgbaImage Solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  rgbaImage img{w, h, {}};
  for (int i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, a});
  return img;
}

// Goes through u8string so that the text is UTF-8 on every platform, as the functions under test
// take paths; the bytes are copied because u8string may yield char8_t, which does not convert to
// std::string.
std::string Text(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// A folder of its own under the system's temporary directory, filled by the tests and removed with
// the object. Names given to it are UTF-8 and relative: an absolute one would replace the root
// when joined and lead outside the tree.
class Tree {
 public:
  Tree() {
    // The counter keeps trees of one process apart, whatever std::rand returns.
    static std::atomic<int> n{0};
    root_ = fs::temp_directory_path() / ("vt-icons-" + std::to_string(std::rand()) + "-" +
                                         std::to_string(n++));
    // A folder left behind under the same name would add its icons to the search and change which
    // file wins.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~Tree() {
    // The overload with an error code does not throw for a failed removal, which would end the
    // process if it happened in a destructor.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path operator/(const std::string& rel) const { return root_ / fs::u8path(rel); }
  void Write(const std::string& rel, const std::string& bytes) const {
    const fs::path p = *this / rel;
    fs::create_directories(p.parent_path());
    // Binary mode keeps PNG and gzip bytes from newline translation on Windows. The stream is a
    // temporary, so the file is flushed and closed at the end of this statement and can be read by
    // the next one.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // A PNG whose width tells which file was found.
  void Png(const std::string& rel, int size) const {
    Write(rel, *encodePNG(Solid(size, size, 10, 20, 30, 255)));
  }

 private:
  fs::path root_;
};

TEST(Icon, WindowsRules) {
  struct Suffix {
    std::string in;
    bool has;
    std::string source;
    int index;
  };
  // The last comma splits the text, and what follows must be a number, with spaces around it
  // allowed: "x.exe,1,2" gives "x.exe,1" and 2, while "a,b.exe" has no number behind its comma. An
  // empty source (",3") or an empty number ("x.exe,") counts as no suffix.
  const std::vector<Suffix> suffixes = {
      {"C:\\Windows\\system32\\shell32.dll,-154", true, "C:\\Windows\\system32\\shell32.dll", -154},
      {"shell32.dll,3", true, "shell32.dll", 3},
      {"shell32.dll, 7 ", true, "shell32.dll", 7},
      {"a,b.exe", false, "", 0},
      {",3", false, "", 0},
      {"x.exe,", false, "", 0},
      {"x.exe", false, "", 0},
      {"x.exe,1,2", true, "x.exe,1", 2},
  };
  for (const auto& c : suffixes) {
    auto got = iconIndexSuffix(c.in);
    // Stops the test on a mismatch, since the lines below compare the parts only when there is a
    // result.
    ASSERT_EQ(got.has_value(), c.has) << c.in;
    if (got) {
      EXPECT_EQ(got->first, c.source) << c.in;
      EXPECT_EQ(got->second, c.index) << c.in;
    }
  }
  // Here only the path is wanted, and the position of the comma matters: in "a.d,5" it has index 3
  // and the suffix goes, in "C:,5" it has index 2 and the text stays. A suffix that is not a
  // number stays as well.
  EXPECT_EQ(withoutIndexSuffix("C:\\x\\imageres.dll,5"), "C:\\x\\imageres.dll");
  EXPECT_EQ(withoutIndexSuffix("a.d,5"), "a.d");  // the comma stands after the third character
  EXPECT_EQ(withoutIndexSuffix("a.d,x"), "a.d,x");
  EXPECT_EQ(withoutIndexSuffix("C:,5"), "C:,5");  // the third character: kept

  // Colour bitmaps are blue, green, red, alpha.
  const std::vector<std::uint8_t> noAlpha = {1, 2, 3, 0, 4, 5, 6, 0};
  // When the alpha bytes are all zero, the mask decides: 0 makes a pixel opaque, 255 transparent.
  // Blue 1, green 2, red 3 thus becomes 3, 2, 1, 255.
  EXPECT_EQ(iconPixels(noAlpha, {0, 0, 0, 0, 0, 0, 0, 0}),
            (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  // The second pixel's mask is 255, 255, 255, 0 and the pixel still turns transparent, so the
  // fourth mask byte is not the one that counts.
  EXPECT_EQ(iconPixels(noAlpha, {0, 0, 0, 0, 255, 255, 255, 0}),
            (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 0}));
  // Without a mask, a bitmap with no alpha is fully opaque.
  EXPECT_EQ(iconPixels(noAlpha, {}), (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  // A single non-zero alpha byte makes the bitmap's own alpha valid for the whole picture. The
  // mask says the opposite here and must be ignored: the alphas 0 and 9 come through unchanged.
  const std::vector<std::uint8_t> alpha = {1, 2, 3, 0, 4, 5, 6, 9};
  EXPECT_EQ(iconPixels(alpha, {255, 255, 255, 255, 0, 0, 0, 0}),
            (std::vector<std::uint8_t>{3, 2, 1, 0, 6, 5, 4, 9}));
}

TEST(Icon, Pictures) {
  // Unequal sides reveal swapped width and height, and half-transparent pixels reveal colours that
  // were multiplied by alpha on the way.
  const rgbaImage img = Solid(3, 2, 200, 100, 50, 128);
  auto png = encodePNG(img);
  ASSERT_TRUE(png.ok());
  auto back = decodePNG(*png);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->width, 3);
  EXPECT_EQ(back->height, 2);
  EXPECT_EQ(back->pixels, img.pixels);

  // Empty input, a foreign signature, and a PNG cut short: signature and header chunk take 33
  // bytes, so 40 end inside the chunk after them.
  for (std::string bad : {std::string(), std::string("GIF89a"), png->substr(0, 40)})
    EXPECT_FALSE(decodePNG(bad).ok());
  // A header that claims 100000 x 100000 pixels is refused before any pixel is read.
  std::string huge = *png;
  // Width and height stand at bytes 16 to 23 of a PNG, high byte first; 00 01 86 A0 is 100000. The
  // length 8 is passed because the literal starts with a zero byte, which would otherwise end the
  // string at once.
  huge.replace(16, 8, std::string("\x00\x01\x86\xA0\x00\x01\x86\xA0", 8));
  EXPECT_FALSE(decodePNG(huge).ok());

  struct Case {
    std::string name;
    rgbaImage src;
    int size;
  };
  // Up, down, and a wide picture centred between transparent bands.
  const rgbaImage up = scaleTo(Solid(48, 48, 200, 100, 50, 255), 96);
  const rgbaImage down = scaleTo(Solid(256, 256, 200, 100, 50, 255), 96);
  // An even, opaque picture must stay exactly even at either scale. Weights that do not add up, or
  // borders blended with transparent surroundings, would change some pixel.
  for (const rgbaImage* s : {&up, &down}) {
    ASSERT_EQ(s->width, 96);
    ASSERT_EQ(s->pixels.size(), 96u * 96u * 4u);
    for (std::size_t i = 0; i < s->pixels.size(); i += 4)
      ASSERT_EQ((std::vector<std::uint8_t>(s->pixels.begin() + i, s->pixels.begin() + i + 4)),
                (std::vector<std::uint8_t>{200, 100, 50, 255}));
  }
  // 40 x 20 fitted into 8 x 8 becomes 8 x 4, placed (8 - 4) / 2 = 2 rows down: rows 2 to 5 are
  // blue, rows 0, 1, 6 and 7 transparent.
  const rgbaImage wide = scaleTo(Solid(40, 20, 0, 0, 255, 255), 8);
  auto px = [&](int x, int y) { return &wide.pixels[(y * 8 + x) * 4]; };
  EXPECT_EQ(px(0, 0)[3], 0);
  EXPECT_EQ(px(4, 1)[3], 0);
  EXPECT_EQ(px(4, 2)[3], 255);
  EXPECT_EQ(px(4, 2)[2], 255);
  EXPECT_EQ(px(4, 5)[3], 255);
  EXPECT_EQ(px(4, 6)[3], 0);
  // Transparent pixels lend no colour to their neighbours.
  rgbaImage half = Solid(2, 2, 255, 0, 0, 255);
  // Bytes 4 and 12 begin the two right-hand pixels, which become green with alpha 0. Averaged into
  // one pixel, alpha is 510 / 4 = 127.5, rounded to 128, and the colour stays pure red because it
  // is weighted by alpha; a plain average would mix in green.
  for (int i : {4, 12}) half.pixels[i] = 0, half.pixels[i + 1] = 255, half.pixels[i + 3] = 0;
  const rgbaImage one = scaleTo(half, 1);
  EXPECT_EQ(one.pixels, (std::vector<std::uint8_t>{255, 0, 0, 128}));
}

TEST(Icon, Themes) {
  // Spaces around the equals sign are dropped, and gtk-theme-name, a similar key, is not mistaken
  // for the icon theme.
  EXPECT_EQ(themeFromSettings("[Settings]\ngtk-theme-name=Adwaita\ngtk-icon-theme-name = Papirus\n", ""),
            "Papirus");
  // The GTK setting wins over the KDE one, and its quotes are removed.
  EXPECT_EQ(themeFromSettings("[Settings]\ngtk-icon-theme-name=\"Yaru\"\n", "[Icons]\nTheme=breeze\n"),
            "Yaru");
  // KDE's Theme key counts only within [Icons]; the same key under [General] is passed over.
  EXPECT_EQ(themeFromSettings("", "[General]\nTheme=x\n[Icons]\nTheme=breeze-dark\n"), "breeze-dark");
  EXPECT_EQ(themeFromSettings("garbage\x01\n[", ""), "");

  Tree t;
  // The user's theme inherits from a theme without index.theme (and, in a
  // loop, from itself); hicolor comes last.
  t.Write("home/.icons/Mine/index.theme",
          "[Icon Theme]\nName=Mine\nInherits=Parent,Mine\nDirectories=32x32/apps,bad\n\n"
          "[32x32/apps]\nSize=32\nType=Fixed\n[bad]\nSize=huge\n");
  t.Png("home/.icons/Mine/32x32/apps/app-a.png", 32);
  // Its folder is listed in the index, but with a size that is no number, so app-f must not be
  // found.
  t.Png("home/.icons/Mine/bad/app-f.png", 7);
  t.Png("share/icons/Parent/64x64/apps/app-b.png", 64);
  t.Png("share/icons/Parent/16x16/apps/app-b.png", 16);
  t.Png("share/icons/Parent/32x32@2/apps/app-g.png", 64);
  t.Write("share/icons/hicolor/index.theme",
          "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,128x128/apps,scalable/apps\n"
          "[48x48/apps]\nSize=48\n[128x128/apps]\nSize=128\n[scalable/apps]\nSize=128\nType=Scalable\n");
  t.Png("share/icons/hicolor/48x48/apps/app-a.png", 48);
  t.Png("share/icons/hicolor/48x48/apps/app-c.png", 48);
  t.Png("share/icons/hicolor/128x128/apps/app-c.png", 128);
  t.Png("share/icons/hicolor/256x256/apps/app-c.png", 256);  // not listed: not looked at
  t.Write("share/icons/hicolor/scalable/apps/app-d.svg", "<svg/>");
  t.Png("share/pixmaps/app-e.png", 20);
  // A PNG at one size beside an SVG; rasters in two formats.
  t.Png("share/icons/hicolor/48x48/apps/app-p.png", 48);
  t.Write("share/icons/hicolor/scalable/apps/app-p.svg", "<svg/>");
  t.Write("share/icons/hicolor/scalable/apps/app-p.svgz", "");
  t.Write("share/icons/hicolor/48x48/apps/app-x.xpm", "/* XPM */");
  t.Write("share/icons/hicolor/128x128/apps/app-x.xpm", "/* XPM */");
  t.Png("share/icons/hicolor/48x48/apps/app-q.png", 48);
  t.Write("share/icons/hicolor/128x128/apps/app-q.xpm", "/* XPM */");
  t.Png("share/icons/hicolor/128x128/apps/app-q.png", 128);
  t.Write("share/icons/hicolor/scalable/apps/app-z.svgz", "");
  t.Png("share/pixmaps/app-s.png", 20);
  t.Write("share/pixmaps/app-s.xpm", "/* XPM */");
  t.Write("share/pixmaps/app-s.svg", "<svg/>");
  t.Write("share/pixmaps/app-t.xpm", "/* XPM */");
  // Per-user icons: hicolor again, without an index.theme of its own.
  t.Write("home/.local/share/icons/hicolor/scalable/apps/app-u.svg", "<svg/>");
  t.Png("home/.local/share/icons/hicolor/96x96/apps/app-w.png", 96);  // a size hicolor lists not
  t.Png("home/.local/share/icons/hicolor/48x48/apps/app-w.png", 48);

  iconSearch s;
  // The order of the base folders is the order of preference. One of them does not exist, which
  // must not stop the search.
  s.baseDirs = {Text(t / "home/.icons"), Text(t / "home/.local/share/icons"), Text(t / "missing"),
                Text(t / "share/icons")};
  s.pixmapDirs = {Text(t / "share/pixmaps")};
  // Only Mine is named: Parent is reached through its Inherits line, and hicolor is searched
  // without being asked for.
  s.themes = {"Mine"};
  struct Case {
    std::string icon;
    int size;
    std::string want;  // relative to the tree; empty: none
  };
  // The order of themes beats the fit of sizes: app-a at 96 comes from Mine at 32, though hicolor
  // has 48. Within a theme, app-c at 96 takes 128 rather than 48, and at 200 the largest there is.
  // An extension in the name restricts the format, so app-d.png finds nothing beside app-d.svg.
  // The name "../pixmaps/app-e" would lead to a real file if simply appended to the pixmaps
  // folder, and must still be refused.
  const std::vector<Case> cases = {
      {"app-a", 96, "home/.icons/Mine/32x32/apps/app-a.png"},  // the user's theme first
      {"app-b", 96, "share/icons/Parent/64x64/apps/app-b.png"},
      {"app-b", 16, "share/icons/Parent/16x16/apps/app-b.png"},
      {"app-g", 96, "share/icons/Parent/32x32@2/apps/app-g.png"},
      {"app-c", 96, "share/icons/hicolor/128x128/apps/app-c.png"},
      {"app-c", 40, "share/icons/hicolor/48x48/apps/app-c.png"},
      {"app-c.png", 200, "share/icons/hicolor/128x128/apps/app-c.png"},
      {"app-d", 96, "share/icons/hicolor/scalable/apps/app-d.svg"},
      {"app-d.svg", 96, "share/icons/hicolor/scalable/apps/app-d.svg"},
      {"app-d.png", 96, ""},
      {"app-p", 48, "share/icons/hicolor/48x48/apps/app-p.png"},  // a PNG of the very size
      {"app-p", 96, "share/icons/hicolor/scalable/apps/app-p.svg"},  // else an SVG, before .svgz
      {"app-p", 40, "share/icons/hicolor/scalable/apps/app-p.svg"},
      {"app-p.png", 96, "share/icons/hicolor/48x48/apps/app-p.png"},
      {"app-p.svgz", 48, "share/icons/hicolor/scalable/apps/app-p.svgz"},
      {"app-z", 96, "share/icons/hicolor/scalable/apps/app-z.svgz"},
      {"app-x", 96, "share/icons/hicolor/128x128/apps/app-x.xpm"},
      {"app-x", 48, "share/icons/hicolor/48x48/apps/app-x.xpm"},
      {"app-q", 96, "share/icons/hicolor/128x128/apps/app-q.png"},  // PNG before XPM
      {"app-q", 100, "share/icons/hicolor/128x128/apps/app-q.png"},
      {"app-q", 20, "share/icons/hicolor/48x48/apps/app-q.png"},
      {"app-e", 96, "share/pixmaps/app-e.png"},
      {"app-s", 96, "share/pixmaps/app-s.svg"},  // loose pictures: an SVG first
      {"app-t", 96, "share/pixmaps/app-t.xpm"},
      {"app-f", 96, ""},
      {"app-u", 96, "home/.local/share/icons/hicolor/scalable/apps/app-u.svg"},
      {"app-w", 96, "home/.local/share/icons/hicolor/96x96/apps/app-w.png"},
      {"app-w", 48, "home/.local/share/icons/hicolor/48x48/apps/app-w.png"},
      {"../pixmaps/app-e", 96, ""},
      {"", 96, ""},
  };
  // Separators as the platform writes them.
  auto norm = [](const std::string& p) { return p.empty() ? p : Text(fs::u8path(p).lexically_normal()); };
  // An empty expectation is kept empty; joined to the tree, it would turn into the root folder's
  // path.
  for (const auto& c : cases)
    EXPECT_EQ(norm(findThemeIcon(c.icon, c.size, s)), c.want.empty() ? "" : norm(Text(t / c.want)))
        << c.icon << " " << c.size;
  // An absolute path skips the themes and is returned as it stands if the file exists, whatever
  // its size: this one is 20 pixels wide, asked for at 96.
  const std::string abs = Text(t / "share/pixmaps/app-e.png");
  EXPECT_EQ(findThemeIcon(abs, 96, s), abs);
  EXPECT_EQ(findThemeIcon(Text(t / "none.png"), 96, s), "");

  // Flatpak's exports, where no base folder has an index.theme for hicolor:
  // the folders' names tell the sizes, and "scalable" fits any.
  t.Write("flatpak/exports/share/icons/hicolor/scalable/apps/org.example.Flat.svg", "<svg/>");
  t.Png("flatpak/exports/share/icons/hicolor/32x32/apps/org.example.Flat.png", 32);
  t.Png("flatpak/exports/share/icons/hicolor/64x64/apps/org.example.Tiles.png", 64);
  t.Png("flatpak/exports/share/icons/hicolor/128x128/apps/org.example.Tiles.png", 128);
  iconSearch flat;
  // No theme is named, so hicolor alone is searched. At 32 the PNG of that very size goes before
  // the scalable SVG; at 96 the SVG does.
  flat.baseDirs = {Text(t / "flatpak/exports/share/icons")};
  const std::string exports = "flatpak/exports/share/icons/hicolor/";
  const std::vector<Case> exported = {
      {"org.example.Flat", 96, exports + "scalable/apps/org.example.Flat.svg"},
      {"org.example.Flat", 32, exports + "32x32/apps/org.example.Flat.png"},
      {"org.example.Tiles", 96, exports + "128x128/apps/org.example.Tiles.png"},
  };
  for (const auto& c : exported)
    EXPECT_EQ(norm(findThemeIcon(c.icon, c.size, flat)), norm(Text(t / c.want)))
        << c.icon << " " << c.size;
}

#ifndef _WIN32
// The icon lookup of the process pointed at a tree for a test's length.
class IconEnv {
 public:
  // Changes the environment of the whole process, which is not safe beside threads that read it:
  // create the object before starting any, and let it go after they are joined. No settings files
  // are written under home/.config, so the desktop theme of the machine running the tests has no
  // influence.
  explicit IconEnv(const Tree& t) {
    const std::vector<std::pair<const char*, std::string>> env = {
        {"HOME", Text(t / "home")},
        {"XDG_DATA_HOME", Text(t / "home/.local/share")},
        {"XDG_CONFIG_HOME", Text(t / "home/.config")},
        {"XDG_DATA_DIRS", Text(t / "data")}};
    for (const auto& [name, value] : env) {
      const char* old = std::getenv(name);
      // The old value is copied before setenv, which may invalidate the pointer from getenv. An
      // unset variable is kept as nullopt, apart from one set to an empty string, so that the
      // destructor can unset it again.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, value.c_str(), 1);
    }
  }
  ~IconEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Icon, ExtractFromEntry) {
  Tree t;
  t.Png("data/icons/hicolor/48x48/apps/org.example.Notes.png", 48);
  t.Write("data/icons/hicolor/index.theme",
          "[Icon Theme]\nDirectories=48x48/apps\n[48x48/apps]\nSize=48\n");
  t.Write("apps/notes.desktop", "[Desktop Entry]\nType=Application\nName=Notes\nExec=notes\nIcon=org.example.Notes\n");
  t.Write("apps/none.desktop", "[Desktop Entry]\nType=Application\nName=None\nExec=none\nIcon=no-such-icon\n");
  t.Png("pic.png", 300);
  // Declared after the tree, so the environment is restored before the folders it points to are
  // removed.
  IconEnv env(t);

  // Two ways in: the entry's icon name is looked up in hicolor and its 48 pixels enlarged, while
  // the picture file is taken directly and its 300 pixels reduced.
  for (const char* f : {"apps/notes.desktop", "pic.png"}) {
    auto png = ExtractIconPNG(Text(t / f), 96);
    ASSERT_TRUE(png.ok()) << f << ": " << png.error().message();
    auto img = decodePNG(*png);
    ASSERT_TRUE(img.ok());
    EXPECT_EQ(img->width, 96);
    EXPECT_EQ(img->height, 96);
    // The alpha of the top left pixel: a square, opaque source must fill the result to its corner.
    EXPECT_EQ(img->pixels[3], 255);
  }
  // Three different failures: an icon name found nowhere, an entry that cannot be read, and a file
  // that is neither an entry nor a picture by its extension.
  for (const char* f : {"apps/none.desktop", "apps/missing.desktop", "data/icons/hicolor/index.theme"})
    EXPECT_FALSE(ExtractIconPNG(Text(t / f), 96).ok()) << f;
  EXPECT_EQ(ExtractIconPNG(Text(t / "apps/none.desktop"), 96).error().message(), "no icon");
}

// SVG, SVGZ and XPM icons, drawn by gdk-pixbuf.
TEST(Icon, ExtractDrawn) {
  // At 96 pixels the scale is 2, so the disc has its centre at 48, 48 and a radius of 40. The
  // corners lie about 68 away from the centre and stay transparent.
  const std::string circle =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\">"
      "<circle cx=\"24\" cy=\"24\" r=\"20\" fill=\"#ff0000\"/></svg>";
  // Twice as wide as high, filled: a band across the middle of the square.
  const std::string wide =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">"
      "<rect width=\"200\" height=\"100\" fill=\"#0000ff\"/></svg>";
  // Without width and height, the picture's size has to come from the view box or a default of the
  // loader; the result must fill the square all the same.
  const std::string viewBoxOnly =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
      "<circle cx=\"5\" cy=\"5\" r=\"4\" fill=\"#ff0000\"/></svg>";
  // A canvas of 100000 pixels a side is drawn at the asked size only.
  const std::string huge =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100000\" height=\"100000\">"
      "<circle cx=\"50000\" cy=\"50000\" r=\"40000\" fill=\"#ff0000\"/></svg>";
  // A red dot on transparent, and an opaque picture of 3 x 3 (RGB rows of 9
  // bytes, 12 apart in gdk-pixbuf): blue corners, red middle.
  const std::string dotXpm =
      "/* XPM */\nstatic char * dot_xpm[] = {\n\"4 4 2 1\",\n\"  c None\",\n\". c #FF0000\",\n"
      "\"    \",\n\" .. \",\n\" .. \",\n\"    \"};\n";
  const std::string opaqueXpm =
      "/* XPM */\nstatic char * o_xpm[] = {\n\"3 3 2 1\",\n\"b c #0000FF\",\n\"r c #FF0000\",\n"
      "\"brb\",\n\"rrr\",\n\"brb\"};\n";

  Tree t;
  const std::string apps = "data/icons/hicolor/scalable/apps/";
  // The range 8 to 512 covers the sizes asked for below (31, 48, 96 and 512), so the scalable
  // folder fits each of them.
  t.Write("data/icons/hicolor/index.theme",
          "[Icon Theme]\nDirectories=48x48/apps,scalable/apps\n[48x48/apps]\nSize=48\n"
          "[scalable/apps]\nSize=128\nMinSize=8\nMaxSize=512\nType=Scalable\n");
  t.Write(apps + "circle.svg", circle);
  t.Write(apps + "packed.svgz", zdeflate::Gzip(circle));
  // Gzip data is recognised by its first two bytes, 1f 8b, not by the name, so this file is
  // unpacked like packed.svgz.
  t.Write(apps + "gzipped.svg", zdeflate::Gzip(circle));  // librsvg's own files may be so
  t.Write(apps + "wide.svg", wide);
  t.Write(apps + "viewbox.svg", viewBoxOnly);
  t.Write(apps + "huge.svg", huge);
  t.Write("data/icons/hicolor/48x48/apps/dot.xpm", dotXpm);
  t.Write("data/icons/hicolor/48x48/apps/opaque.xpm", opaqueXpm);
  // An exact-size PNG (blue) before the SVG (red) at 48 pixels, the SVG at 96.
  t.Write("data/icons/hicolor/48x48/apps/both.png", *encodePNG(Solid(48, 48, 0, 0, 255, 255)));
  t.Write(apps + "both.svg", circle);
  // Broken pictures.
  t.Write(apps + "cut.svg", circle.substr(0, 70));
  // Refused before a loader is created.
  t.Write(apps + "empty.svg", "");
  t.Write(apps + "notxml.svg", "\x89PNG\r\n\x1a\n garbage");
  t.Write(apps + "cut.svgz", zdeflate::Gzip(circle).substr(0, 30));
  // 9 MB unpacked from a few kilobytes: more than an icon file may hold.
  t.Write(apps + "bomb.svgz", zdeflate::Gzip(circle.substr(0, circle.size() - 6) +
                                                 std::string(9u << 20, ' ') + "</svg>",
                                             1));
  t.Write(apps + "xpm.svg", dotXpm);  // the extension chooses the reader, not the contents
  t.Write("data/icons/hicolor/48x48/apps/cut.xpm", dotXpm.substr(0, 60));
  t.Write("data/icons/hicolor/48x48/apps/svg.xpm", circle);
  IconEnv env(t);

  struct Probe {
    int x, y;
    std::uint8_t r, g, b, a;  // a 0: only the alpha is checked
  };
  struct Case {
    std::string icon;  // an entry's Icon; a path: the file asked for itself
    int size;
    bool ok;
    std::vector<Probe> probes;
  };
  const Probe redMiddle96{48, 48, 255, 0, 0, 255}, clearCorner{0, 0, 0, 0, 0, 0};
  const std::string abs = Text(t / (apps + "circle.svg"));
  // "wide" is drawn as 96 x 48 and placed at row 24: rows 23 and 72 just outside are clear, 25 and
  // 71 inside are blue. "dot" grows 24 times, its red covering 24 to 71 on both axes; "opaque"
  // grows 32 times, so 48, 0 falls into the red top middle. "bomb.svgz" is well-formed once
  // unpacked, its closing tag moved behind the spaces, so that its size is the reason to refuse
  // it.
  const std::vector<Case> cases = {
      {"circle", 96, true, {redMiddle96, clearCorner, {95, 95, 0, 0, 0, 0}}},
      {"circle", 31, true, {{15, 15, 255, 0, 0, 255}, clearCorner}},
      {"circle", 512, true, {{256, 256, 255, 0, 0, 255}, clearCorner}},
      {"packed", 96, true, {redMiddle96, clearCorner}},
      {"gzipped", 96, true, {redMiddle96, clearCorner}},
      {"wide", 96, true, {{48, 48, 0, 0, 255, 255}, {2, 25, 0, 0, 255, 255}, {48, 23, 0, 0, 0, 0},
                          {48, 72, 0, 0, 0, 0}, {93, 71, 0, 0, 255, 255}, clearCorner}},
      {"viewbox", 96, true, {redMiddle96, clearCorner}},
      {"huge", 96, true, {redMiddle96, clearCorner}},
      {"dot", 96, true, {redMiddle96, clearCorner, {30, 30, 255, 0, 0, 255}}},
      {"opaque", 96, true, {redMiddle96, {0, 0, 0, 0, 255, 255}, {95, 95, 0, 0, 255, 255},
                            {48, 0, 255, 0, 0, 255}}},
      {"both", 48, true, {{24, 24, 0, 0, 255, 255}, {0, 0, 0, 0, 255, 255}}},
      {"both", 96, true, {redMiddle96, clearCorner}},
      {abs, 96, true, {redMiddle96, clearCorner}},
      {"cut", 96, false, {}},
      {"empty", 96, false, {}},
      {"notxml", 96, false, {}},
      {"cut.svgz", 96, false, {}},
      {"bomb.svgz", 96, false, {}},
      {"xpm.svg", 96, false, {}},
      {"cut.xpm", 96, false, {}},
      {"svg.xpm", 96, false, {}},
  };
  for (const auto& c : cases) {
    // Through an application entry, and for paths also the file itself.
    std::vector<std::string> asked;
    // The case's position in the list gives each entry its own file name.
    const std::string entry = "apps/" + std::to_string(&c - cases.data()) + ".desktop";
    t.Write(entry, "[Desktop Entry]\nType=Application\nName=X\nExec=x\nIcon=" + c.icon + "\n");
    asked.push_back(Text(t / entry));
    if (c.icon.front() == '/') asked.push_back(c.icon);
    for (const std::string& path : asked) {
      SCOPED_TRACE(c.icon + " at " + std::to_string(c.size) + " from " + path);
      auto png = ExtractIconPNG(path, c.size);
      if (!c.ok) {
        ASSERT_FALSE(png.ok());
        // "no icon" would mean that the lookup missed the file. Another message shows that the
        // broken picture was found and failed while being read, which is what these cases are
        // about.
        EXPECT_NE(png.error().message(), "no icon");
        continue;
      }
      ASSERT_TRUE(png.ok()) << png.error().message();
      auto img = decodePNG(*png);
      ASSERT_TRUE(img.ok());
      ASSERT_EQ(img->width, c.size);
      ASSERT_EQ(img->height, c.size);
      for (const Probe& p : c.probes) {
        const std::uint8_t* q = &img->pixels[(static_cast<std::size_t>(p.y) * c.size + p.x) * 4];
        SCOPED_TRACE("pixel " + std::to_string(p.x) + "," + std::to_string(p.y));
        EXPECT_EQ(q[3], p.a);
        // A fully transparent pixel has no meaningful colour, so its other bytes are not compared.
        if (p.a == 0) continue;
        // Drawing and scaling may round colours slightly, hence the tolerance of 8; alpha above is
        // compared exactly.
        EXPECT_NEAR(q[0], p.r, 8);
        EXPECT_NEAR(q[1], p.g, 8);
        EXPECT_NEAR(q[2], p.b, 8);
      }
    }
  }
  EXPECT_FALSE(ExtractIconPNG(Text(t / (apps + "cut.svg")), 96).ok());

  // Independent loaders on several threads at once, as the server's handlers do.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  // Odd threads unpack and draw the SVGZ, even ones the plain SVG, and both then draw the XPM. A
  // round counts when both pictures succeed: 4 threads times 5 rounds make the 20 expected.
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      for (int j = 0; j < 5; ++j)
        if (ExtractIconPNG(Text(t / (apps + (i % 2 ? "packed.svgz" : "wide.svg"))), 64).ok() &&
            ExtractIconPNG(Text(t / "data/icons/hicolor/48x48/apps/dot.xpm"), 64).ok())
          ++good;
    });
  // The threads use the tree and the counter by reference, so they must end before the total is
  // read and the test's objects go.
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 20);
}
#endif

}  // namespace
}  // namespace veltrano::platform
