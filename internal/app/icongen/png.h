// A PNG encoder for the drawn icons, on zlib. It writes 8-bit RGB when every
// pixel is opaque and RGBA otherwise, or on request a palette of at most 256
// colours when that is smaller, with whichever row filtering and deflate strategy
// gives the smallest file.
#pragma once

#include <zlib.h>

#include "internal/base/zdeflate.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace icongen {

namespace png_detail {

inline void Put32BE(std::string& s, uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline void Chunk(std::string& png, const char* type, const std::string& data) {
  Put32BE(png, static_cast<uint32_t>(data.size()));
  size_t start = png.size();
  png.append(type, 4);
  png += data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + start),
                    static_cast<uInt>(png.size() - start));
  Put32BE(png, static_cast<uint32_t>(crc));
}

inline int Paeth(int a, int b, int c) {
  int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One row filtered with `type` (0 none, 1 sub, 2 up, 3 average, 4 Paeth),
// with its type byte in front. `prev` is the row above (zeros for the first).
inline std::string FilterRow(int type, const uint8_t* row, const uint8_t* prev, size_t len,
                             size_t bpp) {
  std::string out(len + 1, '\0');
  out[0] = static_cast<char>(type);
  for (size_t i = 0; i < len; ++i) {
    int a = i >= bpp ? row[i - bpp] : 0;
    int b = prev[i];
    int c = i >= bpp ? prev[i - bpp] : 0;
    int pred = type == 1   ? a
               : type == 2 ? b
               : type == 3 ? (a + b) / 2
               : type == 4 ? Paeth(a, b, c)
                           : 0;
    out[i + 1] = static_cast<char>((row[i] - pred) & 0xff);
  }
  return out;
}

inline std::string Deflate(const std::string& raw, int strategy) {
  return veltrano::zdeflate::Deflate(raw, 15, strategy);
}

// The smallest image data stream for n rows of `len` bytes with `bpp` bytes
// a pixel: every filter on all rows, and per row the filter with the least
// sum of absolute differences (the usual heuristic); "" on a zlib failure.
inline std::string ImageData(const std::vector<uint8_t>& px, int n, size_t len, size_t bpp) {
  std::vector<std::string> raws(6);
  const std::vector<uint8_t> zeros(len, 0);
  for (int y = 0; y < n; ++y) {
    const uint8_t* row = &px[y * len];
    const uint8_t* prev = y > 0 ? &px[(y - 1) * len] : zeros.data();
    std::string best;
    long bestSum = -1;
    for (int t = 0; t < 5; ++t) {
      std::string f = FilterRow(t, row, prev, len, bpp);
      raws[t] += f;
      long sum = 0;
      for (size_t i = 1; i < f.size(); ++i) sum += std::abs(static_cast<int8_t>(f[i]));
      if (bestSum < 0 || sum < bestSum) {
        bestSum = sum;
        best = std::move(f);
      }
    }
    raws[5] += best;
  }
  std::string idat;
  for (const std::string& raw : raws) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED}) {
      std::string z = Deflate(raw, strategy);
      if (z.empty()) return {};
      if (idat.empty() || z.size() < idat.size()) idat = std::move(z);
    }
  }
  return idat;
}

inline std::string Assemble(int n, uint8_t colourType, const std::string& plte,
                            const std::string& trns, const std::string& idat) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  Put32BE(ihdr, static_cast<uint32_t>(n));
  Put32BE(ihdr, static_cast<uint32_t>(n));
  ihdr += static_cast<char>(8);  // bits a sample or index
  ihdr += static_cast<char>(colourType);
  ihdr += std::string(3, '\0');  // deflate, adaptive filtering, no interlace
  Chunk(png, "IHDR", ihdr);
  if (!plte.empty()) Chunk(png, "PLTE", plte);
  if (!trns.empty()) Chunk(png, "tRNS", trns);
  Chunk(png, "IDAT", idat);
  Chunk(png, "IEND", "");
  return png;
}

inline uint32_t Key(const uint8_t* p) {
  // Every fully transparent pixel is the same colour.
  if (p[3] == 0) return 0;
  return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Distance of two colours as they look: premultiplied, alpha counted too.
inline long Distance(uint32_t a, uint32_t b) {
  long aa = a & 0xff, ba = b & 0xff, d = (aa - ba) * (aa - ba) * 255;
  for (int sh = 24; sh >= 8; sh -= 8) {
    long x = static_cast<long>((a >> sh) & 0xff) * aa, y = static_cast<long>((b >> sh) & 0xff) * ba;
    d += (x - y) * (x - y) / 255;
  }
  return d;
}

// The image as a palette PNG: the 256 most frequent colours, every other
// colour (only the blends of edges are rare) drawn with its nearest one.
inline std::string Palette(const std::vector<uint8_t>& rgba, int n) {
  std::map<uint32_t, long> count;
  for (size_t i = 0; i < rgba.size(); i += 4) ++count[Key(&rgba[i])];
  std::vector<std::pair<long, uint32_t>> byCount;
  for (const auto& [c, k] : count) byCount.emplace_back(-k, c);
  std::sort(byCount.begin(), byCount.end());
  if (byCount.size() > 256) byCount.resize(256);
  // Transparent entries first, so that the tRNS chunk stays short.
  std::vector<uint32_t> pal;
  for (const auto& [k, c] : byCount) pal.push_back(c);
  std::stable_sort(pal.begin(), pal.end(),
                   [](uint32_t a, uint32_t b) { return (a & 0xff) < 255 && (b & 0xff) == 255; });
  std::map<uint32_t, uint8_t> index;
  for (const auto& [c, k] : count) {
    size_t best = 0;
    for (size_t j = 1; j < pal.size(); ++j)
      if (Distance(c, pal[j]) < Distance(c, pal[best])) best = j;
    index[c] = static_cast<uint8_t>(best);
  }
  std::vector<uint8_t> idx;
  idx.reserve(rgba.size() / 4);
  for (size_t i = 0; i < rgba.size(); i += 4) idx.push_back(index[Key(&rgba[i])]);

  std::string plte, trns;
  for (uint32_t c : pal) {
    for (int sh = 24; sh >= 8; sh -= 8) plte += static_cast<char>((c >> sh) & 0xff);
    if ((c & 0xff) < 255) trns += static_cast<char>(c & 0xff);
  }
  std::string idat = ImageData(idx, n, static_cast<size_t>(n), 1);
  return idat.empty() ? std::string() : Assemble(n, 3, plte, trns, idat);
}

}  // namespace png_detail

// Encodes n x n straight RGBA bytes (rows top to bottom); "" on a zlib
// failure. With `palette` a palette image is written where it is smaller; it
// draws the rarest colours of an image with more than 256 with their nearest
// kept one.
inline std::string EncodePNG(const std::vector<uint8_t>& rgba, int n, bool palette = false) {
  using namespace png_detail;
  bool opaque = true;
  for (size_t i = 3; i < rgba.size(); i += 4) opaque = opaque && rgba[i] == 255;
  const size_t bpp = opaque ? 3 : 4;
  std::vector<uint8_t> px;
  px.reserve(rgba.size());
  for (size_t i = 0; i < rgba.size(); i += 4) px.insert(px.end(), &rgba[i], &rgba[i] + bpp);
  std::string idat = ImageData(px, n, static_cast<size_t>(n) * bpp, bpp);
  if (idat.empty()) return {};
  std::string png = Assemble(n, opaque ? 2 : 6, "", "", idat);
  if (palette) {
    std::string pal = Palette(rgba, n);
    if (pal.empty()) return {};
    if (pal.size() < png.size()) png = std::move(pal);
  }
  return png;
}

}  // namespace icongen
