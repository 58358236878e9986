/*
 * Gathers the Windows launcher locations from environment variables and the registry, and hands
 * them to the path rules declared in locations.h. Text is read as UTF-16 and narrowed to UTF-8 on
 * the way. A value that cannot be read becomes an empty string, on which the callers move to the
 * next source or return nothing.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "internal/platform/locations.h"

namespace veltrano::platform {

namespace {

std::string Narrow(const std::wstring& s) {
  // A length of zero is an error to WideCharToMultiByte, so empty text never reaches it. The first
  // call below measures, the second converts.
  if (s.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string Env(const wchar_t* name) {
  // With no buffer the call returns the length including the terminator; the second call returns
  // it without, so the resize drops the trailing null.
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::string();
  std::wstring out(n, L'\0');
  n = GetEnvironmentVariableW(name, out.data(), n);
  out.resize(n);
  return Narrow(out);
}

// A string value of a registry key, or empty; every error counts as absent.
std::string RegistryText(HKEY root, const wchar_t* path, const wchar_t* value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD bytes = 0;
  std::wstring out;
  if (RegQueryValueExW(key, value, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0) {
    // Registry strings need not be terminated and their byte count may be odd, so one extra
    // element is reserved: 10 bytes get room for 6 characters. Nulls left at the end are stripped
    // after the key is closed.
    out.resize(bytes / sizeof(wchar_t) + 1);
    DWORD got = static_cast<DWORD>(out.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, value, nullptr, nullptr, reinterpret_cast<BYTE*>(out.data()),
                         &got) == ERROR_SUCCESS) {
      out.resize(got / sizeof(wchar_t));
    } else {
      out.clear();
    }
  }
  RegCloseKey(key);
  while (!out.empty() && out.back() == L'\0') out.pop_back();
  return Narrow(out);
}

}  // namespace

std::vector<std::string> StartMenuDirs() {
  return startMenuDirsFrom(Env(L"APPDATA"), Env(L"ProgramData"));
}

std::string SteamRoot() {
  struct place {
    HKEY root;
    const wchar_t* path;
    const wchar_t* value;
  };
  // The order is the preference: the first non-empty value wins, the current user's before the
  // machine's.
  const place places[] = {
      {HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath"},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Valve\\Steam", L"InstallPath"},
      {HKEY_LOCAL_MACHINE, L"SOFTWARE\\Valve\\Steam", L"InstallPath"},
  };
  for (const auto& p : places) {
    const std::string v = RegistryText(p.root, p.path, p.value);
    if (!v.empty()) return cleanWindowsPath(v);
  }
  const std::string programs = Env(L"ProgramFiles(x86)");
  if (programs.empty()) return {};
  const std::string fallback = cleanWindowsPath(programs + "\\Steam");
  std::error_code ec;
  // A path built from char8_t is read as UTF-8; from plain char it would be read in the system's
  // code page.
  const std::u8string u(fallback.begin(), fallback.end());
  if (std::filesystem::is_directory(std::filesystem::path(u), ec)) return fallback;
  return {};
}

std::string EpicManifestDir() { return epicManifestDirFrom(Env(L"ProgramData")); }

}  // namespace veltrano::platform
