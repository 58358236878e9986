/*
 * Asks Windows for the running program's path, doubling the buffer until it fits.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "internal/app/install/selfpath.h"
#include "internal/base/utf8.h"

namespace veltrano::app {

std::string ExecutablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A truncated path returns n equal to the buffer size, so only less is complete.
    if (n < buf.size()) {
      return utf8::Narrow({buf.data(), n});
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace veltrano::app
