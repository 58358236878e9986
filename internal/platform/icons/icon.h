// Program icons as PNG pictures, for the library's tiles.
//
// ExtractIconPNG turns the icon of a program, shortcut, icon file or other
// file into a PNG of the requested size. Windows asks the shell: the icon
// resource a shortcut names (or its target's), any file's shell icon as the
// fallback. Linux looks up the Icon of an application entry (".desktop") in
// the icon themes (the user's theme, the themes it inherits from, "hicolor")
// and in the pixmaps folders; PNG pictures are decoded here and scaled to
// the size, SVG (also gzipped, .svgz) and XPM pictures are drawn by
// gdk-pixbuf, loaded when the first such icon is asked for (SVG needs its
// loader from librsvg2-common). A picture's format is told by its file's
// extension, never by its contents.
//
// The rules in between (index suffixes, alpha from the mask, the choice of
// a theme's picture, scaling) are pure functions below, tested on both
// builds. Everything here is stateless and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::platform {

inline constexpr std::string_view kNoIcon = "no icon";

Result<std::string> ExtractIconPNG(const std::string& path, int size);

// ---- Windows rules ----

// "shell32.dll,-154" gives {"shell32.dll", -154}: a "," that is not the
// first character, followed by a decimal integer (white space around it
// allowed). Nothing when the text has no such suffix.
std::optional<std::pair<std::string, int>> iconIndexSuffix(std::string_view source);

// The path without a ",<integer>" suffix after its third character, for
// checking that the file exists.
std::string withoutIndexSuffix(std::string_view path);

// The straight-alpha RGBA pixels of an icon from its colour bitmap (rows top
// down, blue green red alpha) and its mask bitmap read the same way (may be
// empty): the colour's alpha when any pixel has some, else opaque where the
// mask's first byte is 0 and transparent elsewhere, else all opaque.
std::vector<std::uint8_t> iconPixels(const std::vector<std::uint8_t>& bgra,
                                     const std::vector<std::uint8_t>& mask);

// ---- Pictures ----

struct rgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // straight alpha, rows top down
};

Result<std::string> encodePNG(const rgbaImage& image);
// Pictures larger than 4096 pixels either way are refused.
Result<rgbaImage> decodePNG(std::string_view png);

// The picture fitted into size x size (aspect kept, centred on transparent),
// each target pixel the area-weighted mean of the source pixels it covers.
rgbaImage scaleTo(const rgbaImage& image, int size);

// ---- Icon themes ----

// Where icons are looked up.
struct iconSearch {
  // Folders that hold themes, most important first: ~/.icons,
  // $XDG_DATA_HOME/icons, each of $XDG_DATA_DIRS/icons.
  std::vector<std::string> baseDirs;
  // Folders of loose pictures: each of $XDG_DATA_DIRS/pixmaps
  // (/usr/share/pixmaps).
  std::vector<std::string> pixmapDirs;
  // The user's theme first; its Inherits and "hicolor" follow by themselves.
  std::vector<std::string> themes;
};

// The search of this process's environment and desktop settings
// (~/.config/gtk-3.0/settings.ini, ~/.config/kdeglobals).
iconSearch currentIconSearch();

// The theme named by a GTK settings.ini ("gtk-icon-theme-name") or KDE's
// kdeglobals ([Icons] Theme); empty when neither names one.
std::string themeFromSettings(std::string_view gtkSettings, std::string_view kdeGlobals);

// The picture file for an entry's Icon value: an absolute path as it is; a
// name in the themes in order, then in the pixmaps folders. A name ending in
// ".png", ".svg", ".svgz" or ".xpm" is that file, any other name is looked
// up with each of them. In each theme the first found of: a PNG of exactly
// `size` pixels; an SVG; a PNG or XPM, the smallest at least `size` pixels
// big, else the largest (SVGs among themselves by the same rule; at an equal
// size the order above). In the pixmaps folders, where pictures have no
// size, an SVG before a PNG before an XPM. Empty when there is none.
std::string findThemeIcon(std::string_view icon, int size, const iconSearch& search);

}  // namespace veltrano::platform
