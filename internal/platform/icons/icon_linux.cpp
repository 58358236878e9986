// Theme icons of a Linux desktop. PNG pictures go through libpng (icon.cpp);
// SVG and XPM pictures through gdk-pixbuf, which is loaded at the first such
// icon rather than linked: a program that never draws one (a server, a
// headless session) does not carry GLib in its memory, as the tray does not
// carry GTK (internal/app/tray/traykit_linux.cpp). Only its headers are used here.
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/base/fileio.h"
#include "internal/platform/formats/xdgentry.h"
#include "internal/platform/icons/icon.h"
#include "internal/platform/icons/pixbuf_linux.h"

namespace veltrano::platform {

namespace {

namespace fs = std::filesystem;

// Entries are a few kilobytes, icons rarely above a few hundred.
constexpr std::uintmax_t kMaxEntry = 1u << 20;
constexpr std::uintmax_t kMaxIconFile = 8u << 20;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

Result<std::string> ReadLimited(const std::string& path, std::uintmax_t limit) {
  const fs::path p = fileio::PathFromUTF8(path);
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec) return Errorf("cannot read {}: {}", path, ec.message());
  if (size > limit) return Errorf("{} is too large", path);
  return fileio::ReadFile(p);
}

std::vector<std::string> DataDirs() {
  std::string dirs = Env("XDG_DATA_DIRS");
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::vector<std::string> out;
  std::stringstream s(dirs);
  for (std::string d; std::getline(s, d, ':');)
    if (!d.empty() && d.front() == '/') out.push_back(d);
  return out;
}

std::string Slurp(const std::string& path) {
  auto r = ReadLimited(path, kMaxEntry);
  return r.ok() ? *r : std::string();
}

// ---- Pictures drawn by gdk-pixbuf ----

// As decodePNG refuses.
constexpr int kMaxPicture = 4096;

// The functions used here, looked up in libgdk_pixbuf (GLib's and GObject's
// through its own dependencies).
struct pixbufLib {
#define VT_PIXBUF_FUNCTIONS(X)                                                                 \
  X(gdk_pixbuf_loader_new_with_type)                                                           \
  X(gdk_pixbuf_loader_set_size)                                                                \
  X(gdk_pixbuf_loader_write)                                                                   \
  X(gdk_pixbuf_loader_close) X(gdk_pixbuf_loader_get_pixbuf) X(gdk_pixbuf_get_colorspace)      \
      X(gdk_pixbuf_get_bits_per_sample) X(gdk_pixbuf_get_width) X(gdk_pixbuf_get_height)       \
          X(gdk_pixbuf_get_n_channels) X(gdk_pixbuf_get_has_alpha) X(gdk_pixbuf_get_rowstride) \
              X(gdk_pixbuf_get_byte_length) X(gdk_pixbuf_read_pixels) X(g_signal_connect_data) \
                  X(g_object_unref) X(g_error_free)
#define VT_PIXBUF_MEMBER(name) decltype(&::name) name = nullptr;
  VT_PIXBUF_FUNCTIONS(VT_PIXBUF_MEMBER)
#undef VT_PIXBUF_MEMBER

  std::string failure;  // empty when loaded

  pixbufLib() {
    // Never unloaded: loaders and their modules stay for the process.
    void* lib = ::dlopen("libgdk_pixbuf-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = ::dlerror();
      failure = std::string("SVG and XPM icons need gdk-pixbuf (libgdk-pixbuf-2.0-0): ") +
                (why != nullptr ? why : "not found");
      return;
    }
    const char* missing = nullptr;
#define VT_PIXBUF_LOOKUP(name)                                     \
  name = reinterpret_cast<decltype(&::name)>(::dlsym(lib, #name)); \
  if (name == nullptr && missing == nullptr) missing = #name;
    VT_PIXBUF_FUNCTIONS(VT_PIXBUF_LOOKUP)
#undef VT_PIXBUF_LOOKUP
    if (missing != nullptr) failure = std::string("gdk-pixbuf lacks ") + missing;
  }
};

// Loaded once, by the first thread that needs it.
const pixbufLib& Pixbuf() {
  static const pixbufLib lib;
  return lib;
}

// The message of a GError, which is freed.
std::string Take(const pixbufLib& px, GError*& err, std::string_view otherwise) {
  std::string message(otherwise);
  if (err != nullptr) {
    if (err->message != nullptr) message = err->message;
    px.g_error_free(err);
    err = nullptr;
  }
  return message;
}

// "size-prepared": the picture's own size known, the size to draw it at is
// asked for: fitted into size x size, its aspect kept.
void OnSizePrepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
  const int size = *static_cast<const int*>(data);
  if (size < 1 || width < 1 || height < 1) return;
  const double scale = static_cast<double>(size) / std::max(width, height);
  const auto fit = [&](gint n) {
    return std::clamp(static_cast<int>(std::lround(n * scale)), 1, size);
  };
  Pixbuf().gdk_pixbuf_loader_set_size(loader, fit(width), fit(height));
}

// The straight-alpha RGBA pixels of a pixbuf (RGB or RGBA, 8 bits a sample,
// rows `rowstride` bytes apart, the last one possibly shorter).
Result<rgbaImage> FromPixbuf(const pixbufLib& px, const GdkPixbuf* pb) {
  const int w = px.gdk_pixbuf_get_width(pb), h = px.gdk_pixbuf_get_height(pb);
  const int channels = px.gdk_pixbuf_get_n_channels(pb);
  const int stride = px.gdk_pixbuf_get_rowstride(pb);
  if (px.gdk_pixbuf_get_colorspace(pb) != GDK_COLORSPACE_RGB ||
      px.gdk_pixbuf_get_bits_per_sample(pb) != 8 || (channels != 3 && channels != 4) ||
      (channels == 4) != (px.gdk_pixbuf_get_has_alpha(pb) != FALSE))
    return Error("unexpected pixel layout from gdk-pixbuf");
  if (w < 1 || h < 1 || w > kMaxPicture || h > kMaxPicture) return Error("picture too large");
  const std::size_t row = static_cast<std::size_t>(w) * channels;
  if (stride < 0 || static_cast<std::size_t>(stride) < row ||
      static_cast<std::size_t>(stride) * (h - 1) + row > px.gdk_pixbuf_get_byte_length(pb))
    return Error("unexpected pixel layout from gdk-pixbuf");
  const guint8* src = px.gdk_pixbuf_read_pixels(pb);
  if (src == nullptr) return Error("no pixels from gdk-pixbuf");
  rgbaImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  std::uint8_t* out = img.pixels.data();
  for (int y = 0; y < h; ++y) {
    const guint8* p = src + static_cast<std::size_t>(y) * stride;
    for (int x = 0; x < w; ++x, p += channels, out += 4) {
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
      out[3] = channels == 4 ? p[3] : 255;
    }
  }
  return img;
}

// Draws a picture with gdk-pixbuf's loader of `type` ("svg", "xpm"), chosen
// here and never guessed from the bytes. With a size, a scalable picture is
// drawn to fit into size x size; without one (0), at its own size.
Result<rgbaImage> DrawWithPixbuf(const char* type, std::string_view bytes, int size) {
  const pixbufLib& px = Pixbuf();
  if (!px.failure.empty()) return Error(px.failure);
  // Also spares librsvg's loader, which leaks its state when closed unfed.
  if (bytes.empty()) return Errorf("broken {} picture: empty file", type);
  GError* err = nullptr;
  GdkPixbufLoader* loader = px.gdk_pixbuf_loader_new_with_type(type, &err);
  if (loader == nullptr)
    return Errorf("{} pictures cannot be read: {}", type, Take(px, err, "no loader"));
  int want = size;
  if (size > 0)
    px.g_signal_connect_data(loader, "size-prepared", reinterpret_cast<GCallback>(&OnSizePrepared),
                             &want, nullptr, static_cast<GConnectFlags>(0));
  // A failed write closes the loader itself; a loader is always closed before
  // its last reference goes.
  bool ok = px.gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                       bytes.size(), &err) != FALSE;
  std::string why;
  if (!ok) why = Take(px, err, "unreadable");
  if (px.gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) == FALSE && ok) {
    ok = false;
    why = Take(px, err, "unreadable");
  }
  Result<rgbaImage> out = Errorf("broken {} picture: {}", type, why);
  if (ok) {
    // Owned by the loader.
    const GdkPixbuf* pb = px.gdk_pixbuf_loader_get_pixbuf(loader);
    out = pb != nullptr ? FromPixbuf(px, pb) : Errorf("broken {} picture: no image", type);
  }
  Take(px, err, "");  // none left, whatever the path
  px.g_object_unref(loader);
  return out;
}

// The bytes of a gzip stream (.svgz), at most `limit` of them.
Result<std::string> Gunzip(std::string_view gz, std::size_t limit) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return Error("zlib failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[64 * 1024];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;  // broken or cut short
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > limit) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END && out.size() <= limit) return Error("broken gzip data");
  if (out.size() > limit) return Error("too large unpacked");
  return out;
}

enum class pictureFormat { png, svg, xpm, other };

// By the file name's extension, whatever its case.
pictureFormat FormatOfFile(std::string_view path) {
  std::string ext(path.substr(path.size() > 5 ? path.size() - 5 : 0));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (ext.ends_with(".png")) return pictureFormat::png;
  if (ext.ends_with(".svg") || ext.ends_with(".svgz")) return pictureFormat::svg;
  if (ext.ends_with(".xpm")) return pictureFormat::xpm;
  return pictureFormat::other;
}

// A picture that already fits into size x size with one side full, on a
// transparent square at whole pixels (scaleTo would blend a half-pixel
// offset into its edges); any other picture through scaleTo.
rgbaImage Centred(const rgbaImage& img, int size) {
  if (img.width > size || img.height > size || std::max(img.width, img.height) != size)
    return scaleTo(img, size);
  rgbaImage out;
  out.width = out.height = size;
  out.pixels.assign(static_cast<std::size_t>(size) * size * 4, 0);
  const int x0 = (size - img.width) / 2, y0 = (size - img.height) / 2;
  const std::size_t row = static_cast<std::size_t>(img.width) * 4;
  for (int y = 0; y < img.height; ++y)
    std::memcpy(&out.pixels[(static_cast<std::size_t>(y + y0) * size + x0) * 4],
                &img.pixels[static_cast<std::size_t>(y) * row], row);
  return out;
}

// The picture file as a size x size PNG.
Result<std::string> PictureToPNG(const std::string& picture, int size) {
  VT_ASSIGN_OR_RETURN(std::string bytes, ReadLimited(picture, kMaxIconFile));
  switch (FormatOfFile(picture)) {
    case pictureFormat::svg: {
      // librsvg would unpack gzip data by itself, without a limit: unpacked
      // here, so that it never sees more than a plain file may hold.
      if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0x1f &&
          static_cast<unsigned char>(bytes[1]) == 0x8b) {
        auto plain = Gunzip(bytes, kMaxIconFile);
        if (!plain.ok()) return Errorf("{}: {}", picture, plain.error().message());
        bytes = std::move(*plain);
      }
      auto image = DrawWithPixbuf("svg", bytes, size);
      if (!image.ok()) return Errorf("{}: {}", picture, image.error().message());
      return encodePNG(Centred(*image, size));
    }
    case pictureFormat::xpm: {
      auto image = DrawWithPixbuf("xpm", bytes, 0);
      if (!image.ok()) return Errorf("{}: {}", picture, image.error().message());
      return encodePNG(scaleTo(*image, size));
    }
    case pictureFormat::png:
    case pictureFormat::other:  // an entry's Icon path without extension: PNG as before
      break;
  }
  VT_ASSIGN_OR_RETURN(rgbaImage image, decodePNG(bytes));
  return encodePNG(scaleTo(image, size));
}

}  // namespace

Result<rgbaImage> drawWithPixbuf(const char* type, std::string_view bytes, int size) {
  return DrawWithPixbuf(type, bytes, size);
}

iconSearch currentIconSearch() {
  iconSearch s;
  const std::string home = Env("HOME");
  std::string dataHome = Env("XDG_DATA_HOME");
  if (dataHome.empty() && !home.empty()) dataHome = home + "/.local/share";
  std::string configHome = Env("XDG_CONFIG_HOME");
  if (configHome.empty() && !home.empty()) configHome = home + "/.config";
  if (!home.empty()) s.baseDirs.push_back(home + "/.icons");
  if (!dataHome.empty()) s.baseDirs.push_back(dataHome + "/icons");
  for (const auto& d : DataDirs()) {
    s.baseDirs.push_back(d + "/icons");
    s.pixmapDirs.push_back(d + "/pixmaps");
  }
  if (!configHome.empty()) {
    const std::string theme = themeFromSettings(Slurp(configHome + "/gtk-3.0/settings.ini"),
                                                Slurp(configHome + "/kdeglobals"));
    if (!theme.empty()) s.themes.push_back(theme);
  }
  return s;
}

Result<std::string> ExtractIconPNG(const std::string& path, int size) {
  if (size < 1 || size > 1024) return Error("bad icon size");
  std::string picture;
  if (path.ends_with(".desktop")) {
    VT_ASSIGN_OR_RETURN(std::string contents, ReadLimited(path, kMaxEntry));
    VT_ASSIGN_OR_RETURN(xdgEntry entry, parseXdgEntry(contents, path));
    picture = findThemeIcon(entry.icon, size, currentIconSearch());
  } else if (FormatOfFile(path) != pictureFormat::other) {
    picture = path;
  }
  if (picture.empty()) return Error(std::string(kNoIcon));
  return PictureToPNG(picture, size);
}

}  // namespace veltrano::platform
