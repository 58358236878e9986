#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "internal/base/ascii.h"
#include "internal/base/fileio.h"
#include "internal/formats/lnk.h"
#include "internal/platform/icons/icon.h"
#include "internal/proc/env.h"

namespace veltrano::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxShortcut = 1u << 20;
constexpr int kMaxIconSide = 1024;

std::wstring Wide(const std::string& utf8) { return fileio::PathFromUTF8(utf8).wstring(); }

bool fileExists(const std::string& path) {
  std::error_code ec;
  const fs::path p = fileio::PathFromUTF8(withoutIndexSuffix(path));
  return fs::exists(p, ec) && !fs::is_directory(p, ec);
}

HICON privateExtract(const std::string& path, int index, int size) {
  HICON icon = nullptr;
  UINT id = 0;
  const UINT n = PrivateExtractIconsW(Wide(path).c_str(), index, size, size, &icon, &id, 1, 0);
  if (n == 0 || n == 0xFFFFFFFF || icon == nullptr) return nullptr;
  return icon;
}

// The pixels of one bitmap as 32-bit rows top down, or empty.
std::vector<std::uint8_t> Pixels(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  if (GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &info, DIB_RGB_COLORS) == 0)
    return {};
  return out;
}

Result<std::string> hiconToPNG(HICON icon) {
  ICONINFO ii{};
  if (!GetIconInfo(icon, &ii))
    return Error(std::system_category().message(static_cast<int>(GetLastError())));
  struct bitmaps {
    ICONINFO& ii;
    ~bitmaps() {
      if (ii.hbmMask != nullptr) DeleteObject(ii.hbmMask);
      if (ii.hbmColor != nullptr) DeleteObject(ii.hbmColor);
    }
  } release{ii};
  if (ii.hbmColor == nullptr) return Error("monochrome icon");
  BITMAP bm{};
  if (GetObjectW(ii.hbmColor, sizeof(bm), &bm) == 0) return Error("GetObject failed");
  if (bm.bmWidth < 1 || bm.bmHeight < 1 || bm.bmWidth > kMaxIconSide || bm.bmHeight > kMaxIconSide)
    return Error("bad icon size");
  HDC dc = GetDC(nullptr);
  struct screen {
    HDC dc;
    ~screen() { ReleaseDC(nullptr, dc); }
  } releaseDC{dc};
  std::vector<std::uint8_t> colour = Pixels(dc, ii.hbmColor, bm.bmWidth, bm.bmHeight);
  if (colour.empty()) return Error("GetDIBits failed");
  std::vector<std::uint8_t> mask;
  bool anyAlpha = false;
  for (std::size_t i = 3; i < colour.size(); i += 4)
    if (colour[i] != 0) anyAlpha = true;
  if (!anyAlpha && ii.hbmMask != nullptr) {
    mask = Pixels(dc, ii.hbmMask, bm.bmWidth, bm.bmHeight);
    if (mask.empty()) mask.assign(colour.size(), 0);
  }
  return encodePNG({bm.bmWidth, bm.bmHeight, iconPixels(colour, mask)});
}

Result<std::string> Converted(HICON icon) {
  Result<std::string> png = hiconToPNG(icon);
  DestroyIcon(icon);
  return png;
}

}  // namespace

iconSearch currentIconSearch() { return {}; }

Result<std::string> ExtractIconPNG(const std::string& path, int size) {
  std::string source = path;
  int index = 0;
  const auto dot = path.rfind('.');
  if (dot != std::string::npos && ascii::Lower(std::string_view(path).substr(dot)) == ".lnk") {
    auto bytes = fileio::ReadFile(fileio::PathFromUTF8(path));
    if (bytes.ok() && bytes->size() <= kMaxShortcut) {
      if (auto link = formats::ParseLnk(*bytes); link.ok()) {
        const std::string icon = formats::ExpandWinEnv(link->iconLocation, proc::LookupEnv);
        const std::string target = formats::ExpandWinEnv(link->target, proc::LookupEnv);
        if (!icon.empty() && fileExists(icon)) {
          source = icon;
          index = link->iconIndex;
        } else if (!target.empty() && fileExists(target)) {
          source = target;
        }
      }
    }
  }
  if (auto suffix = iconIndexSuffix(source)) {
    source = suffix->first;
    index = suffix->second;
  }
  if (HICON icon = privateExtract(source, index, size)) return Converted(icon);

  SHFILEINFOW info{};
  if (SHGetFileInfoW(Wide(path).c_str(), 0, &info, sizeof(info), SHGFI_ICON) != 0 &&
      info.hIcon != nullptr)
    return Converted(info.hIcon);
  return Error(std::string(kNoIcon));
}

}  // namespace veltrano::platform
