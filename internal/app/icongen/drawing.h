// The program's one drawing: a rounded square with a diagonal gradient that
// holds a 2 x 2 grid of white rounded tiles, a play triangle in the top-left
// tile and a microphone in the bottom-right one. The tray icons and the web
// app's icons are this drawing in different styles.
//
// Plain C++17 without libraries (see icongen.cpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace icongen {

struct RGBA {
  double r, g, b, a;
};

inline RGBA Hex(uint32_t rgb) {
  return {((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1};
}

inline RGBA Mix(RGBA a, RGBA b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t,
          a.a + (b.a - a.a) * t};
}

inline RGBA Grey(RGBA c) {
  double l = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
  return {l, l, l, c.a};
}

struct Style {
  RGBA from, to;  // the gradient, top left to bottom right
  // Colours of the play triangle and the microphone; without one the
  // background shows through the tile.
  std::optional<RGBA> play, mic;
  // The gradient fills the whole square and the grid shrinks into the
  // central circle of 80% of the width, which every icon mask keeps.
  bool fullBleed = false;
};

// Signed distance to a rounded rectangle centred at (cx, cy) with half sizes
// (hx, hy) and corner radius rad; negative inside.
inline double RoundRect(double x, double y, double cx, double cy, double hx, double hy,
                        double rad) {
  double qx = std::fabs(x - cx) - (hx - rad);
  double qy = std::fabs(y - cy) - (hy - rad);
  double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0) - rad;
}

// Inside the triangle t = {ax, ay, bx, by, cx, cy}?
inline bool InTriangle(double x, double y, const double* t) {
  auto side = [&](int i, int j) {
    return (t[2 * j] - t[2 * i]) * (y - t[2 * i + 1]) -
           (t[2 * j + 1] - t[2 * i + 1]) * (x - t[2 * i]);
  };
  double d1 = side(0, 1), d2 = side(1, 2), d3 = side(2, 0);
  bool neg = d1 < 0 || d2 < 0 || d3 < 0;
  bool pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

// The grid's outermost point, a tile corner, lies 0.456 from the centre;
// scaled by this it stays inside the safe circle of radius 0.4.
constexpr double kSafeScale = 0.82;

// The drawing in unit coordinates (0..1, y down): one sample.
inline RGBA Sample(double x, double y, const Style& st) {
  const RGBA none{0, 0, 0, 0}, white{1, 1, 1, 1};
  if (!st.fullBleed && RoundRect(x, y, 0.5, 0.5, 0.47, 0.47, 0.2) > 0) return none;
  RGBA bg = Mix(st.from, st.to, std::clamp((x + y) / 2.0, 0.0, 1.0));

  const double s = st.fullBleed ? kSafeScale : 1.0;
  const double gx = 0.5 + (x - 0.5) / s, gy = 0.5 + (y - 0.5) / s;
  // Four tiles, 0.3 wide with 0.08 between them.
  const double h = 0.15, gap = 0.04, c0 = 0.5 - gap - h, c1 = 0.5 + gap + h;
  const double cs[2] = {c0, c1};
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 2; ++col) {
      double cx = cs[col], cy = cs[row];
      if (RoundRect(gx, gy, cx, cy, h, h, 0.06) > 0) continue;
      double u = (gx - cx) / h, v = (gy - cy) / h;  // -1..1 inside the tile
      if (row == 0 && col == 0) {
        const double tri[6] = {-0.38, -0.55, -0.38, 0.55, 0.6, 0.0};
        if (InTriangle(u, v, tri)) return st.play.value_or(bg);
      }
      if (row == 1 && col == 1) {
        // Microphone: a capsule, a cradle arc below it and a stem with a foot.
        RGBA ink = st.mic.value_or(bg);
        if (RoundRect(u, v, 0, -0.25, 0.24, 0.45, 0.24) <= 0) return ink;
        double r = std::sqrt(u * u + (v + 0.05) * (v + 0.05));
        if (v > -0.05 && r > 0.42 && r < 0.56) return ink;
        if (std::fabs(u) < 0.07 && v > 0.5 && v < 0.75) return ink;
        if (std::fabs(u) < 0.3 && v >= 0.68 && v < 0.8) return ink;
      }
      return white;
    }
  }
  return bg;
}

// n x n straight (not premultiplied) RGBA bytes, rows top to bottom, each
// pixel the average of a grid of samples: finer for small images, where an
// edge pixel is a larger part of the picture.
inline std::vector<uint8_t> Render(int n, const Style& st) {
  const int ss = n <= 64 ? 8 : n <= 256 ? 4 : 2;
  std::vector<uint8_t> px(static_cast<size_t>(n) * n * 4);
  auto q = [](double v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  for (int py = 0; py < n; ++py) {
    for (int pxl = 0; pxl < n; ++pxl) {
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
          RGBA c = Sample((pxl + (sx + 0.5) / ss) / n, (py + (sy + 0.5) / ss) / n, st);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      uint8_t* o = &px[(static_cast<size_t>(py) * n + pxl) * 4];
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

}  // namespace icongen
