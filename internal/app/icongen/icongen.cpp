// Draws the tray icons and writes them as Windows icon files, PNG files and
// a C++ source that carries their bytes.
//
//   icongen <output folder>
//
// Writes veltrano-tray.ico, veltrano-tray-paused.ico, veltrano-tray-<n>.png
// and veltrano-tray-paused-<n>.png for every size, and tray_icons_data.cpp.
// Plain C++17 with no libraries, so that a cross build can compile it for the
// build machine with any host compiler.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

const int kSizes[] = {16, 20, 24, 32, 48, 64};

struct RGBA {
  double r, g, b, a;
};

// Signed distance to a rounded rectangle centred at (cx, cy) with half sizes
// (hx, hy) and corner radius rad; negative inside.
double RoundRect(double x, double y, double cx, double cy, double hx, double hy, double rad) {
  double qx = std::fabs(x - cx) - (hx - rad);
  double qy = std::fabs(y - cy) - (hy - rad);
  double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - rad;
}

// Inside the triangle (a, b, c)?
bool InTriangle(double x, double y, const double* t) {
  auto side = [&](int i, int j) {
    return (t[2 * j] - t[2 * i]) * (y - t[2 * i + 1]) -
           (t[2 * j + 1] - t[2 * i + 1]) * (x - t[2 * i]);
  };
  double d1 = side(0, 1), d2 = side(1, 2), d3 = side(2, 0);
  bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

RGBA Mix(RGBA a, RGBA b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

RGBA Grey(RGBA c) {
  double l = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  return {l, l, l, c.a};
}

// The drawing in unit coordinates (0..1, y down): one sample.
RGBA Sample(double x, double y, bool paused) {
  const RGBA blue{0.16, 0.42, 1.0, 1}, violet{0.56, 0.25, 0.99, 1};
  const RGBA none{0, 0, 0, 0}, white{1, 1, 1, 1};
  if (RoundRect(x, y, 0.5, 0.5, 0.47, 0.47, 0.2) > 0) return none;
  double t = std::clamp((x + y) / 2.0, 0.0, 1.0);
  RGBA bg = Mix(blue, violet, t);
  if (paused) bg = Mix(Grey(Mix(blue, {0.55, 0.55, 0.55, 1}, 0.5)), Grey(violet), t * 0.8);

  // Four tiles, 0.3 wide with 0.08 between them.
  const double h = 0.15, gap = 0.04, c0 = 0.5 - gap - h, c1 = 0.5 + gap + h;
  const double cs[2] = {c0, c1};
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 2; ++col) {
      double cx = cs[col], cy = cs[row];
      if (RoundRect(x, y, cx, cy, h, h, 0.06) > 0) continue;
      double u = (x - cx) / h, v = (y - cy) / h;  // -1..1 inside the tile
      if (row == 0 && col == 0) {
        const double tri[6] = {-0.38, -0.55, -0.38, 0.55, 0.6, 0.0};
        if (InTriangle(u, v, tri)) return bg;
      }
      if (row == 1 && col == 1) {
        // Microphone: a capsule, a cradle arc below it and a stem with a foot.
        if (RoundRect(u, v, 0, -0.25, 0.24, 0.45, 0.24) <= 0) return bg;
        double r = std::sqrt(u * u + (v + 0.05) * (v + 0.05));
        if (v > -0.05 && r > 0.42 && r < 0.56) return bg;
        if (std::fabs(u) < 0.07 && v > 0.5 && v < 0.75) return bg;
        if (std::fabs(u) < 0.3 && v >= 0.68 && v < 0.8) return bg;
      }
      return white;
    }
  }
  return bg;
}

// Straight (not premultiplied) RGBA bytes, rows top to bottom.
std::vector<uint8_t> Render(int n, bool paused) {
  const int ss = 8;
  std::vector<uint8_t> px(static_cast<size_t>(n) * n * 4);
  for (int py = 0; py < n; ++py) {
    for (int pxl = 0; pxl < n; ++pxl) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
          RGBA c = Sample((pxl + (sx + 0.5) / ss) / n, (py + (sy + 0.5) / ss) / n, paused);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      uint8_t* o = &px[(static_cast<size_t>(py) * n + pxl) * 4];
      auto q = [](double v) {
        return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
      };
      if (a > 0) {
        o[0] = q(r / a);
        o[1] = q(g / a);
        o[2] = q(b / a);
      }
      o[3] = q(a / (ss * ss));
    }
  }
  return px;
}

void Put32BE(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void Put32LE(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void Put16LE(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

uint32_t Crc32(const std::string& s, size_t from) {
  static std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xffffffffu;
  for (size_t i = from; i < s.size(); ++i)
    c = table[(c ^ static_cast<uint8_t>(s[i])) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

void Chunk(std::string& png, const char* type, const std::string& data) {
  Put32BE(png, static_cast<uint32_t>(data.size()));
  size_t start = png.size();
  png.append(type, 4);
  png += data;
  Put32BE(png, Crc32(png, start));
}

// A PNG with the image data in stored (uncompressed) deflate blocks: small
// images, no compression library needed.
std::string EncodePNG(const std::vector<uint8_t>& rgba, int n) {
  std::string raw;
  for (int y = 0; y < n; ++y) {
    raw.push_back(0);
    raw.append(reinterpret_cast<const char*>(&rgba[static_cast<size_t>(y) * n * 4]),
               static_cast<size_t>(n) * 4);
  }
  std::string z = {'\x78', '\x01'};
  for (size_t off = 0; off < raw.size() || off == 0;) {
    size_t len = std::min<size_t>(65535, raw.size() - off);
    bool last = off + len >= raw.size();
    z.push_back(last ? 1 : 0);
    Put16LE(z, static_cast<uint16_t>(len));
    Put16LE(z, static_cast<uint16_t>(~len));
    z.append(raw, off, len);
    off += len;
    if (last) break;
  }
  uint32_t a = 1, b = 0;
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  Put32BE(z, (b << 16) | a);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  Put32BE(ihdr, static_cast<uint32_t>(n));
  Put32BE(ihdr, static_cast<uint32_t>(n));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  return png;
}

// One icon image: a 32-bit BGRA bitmap (bottom-up, doubled height) and its
// AND mask.
std::string EncodeDIB(const std::vector<uint8_t>& rgba, int n) {
  std::string d;
  Put32LE(d, 40);
  Put32LE(d, static_cast<uint32_t>(n));
  Put32LE(d, static_cast<uint32_t>(2 * n));
  Put16LE(d, 1);
  Put16LE(d, 32);
  Put32LE(d, 0);
  Put32LE(d, 0);
  Put32LE(d, 0);
  Put32LE(d, 0);
  Put32LE(d, 0);
  Put32LE(d, 0);
  for (int y = n - 1; y >= 0; --y) {
    for (int x = 0; x < n; ++x) {
      const uint8_t* p = &rgba[(static_cast<size_t>(y) * n + x) * 4];
      d.push_back(static_cast<char>(p[2]));
      d.push_back(static_cast<char>(p[1]));
      d.push_back(static_cast<char>(p[0]));
      d.push_back(static_cast<char>(p[3]));
    }
  }
  const int stride = ((n + 31) / 32) * 4;
  for (int y = n - 1; y >= 0; --y) {
    std::string row(static_cast<size_t>(stride), '\0');
    for (int x = 0; x < n; ++x) {
      if (rgba[(static_cast<size_t>(y) * n + x) * 4 + 3] == 0)
        row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
    d += row;
  }
  return d;
}

std::string EncodeICO(const std::vector<std::string>& images) {
  std::string ico;
  Put16LE(ico, 0);
  Put16LE(ico, 1);
  Put16LE(ico, static_cast<uint16_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    int n = kSizes[i];
    ico.push_back(static_cast<char>(n >= 256 ? 0 : n));
    ico.push_back(static_cast<char>(n >= 256 ? 0 : n));
    ico.push_back(0);
    ico.push_back(0);
    Put16LE(ico, 1);
    Put16LE(ico, 32);
    Put32LE(ico, static_cast<uint32_t>(images[i].size()));
    Put32LE(ico, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (const auto& im : images) ico += im;
  return ico;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

std::string CArray(const std::string& name, const std::string& bytes) {
  std::string s = "const unsigned char " + name + "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) s += "\n ";
    char buf[8];
    std::snprintf(buf, sizeof buf, " %u,", static_cast<unsigned>(static_cast<uint8_t>(bytes[i])));
    s += buf;
  }
  return s + "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: icongen <output folder>\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::string src =
      "// Generated by icongen from its drawing; do not edit.\n"
      "#include <string_view>\n\n#include \"internal/app/tray_icons.h\"\n\n"
      "namespace veltrano::app {\nnamespace {\n\n";
  std::string pngLargest[2], ico[2];
  for (int paused = 0; paused < 2; ++paused) {
    const std::string base = dir + (paused ? "/veltrano-tray-paused" : "/veltrano-tray");
    std::vector<std::string> dibs;
    for (int n : kSizes) {
      std::vector<uint8_t> px = Render(n, paused != 0);
      std::string png = EncodePNG(px, n);
      if (!WriteFile(base + "-" + std::to_string(n) + ".png", png)) return 1;
      dibs.push_back(EncodeDIB(px, n));
      pngLargest[paused] = png;
    }
    ico[paused] = EncodeICO(dibs);
    if (!WriteFile(base + ".ico", ico[paused])) return 1;
  }
  src += CArray("kIco", ico[0]) + CArray("kIcoPaused", ico[1]);
  src += CArray("kPng", pngLargest[0]) + CArray("kPngPaused", pngLargest[1]);
  src +=
      "\nstd::string_view View(const unsigned char* p, std::size_t n) {\n"
      "  return std::string_view(reinterpret_cast<const char*>(p), n);\n}\n\n"
      "}  // namespace\n\n"
      "std::string_view TrayIconICO(bool paused) {\n"
      "  return paused ? View(kIcoPaused, sizeof kIcoPaused) : View(kIco, sizeof kIco);\n}\n\n"
      "std::string_view TrayIconPNG(bool paused) {\n"
      "  return paused ? View(kPngPaused, sizeof kPngPaused) : View(kPng, sizeof kPng);\n}\n\n"
      "}  // namespace veltrano::app\n";
  return WriteFile(dir + "/tray_icons_data.cpp", src) ? 0 : 1;
}
