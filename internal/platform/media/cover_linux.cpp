/*
 * Decides which cover pictures may be read, reads them and turns them into PNGs of a bounded size.
 * An art URL is either a data: URL, decoded in memory, or a file: URL, which must pass
 * fileURLPath, allowedCoverFile and openAllowed before its content is read. readCover and
 * coverTagOf share that route, so a cover refused by it gets an error from one and an empty tag
 * from the other. coverPNG then works on the bytes alone and picks the decoder by their content,
 * not by a name or declared type.
 */
#include "internal/platform/media/cover_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "internal/platform/icons/icon.h"
#include "internal/platform/icons/pixbuf_linux.h"

namespace veltrano::platform {

namespace {

// A data: URL of a few megabytes is already more than any cover needs.
constexpr std::size_t kMaxDataURL = 4u << 20;
// As decodePNG refuses, and then some for JPEG, which is drawn scaled down.
constexpr int kMaxJPEGSide = 16384;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// The resolved form of an existing path; empty when it does not resolve.
std::string resolved(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return {};
  return buf;
}

// True when `path` is `dir` or lies below it (both resolved).
bool within(const std::string& path, const std::string& dir) {
  if (dir.empty()) return false;
  if (dir == "/") return true;
  // The slash after the prefix is what makes it a folder match: "/tmp2/a.png" starts with "/tmp"
  // but does not lie below it.
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
         path[dir.size()] == '/';
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The folders where a user's own files count as a player's pictures.
std::vector<std::string> userPictureFolders() {
  std::vector<std::string> out;
  std::string cache = env("XDG_CACHE_HOME");
  // A relative or unset cache folder is replaced by .cache in the home folder, if that is
  // absolute.
  if (cache.empty() || cache.front() != '/') {
    const std::string home = env("HOME");
    if (!home.empty() && home.front() == '/') cache = home + "/.cache";
  }
  for (const std::string& d : {cache, env("XDG_RUNTIME_DIR"), std::string("/tmp")}) {
    if (d.empty() || d.front() != '/') continue;
    const std::string r = resolved(d);
    // The root is left out because within accepts every path below "/", which would allow all of
    // the user's files.
    if (!r.empty() && r != "/") out.push_back(r);
  }
  return out;
}

bool pictureName(const std::string& path) {
  const std::string l = lower(path);
  return l.ends_with(".jpg") || l.ends_with(".jpeg") || l.ends_with(".png");
}

// Accepts the standard and the URL alphabet, and skips padding and line breaks wherever they
// stand. Each character adds 6 bits and a byte leaves once 8 are there: "TW" is 19 and 22,
// together 1238, and shifted right by 4 that is 77, "M". The 4 bits left over wait for the next
// character or are dropped at the end. Old bits shifted out of the top of buf are never read
// again.
Result<std::string> base64Decode(std::string_view in) {
  std::string out;
  out.reserve(in.size() / 4 * 3);
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else if (c == '=' || c == '\n' || c == '\r' || c == ' ') continue;
    else return Error("broken base64 data");
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buf >> bits) & 0xff));
    }
  }
  return out;
}

// The bytes of "data:image/png;base64,..." or "data:image/jpeg;base64,...".
Result<std::string> dataURLBytes(std::string_view url) {
  if (url.size() > kMaxDataURL) return Error("the cover picture is too large");
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return Error("broken data: URL");
  // The caller has checked for "data:", so the comma stands at 5 or later. For
  // "data:image/png;base64,AAAA" it is at 21 and head is the 16 characters between; without the 7
  // of ";base64" the type "image/png" remains. Further parameters would stay in type and be
  // refused.
  const std::string head = lower(url.substr(5, comma - 5));
  if (!head.ends_with(";base64")) return Error("the cover's data: URL is not base64");
  const std::string type = head.substr(0, head.size() - 7);
  if (type != "image/png" && type != "image/jpeg" && type != "image/jpg")
    return Error("the cover is not a PNG or JPEG picture");
  return base64Decode(url.substr(comma + 1));
}

bool isDataURL(std::string_view url) { return url.size() >= 5 && lower(url.substr(0, 5)) == "data:"; }

// An allowed cover file, opened: its descriptor (the caller closes it) and
// what fstat says of it.
struct openCover {
  int fd = -1;
  struct stat st {};
};

Result<openCover> openAllowed(std::string_view artUrl, std::string_view trackUrl) {
  VT_ASSIGN_OR_RETURN(std::string path, allowedCoverFile(artUrl, trackUrl));
  openCover c;
  // The path is already resolved, so O_NOFOLLOW fails if its last part has since become a link.
  // O_NONBLOCK keeps the open from hanging on a named pipe, and O_NOCTTY keeps a terminal from
  // becoming ours.
  c.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (c.fd < 0) return Errorf("cannot open the cover picture: {}", std::strerror(errno));
  // The checks again on what was opened: the name may have changed since.
  if (::fstat(c.fd, &c.st) != 0 || !S_ISREG(c.st.st_mode) ||
      static_cast<std::uintmax_t>(c.st.st_size) > kMaxCoverFile) {
    ::close(c.fd);
    return Error("the cover is not a picture file of a readable size");
  }
  return c;
}

}  // namespace

// Turns a file: URL into a local path without touching the disk. The query is cut before the
// escapes are decoded, so "%3F" stays in the name as a question mark while a bare one ends it.
Result<std::string> fileURLPath(std::string_view url) {
  if (url.size() < 7 || lower(url.substr(0, 7)) != "file://") return Error("not a file: URL");
  std::string_view rest = url.substr(7);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return Error("file: URL without a path");
  const std::string host = lower(rest.substr(0, slash));
  if (!host.empty() && host != "localhost") return Error("file: URL of another host");
  rest = rest.substr(slash);
  // A query or fragment is no part of a local file's name.
  if (const auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // Both digits must be present, and the second is read only when the first is valid. "%4a"
      // gives 4 * 16 + 10 = 74, "J".
      const int hi = i + 2 < rest.size() ? hexValue(rest[i + 1]) : -1;
      const int lo = hi >= 0 ? hexValue(rest[i + 2]) : -1;
      if (lo < 0) return Error("broken percent escape in a file: URL");
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  // The C file functions stop at a NUL, so they would use a shorter path than the one held here.
  if (path.find('\0') != std::string::npos) return Error("file: URL with a NUL byte");
  if (path.size() >= PATH_MAX) return Error("file: URL too long");
  return path;
}

// Allows a file on either of two grounds: it has a picture's name and lies in or below the folder
// of the existing track, or it belongs to the user and lies in one of userPictureFolders. The
// returned path is the resolved one and must be the one opened, since the checks apply to it.
Result<std::string> allowedCoverFile(std::string_view artUrl, std::string_view trackUrl) {
  VT_ASSIGN_OR_RETURN(std::string raw, fileURLPath(artUrl));
  // Links and ".." are resolved first, so a path is judged by where it leads and not by how it is
  // written.
  const std::string path = resolved(raw);
  if (path.empty()) return Error("the cover picture does not exist");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return Error("the cover is not a regular file");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxCoverFile)
    return Error("the cover picture is too large");
  // Beside the track (or below its folder), by a picture's name.
  if (auto track = fileURLPath(trackUrl); track.ok() && pictureName(path)) {
    const std::string t = resolved(*track);
    struct stat ts {};
    if (!t.empty() && ::stat(t.c_str(), &ts) == 0 && S_ISREG(ts.st_mode)) {
      // A track directly in the root gives an empty folder here, which the next test refuses;
      // otherwise the whole disk would count as beside it.
      const std::string dir = t.substr(0, t.rfind('/'));
      if (!dir.empty() && within(path, dir)) return path;
    }
  }
  // The user's own file in a folder where players keep what they fetched.
  if (st.st_uid == ::geteuid())
    for (const std::string& d : userPictureFolders())
      if (within(path, d)) return path;
  return Error("the cover is not one of the player's files");
}

Result<std::string> readCover(std::string_view artUrl, std::string_view trackUrl) {
  if (isDataURL(artUrl)) return dataURLBytes(artUrl);
  VT_ASSIGN_OR_RETURN(openCover c, openAllowed(artUrl, trackUrl));
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(c.st.st_size));
  std::size_t got = 0;
  // One read may return less than was asked for, hence the loop. The buffer has the size fstat
  // reported: growth since then is ignored, and a file that ends sooner is cut to what arrived.
  while (got < bytes.size()) {
    const ssize_t n = ::read(c.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(c.fd);
  bytes.resize(got);
  return bytes;
}

// Makes a short key that changes when the cover does. A data: URL holds its own content, so
// hashing the URL is enough; for a file the size and modification time are added, so a new picture
// under the same name gets a new tag without being read.
std::string coverTagOf(std::string_view artUrl, std::string_view trackUrl) {
  if (artUrl.empty()) return {};
  std::string key(artUrl);
  if (isDataURL(artUrl)) {
    if (!dataURLBytes(artUrl).ok()) return {};
  } else {
    auto c = openAllowed(artUrl, trackUrl);
    if (!c.ok()) return {};
    key += fmt::format("\n{}\n{}.{}", c->st.st_size, c->st.st_mtim.tv_sec, c->st.st_mtim.tv_nsec);
    ::close(c->fd);
  }
  return fmt::format("{:016x}", std::hash<std::string>{}(key));
}

// Finds the picture's dimensions by stepping from segment to segment up to the first frame header,
// without decoding anything.
Result<pictureSize> jpegSize(std::string_view j) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(j[i]); };
  if (j.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return Error("not a JPEG picture");
  std::size_t i = 2;
  while (i + 3 < j.size()) {
    if (byte(i) != 0xFF) return Error("broken JPEG picture");
    const unsigned marker = byte(i + 1);
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // These markers stand alone with no length after them, so reading one would take unrelated
    // bytes for a size.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
      i += 2;
      continue;
    }
    // The length is big-endian and counts its own two bytes but not the marker. A segment at 2
    // with length 00 10 is 16 long, so the next marker is at 2 + 2 + 16 = 20.
    const std::size_t len = (static_cast<std::size_t>(byte(i + 2)) << 8) | byte(i + 3);
    if (len < 2) return Error("broken JPEG picture");
    // C4, C8 and CC lie within the range of frame markers but do not start a frame.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                       marker != 0xCC;
    if (frame) {
      // The byte at i + 8 is the last one needed. Height comes before width, after one byte of
      // sample precision.
      if (len < 7 || i + 8 >= j.size()) return Error("broken JPEG picture");
      const int h = (byte(i + 5) << 8) | byte(i + 6);
      const int w = (byte(i + 7) << 8) | byte(i + 8);
      if (w < 1 || h < 1) return Error("JPEG picture without a size");
      return pictureSize{w, h};
    }
    i += 2 + len;
  }
  return Error("broken JPEG picture: no frame");
}

namespace {

// The picture fitted into px x px, its aspect kept, each target pixel the
// alpha-weighted mean of the source pixels it covers.
rgbaImage fitInto(const rgbaImage& src, int px) {
  const int longer = std::max(src.width, src.height);
  // A picture that already fits is returned as it is; nothing is enlarged here.
  if (longer <= px) return src;
  const double scale = static_cast<double>(px) / longer;
  rgbaImage out;
  // The clamp keeps a very thin picture from vanishing: 1000 x 1 fitted into 100 gives a height of
  // 0.1, rounded to 0 and raised to 1.
  out.width = std::clamp(static_cast<int>(std::lround(src.width * scale)), 1, px);
  out.height = std::clamp(static_cast<int>(std::lround(src.height * scale)), 1, px);
  out.pixels.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
  // The steps are taken from the rounded sizes, separately for each axis, so that the target
  // pixels cover the source exactly.
  const double sx = static_cast<double>(src.width) / out.width;
  const double sy = static_cast<double>(src.height) / out.height;
  for (int y = 0; y < out.height; ++y) {
    const double y0 = y * sy, y1 = std::min<double>(src.height, (y + 1) * sy);
    for (int x = 0; x < out.width; ++x) {
      const double x0 = x * sx, x1 = std::min<double>(src.width, (x + 1) * sx);
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      // Source pixels cut by an edge count by the part covered. From 3 columns to 2 the step is
      // 1.5: the first target takes column 0 whole and half of column 1, the second the other half
      // and column 2.
      for (int yy = static_cast<int>(y0); yy < y1 && yy < src.height; ++yy) {
        const double fy = std::min<double>(yy + 1, y1) - std::max<double>(yy, y0);
        for (int xx = static_cast<int>(x0); xx < x1 && xx < src.width; ++xx) {
          const double f = fy * (std::min<double>(xx + 1, x1) - std::max<double>(xx, x0));
          const std::uint8_t* p = &src.pixels[(static_cast<std::size_t>(yy) * src.width + xx) * 4];
          // Colour is weighted by alpha as well, so the hidden colour of transparent pixels does
          // not tint the edges.
          const double pa = p[3] * f;
          r += p[0] * pa;
          g += p[1] * pa;
          b += p[2] * pa;
          a += pa;
          area += f;
        }
      }
      std::uint8_t* q = &out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4];
      // With no alpha at all the colour stays at the zeros from assign, which also avoids dividing
      // by zero.
      if (a > 0) {
        q[0] = static_cast<std::uint8_t>(r / a + 0.5);
        q[1] = static_cast<std::uint8_t>(g / a + 0.5);
        q[2] = static_cast<std::uint8_t>(b / a + 0.5);
      }
      q[3] = static_cast<std::uint8_t>(area > 0 ? std::min(255.0, a / area + 0.5) : 0);
    }
  }
  return out;
}

}  // namespace

Result<std::string> coverPNG(std::string_view picture, int px) {
  if (px < 1 || px > 4096) return Error("bad cover size");
  static constexpr std::array<unsigned char, 8> kPNG = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (picture.size() >= kPNG.size() && std::memcmp(picture.data(), kPNG.data(), kPNG.size()) == 0) {
    VT_ASSIGN_OR_RETURN(rgbaImage img, decodePNG(picture));
    return encodePNG(fitInto(img, px));
  }
  if (auto size = jpegSize(picture); size.ok()) {
    // The size from the header is checked before the decoder gets the picture, so an oversized one
    // costs no pixel memory.
    if (size->width > kMaxJPEGSide || size->height > kMaxJPEGSide)
      return Error("the cover picture is too large");
    // The drawing size is limited to the picture's own longer side: with px = 256, a 3000 x 2000
    // picture is drawn at 256 and a 100 x 80 one at 100. fitInto then shrinks the result only if
    // it still exceeds px.
    VT_ASSIGN_OR_RETURN(rgbaImage img,
                        drawWithPixbuf("jpeg", picture, std::min(px, std::max(size->width, size->height))));
    return encodePNG(fitInto(img, px));
  }
  return Error("the cover is not a PNG or JPEG picture");
}

}  // namespace veltrano::platform
