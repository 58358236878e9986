#include "internal/platform/icons/icon.h"

#include <png.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

#include "internal/base/fileio.h"
#include "internal/base/utf8.h"

namespace veltrano::platform {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxPicture = 4096;
constexpr int kMaxInherits = 8;

std::optional<int> ParseInt(std::string_view s) {
  s = utf8::TrimSpace(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string Text(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

bool IsFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool IsDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A small settings file (index.theme, settings.ini), or empty.
std::string ReadSmall(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec || size > (1u << 20)) return {};
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The keys of each group of an ini-style file.
using iniFile = std::map<std::string, std::map<std::string, std::string>>;

iniFile ParseIni(std::string_view text) {
  iniFile out;
  std::string group;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = utf8::TrimSpace(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      group = std::string(line.substr(1, line.size() - 2));
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    out[group].emplace(std::string(utf8::TrimSpace(line.substr(0, eq))),
                       std::string(utf8::TrimSpace(line.substr(eq + 1))));
  }
  return out;
}

std::vector<std::string> SplitList(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const auto c = s.find(',');
    std::string_view part = utf8::TrimSpace(s.substr(0, c));
    if (!part.empty()) out.emplace_back(part);
    if (c == std::string_view::npos) break;
    s.remove_prefix(c + 1);
  }
  return out;
}

// A folder of a theme and the size of its pictures in pixels.
struct themeDir {
  std::string dir;
  int pixels;
};

// "48x48", "48x48@2": the pixel size of a folder named after it.
std::optional<int> SizeFolder(std::string_view name) {
  int scale = 1;
  if (auto at = name.find('@'); at != std::string_view::npos) {
    auto s = ParseInt(name.substr(at + 1));
    if (!s || *s < 1 || *s > 8) return std::nullopt;
    scale = *s;
    name = name.substr(0, at);
  }
  const auto x = name.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto w = ParseInt(name.substr(0, x));
  auto h = ParseInt(name.substr(x + 1));
  if (!w || !h || *w != *h || *w < 1 || *w > kMaxPicture) return std::nullopt;
  return *w * scale;
}

// The folders of a theme listed by its index.theme.
std::vector<themeDir> IndexDirs(const iniFile& index) {
  std::vector<themeDir> out;
  auto group = index.find("Icon Theme");
  if (group == index.end()) return out;
  auto dirs = group->second.find("Directories");
  if (dirs == group->second.end()) return out;
  for (const auto& d : SplitList(dirs->second)) {
    auto keys = index.find(d);
    if (keys == index.end()) continue;
    auto number = [&](const char* key, int fallback) {
      auto v = keys->second.find(key);
      return v == keys->second.end() ? fallback : ParseInt(v->second).value_or(0);
    };
    const int size = number("Size", 0), scale = number("Scale", 1);
    if (size < 1 || scale < 1 || size > kMaxPicture || scale > 8) continue;
    out.push_back({d, size * scale});
  }
  return out;
}

// The folders of a theme's base folder that has no index.theme, by their
// names: "48x48/apps" holds 48-pixel pictures, "scalable/apps" pictures that
// fit any size (`size`, the size asked for).
std::vector<themeDir> ScannedDirs(const fs::path& theme, int size) {
  std::vector<themeDir> out;
  std::error_code ec;
  for (fs::directory_iterator it(theme, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = Text(it->path().filename());
    auto pixels = name == "scalable" ? std::optional<int>(size) : SizeFolder(name);
    if (!pixels || !IsDir(it->path())) continue;
    std::error_code sub;
    for (fs::directory_iterator c(it->path(), sub); !sub && c != fs::directory_iterator();
         c.increment(sub))
      if (IsDir(c->path())) out.push_back({name + "/" + Text(c->path().filename()), *pixels});
  }
  std::sort(out.begin(), out.end(), [](const themeDir& a, const themeDir& b) { return a.dir < b.dir; });
  return out;
}

// The formats of icon files by extension, in the order preferred between
// two pictures of the same size.
constexpr std::string_view kIconFormats[] = {".png", ".svg", ".svgz", ".xpm"};
constexpr std::size_t kPNG = 0, kXPM = 3;

bool Scalable(std::size_t format) { return format != kPNG && format != kXPM; }

// The format of a file name, or none.
std::optional<std::size_t> FormatOf(std::string_view file) {
  for (std::size_t i = 0; i < std::size(kIconFormats); ++i)
    if (file.ends_with(kIconFormats[i])) return i;
  return std::nullopt;
}

// A file an icon may be, and its format.
struct iconFile {
  std::string name;
  std::size_t format;
};

// The best picture of an icon in one theme (all its base folders), or empty;
// the theme's Inherits are appended to `next`. The best is a PNG of exactly
// `size` pixels, else an SVG (sharp at any size), else the nearest PNG or XPM;
// "nearest", also between SVGs, being the smallest picture at least `size`
// pixels big, else the largest.
std::string FindInTheme(const std::string& theme, const std::vector<iconFile>& files, int size,
                        const iconSearch& search, std::vector<std::string>& next) {
  std::string best;
  int bestPixels = 0;
  std::size_t bestFormat = 0;
  auto rank = [&](std::size_t format, int pixels) {
    if (format == kPNG && pixels == size) return 0;
    return Scalable(format) ? 1 : 2;
  };
  auto better = [&](std::size_t format, int pixels) {
    if (best.empty()) return true;
    if (rank(format, pixels) != rank(bestFormat, bestPixels))
      return rank(format, pixels) < rank(bestFormat, bestPixels);
    if (pixels == bestPixels) return format < bestFormat;
    const bool bigEnough = pixels >= size, bestBigEnough = bestPixels >= size;
    if (bigEnough != bestBigEnough) return bigEnough;
    return bigEnough ? pixels < bestPixels : pixels > bestPixels;
  };
  // A theme spreads over the base folders (the user's own icons, the
  // system's, Flatpak's exports), and the first index.theme found speaks for
  // all of them: a per-user hicolor folder has none of its own. A folder
  // without one is also looked through by its folders' names, which is all
  // there is when no base folder has an index.
  std::vector<fs::path> roots;
  iniFile index;
  bool indexed = false;
  for (const auto& base : search.baseDirs) {
    const fs::path root = fileio::PathFromUTF8(base) / fileio::PathFromUTF8(theme);
    if (!IsDir(root)) continue;
    roots.push_back(root);
    if (!indexed && IsFile(root / "index.theme")) {
      index = ParseIni(ReadSmall(root / "index.theme"));
      indexed = true;
    }
  }
  if (auto g = index.find("Icon Theme"); g != index.end())
    if (auto in = g->second.find("Inherits"); in != g->second.end())
      for (auto& t : SplitList(in->second)) next.push_back(t);
  const std::vector<themeDir> listed = IndexDirs(index);
  for (const fs::path& root : roots) {
    std::vector<themeDir> dirs = listed;
    if (!IsFile(root / "index.theme"))
      for (themeDir& d : ScannedDirs(root, size))
        if (std::none_of(dirs.begin(), dirs.end(),
                         [&](const themeDir& l) { return l.dir == d.dir; }))
          dirs.push_back(std::move(d));
    for (const themeDir& d : dirs) {
      for (const iconFile& f : files) {
        const fs::path p = root / fileio::PathFromUTF8(d.dir) / fileio::PathFromUTF8(f.name);
        if (better(f.format, d.pixels) && IsFile(p)) {
          best = Text(p);
          bestPixels = d.pixels;
          bestFormat = f.format;
        }
      }
    }
  }
  return best;
}

}  // namespace

std::optional<std::pair<std::string, int>> iconIndexSuffix(std::string_view source) {
  const auto comma = source.rfind(',');
  if (comma == std::string_view::npos || comma == 0) return std::nullopt;
  auto index = ParseInt(source.substr(comma + 1));
  if (!index) return std::nullopt;
  return std::make_pair(std::string(source.substr(0, comma)), *index);
}

std::string withoutIndexSuffix(std::string_view path) {
  const auto comma = path.rfind(',');
  if (comma != std::string_view::npos && comma > 2 && ParseInt(path.substr(comma + 1)))
    return std::string(path.substr(0, comma));
  return std::string(path);
}

std::vector<std::uint8_t> iconPixels(const std::vector<std::uint8_t>& bgra,
                                     const std::vector<std::uint8_t>& mask) {
  std::vector<std::uint8_t> out(bgra.size());
  bool anyAlpha = false;
  for (std::size_t i = 3; i < bgra.size(); i += 4)
    if (bgra[i] != 0) anyAlpha = true;
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
    out[i] = bgra[i + 2];
    out[i + 1] = bgra[i + 1];
    out[i + 2] = bgra[i];
    if (anyAlpha) {
      out[i + 3] = bgra[i + 3];
    } else if (mask.size() == bgra.size()) {
      out[i + 3] = mask[i] == 0 ? 255 : 0;
    } else {
      out[i + 3] = 255;
    }
  }
  return out;
}

Result<std::string> encodePNG(const rgbaImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr))
    return Errorf("PNG encoding failed: {}", png.message);
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr))
    return Errorf("PNG encoding failed: {}", png.message);
  out.resize(size);
  return out;
}

Result<rgbaImage> decodePNG(std::string_view bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
    return Errorf("not a PNG picture: {}", png.message);
  if (png.width < 1 || png.height < 1 || png.width > kMaxPicture || png.height > kMaxPicture) {
    png_image_free(&png);
    return Error("PNG picture too large");
  }
  png.format = PNG_FORMAT_RGBA;
  rgbaImage img;
  img.width = static_cast<int>(png.width);
  img.height = static_cast<int>(png.height);
  img.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr))
    return Errorf("broken PNG picture: {}", png.message);
  return img;
}

rgbaImage scaleTo(const rgbaImage& src, int size) {
  rgbaImage out;
  out.width = out.height = size;
  out.pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
  if (src.width < 1 || src.height < 1 || size < 1) return out;
  // The picture's box inside the square.
  const double scale = static_cast<double>(size) / std::max(src.width, src.height);
  const double w = src.width * scale, h = src.height * scale;
  const double x0 = (size - w) / 2, y0 = (size - h) / 2;
  for (int y = 0; y < size; ++y) {
    // The source rows this target row covers, in source pixels.
    const double sy0 = std::max(0.0, (y - y0) / scale), sy1 = std::min<double>(src.height, (y + 1 - y0) / scale);
    if (sy1 <= sy0) continue;
    for (int x = 0; x < size; ++x) {
      const double sx0 = std::max(0.0, (x - x0) / scale), sx1 = std::min<double>(src.width, (x + 1 - x0) / scale);
      if (sx1 <= sx0) continue;
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      for (int sy = static_cast<int>(sy0); sy < sy1 && sy < src.height; ++sy) {
        const double fy = std::min<double>(sy + 1, sy1) - std::max<double>(sy, sy0);
        for (int sx = static_cast<int>(sx0); sx < sx1 && sx < src.width; ++sx) {
          const double f = fy * (std::min<double>(sx + 1, sx1) - std::max<double>(sx, sx0));
          const std::uint8_t* p = &src.pixels[(static_cast<std::size_t>(sy) * src.width + sx) * 4];
          // Colours weighed by their alpha, so that transparent pixels lend none.
          const double pa = p[3] * f;
          r += p[0] * pa;
          g += p[1] * pa;
          b += p[2] * pa;
          a += pa;
          area += f;
        }
      }
      // Pixels only partly inside the picture's box fade out at its edge.
      const double cover = (std::min<double>(x + 1, x0 + w) - std::max<double>(x, x0)) *
                           (std::min<double>(y + 1, y0 + h) - std::max<double>(y, y0));
      std::uint8_t* q = &out.pixels[(static_cast<std::size_t>(y) * size + x) * 4];
      if (a > 0) {
        q[0] = static_cast<std::uint8_t>(r / a + 0.5);
        q[1] = static_cast<std::uint8_t>(g / a + 0.5);
        q[2] = static_cast<std::uint8_t>(b / a + 0.5);
      }
      const double alpha = area > 0 ? a / area * std::clamp(cover, 0.0, 1.0) : 0;
      q[3] = static_cast<std::uint8_t>(std::min(255.0, alpha + 0.5));
    }
  }
  return out;
}

std::string themeFromSettings(std::string_view gtkSettings, std::string_view kdeGlobals) {
  const iniFile gtk = ParseIni(gtkSettings);
  if (auto g = gtk.find("Settings"); g != gtk.end())
    if (auto t = g->second.find("gtk-icon-theme-name"); t != g->second.end()) {
      std::string name = t->second;
      if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr(1, name.size() - 2);
      if (!name.empty()) return name;
    }
  const iniFile kde = ParseIni(kdeGlobals);
  if (auto g = kde.find("Icons"); g != kde.end())
    if (auto t = g->second.find("Theme"); t != g->second.end()) return t->second;
  return {};
}

std::string findThemeIcon(std::string_view icon, int size, const iconSearch& search) {
  if (icon.empty()) return {};
  if (const std::string path(icon); fileio::PathFromUTF8(path).is_absolute())
    return IsFile(fileio::PathFromUTF8(path)) ? path : std::string();
  // A name, never a path into another folder.
  if (icon.find('/') != std::string_view::npos || icon.find('\\') != std::string_view::npos ||
      icon == "." || icon == "..")
    return {};
  // A name with the extension of a format stands for that file only.
  std::vector<iconFile> files;
  if (auto format = FormatOf(icon)) {
    files.push_back({std::string(icon), *format});
  } else {
    for (std::size_t i = 0; i < std::size(kIconFormats); ++i)
      files.push_back({std::string(icon) + std::string(kIconFormats[i]), i});
  }

  std::vector<std::string> queue = search.themes;
  queue.push_back("hicolor");
  std::set<std::string> seen;
  for (std::size_t i = 0; i < queue.size() && seen.size() < kMaxInherits + 2; ++i) {
    const std::string theme = queue[i];
    if (theme.empty() || theme.find('/') != std::string::npos || !seen.insert(theme).second)
      continue;
    std::vector<std::string> inherits;
    std::string found = FindInTheme(theme, files, size, search, inherits);
    if (!found.empty()) return found;
    // Inherited themes come right after their child, hicolor stays last.
    queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(i) + 1, inherits.begin(),
                 inherits.end());
  }
  // Loose pictures have no size to go by: an SVG first, as it scales.
  std::stable_sort(files.begin(), files.end(), [](const iconFile& a, const iconFile& b) {
    return Scalable(a.format) > Scalable(b.format);
  });
  for (const auto& dir : search.pixmapDirs) {
    for (const iconFile& f : files) {
      const fs::path p = fileio::PathFromUTF8(dir) / fileio::PathFromUTF8(f.name);
      if (IsFile(p)) return Text(p);
    }
  }
  return {};
}

}  // namespace veltrano::platform
