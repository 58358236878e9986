/*
 * Asks Windows for the running program's path in a growing UTF-16 buffer, then converts it to
 * UTF-8.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>
#include <vector>

#include "internal/app/selfpath.h"

namespace veltrano::app {

std::string ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // When n equals the buffer size the path was cut short, so the loop retries.
    if (n < buf.size()) {
      // Passing n keeps the terminating null out of len.
      int len = WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), nullptr, 0,
                                    nullptr, nullptr);
      std::string out(static_cast<size_t>(len), '\0');
      WideCharToMultiByte(CP_UTF8, 0, buf.data(), static_cast<int>(n), out.data(), len, nullptr,
                          nullptr);
      return out;
    }
    // Doubling from 260 ends after a try with 33280 characters.
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace veltrano::app
