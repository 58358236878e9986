#include <windows.h>

#include <string>

#include "internal/base/hostname.h"
#include "internal/base/utf8.h"

namespace veltrano {

std::string SystemHostName() {
  wchar_t buf[256];
  DWORD n = 256;
  if (GetComputerNameExW(ComputerNameDnsHostname, buf, &n)) return utf8::Narrow({buf, n});
  // The name did not fit (or the DNS name is unavailable): ask for the
  // physical host name with a buffer of the size Windows asks for.
  n = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  if (n == 0) return {};
  std::wstring name(n, L'\0');
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &n)) return {};
  name.resize(n);
  return utf8::Narrow(name);
}

}  // namespace veltrano
