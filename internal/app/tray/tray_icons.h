// The two tray icons, drawn at build time (icongen/icongen.cpp) at 16, 20,
// 24, 32, 48 and 64 pixels with transparency: the normal one in colour and
// the paused one in greys.
#pragma once

#include <string_view>

namespace veltrano::app {

// Windows icon files holding every size.
std::string_view TrayIconICO(bool paused);
// The 64-pixel image as PNG.
std::string_view TrayIconPNG(bool paused);

// The icon file in the form this system's tray takes.
inline std::string_view TrayIcon(bool paused) {
#ifdef _WIN32
  return TrayIconICO(paused);
#else
  return TrayIconPNG(paused);
#endif
}

}  // namespace veltrano::app
