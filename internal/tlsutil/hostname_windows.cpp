/*
 * Reads the physical DNS host name as UTF-16 and converts it to UTF-8, with one call to size the
 * string and one to fill it.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "internal/tlsutil/hostname.h"

namespace veltrano::tlsutil {

std::string SystemHostName() {
  wchar_t buf[256];
  DWORD n = sizeof(buf) / sizeof(buf[0]);
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &n)) return {};
  // On success n no longer counts the terminator, so none ends up in the result.
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace veltrano::tlsutil
