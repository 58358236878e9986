#include "internal/proc/env.h"

#include <windows.h>

#include "internal/base/utf8.h"

namespace veltrano::proc {

std::optional<std::string> LookupEnv(const std::string& name) {
  const std::wstring w = utf8::Widen(name);
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(w.c_str(), value.data(), n);
  value.resize(got < n ? got : 0);
  return utf8::Narrow(value.c_str());
}

std::string Env(const std::string& name) { return LookupEnv(name).value_or(""); }

}  // namespace veltrano::proc
