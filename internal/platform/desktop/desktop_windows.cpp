// Windows desktop backend: %APPDATA%, a session-local named mutex per data
// folder, the current user's Run key, the DNS host name and MessageBoxW.
#include <windows.h>
// shellapi.h needs the declarations of windows.h first.
#include <shellapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/hostname.h"
#include "internal/base/utf8.h"
#include "internal/platform/desktop/desktop.h"
#include "internal/proc/env.h"

namespace veltrano::platform {
namespace {

using utf8::Narrow;
using utf8::Widen;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunValue = L"Veltrano";
constexpr const wchar_t* kMutexName = L"Local\\Veltrano.SingleInstance";

// The system's text for an error code, without the trailing line break.
std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast of &buf and the LocalFree below. IGNORE_INSERTS matters because no arguments are passed
  // for placeholders such as %1.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0 || buf == nullptr) return "Windows error " + std::to_string(code);
  std::wstring text(buf, n);
  LocalFree(buf);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return Narrow(text);
}

// The value of an environment variable; empty when unset.
struct KeyCloser {
  // Must be an open key, since the destructor closes it unconditionally: build a KeyCloser only
  // after the open call has succeeded.
  HKEY key;
  ~KeyCloser() { RegCloseKey(key); }
};

}  // namespace

// VELTRANO_DATA wins, then the folder under %APPDATA%. With neither set the result is relative, so
// it depends on the working directory.
std::string DataDir() {
  std::string env = proc::Env("VELTRANO_DATA");
  if (!env.empty()) return env;
  std::string appData = proc::Env("APPDATA");
  if (appData.empty()) return "Veltrano";
  return appData + "\\Veltrano";
}

namespace {

// The folder as an absolute path in lower case, the form two spellings of
// one folder share.
std::wstring FolderKey(const std::wstring& dir) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD n = GetFullPathNameW(dir.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // A buffer that is too small makes the call return the size it needs, terminator included; on
  // success it returns the length without the terminator. That is why the second call takes n as
  // its buffer size and the string is cut to the new n afterwards.
  if (n >= full.size()) {
    full.resize(n);
    n = GetFullPathNameW(dir.c_str(), n, full.data(), nullptr);
  }
  full.resize(n == 0 || n > full.size() ? 0 : n);
  // If the path cannot be resolved, the spelling as given still yields a key. The loop below drops
  // trailing separators but stops at three characters, so "C:\" keeps the backslash that makes it
  // a root.
  if (full.empty()) full = dir;
  while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
  CharLowerBuffW(full.data(), static_cast<DWORD>(full.size()));
  return full;
}

// The default folder keeps the name every version has used; any other folder
// gets that name followed by a hash of the folder.
std::wstring MutexName(const std::string& dataDir) {
  const std::wstring key = FolderKey(Widen(dataDir));
  const std::wstring appData = Widen(proc::Env("APPDATA"));
  // Both sides go through FolderKey, so another spelling of the default folder, say in capitals or
  // with a trailing backslash, still gets the plain name.
  if (!appData.empty() && key == FolderKey(appData + L"\\Veltrano")) return kMutexName;
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
  for (wchar_t c : key) {
    h ^= static_cast<std::uint16_t>(c);
    h *= 1099511628211ull;
  }
  wchar_t hex[17];
  // Fills the 16 digits from the right, lowest four bits first, so leading zeros are kept and the
  // suffix has a fixed length.
  for (int i = 15; i >= 0; --i, h >>= 4) hex[i] = L"0123456789abcdef"[h & 15];
  hex[16] = L'\0';
  return std::wstring(kMutexName) + L"." + hex;
}

}  // namespace

InstanceLock SingleInstance(const std::string& dataDir) {
  // The mutex is never acquired; its existence is the lock. Windows drops it with its last handle,
  // so a copy that crashes does not block the next start.
  HANDLE h = CreateMutexW(nullptr, FALSE, MutexName(dataDir).c_str());
  if (h == nullptr) return InstanceLock{true, [] {}};
  // CreateMutexW returns a valid handle whether it made the mutex or opened an existing one; only
  // the last error tells them apart.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Keeping this handle would hold the name alive after the first copy has gone.
    CloseHandle(h);
    return InstanceLock{false, [] {}};
  }
  // Copies of the release function share this one handle, and the first call nulls it, so a
  // repeated release does nothing.
  auto handle = std::make_shared<HANDLE>(h);
  return InstanceLock{true, [handle] {
                        if (*handle == nullptr) return;
                        CloseHandle(*handle);
                        *handle = nullptr;
                      }};
}

Status SetAutoStart(bool enable, const std::string& programPath) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return Error(SystemMessage(static_cast<DWORD>(rc)));
  KeyCloser closer{key};
  if (enable) {
    // The quotes keep a path with spaces together as one argument.
    std::wstring data = L"\"" + Widen(programPath) + L"\" --background";
    // The size is in bytes and includes the terminator: for C:\v.exe the text has 23 characters,
    // so (23 + 1) * 2 = 48.
    rc = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) return Error(SystemMessage(static_cast<DWORD>(rc)));
    return OK();
  }
  rc = RegDeleteValueW(key, kRunValue);
  // A missing value means autostart is already off, which counts as success.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
    return Error(SystemMessage(static_cast<DWORD>(rc)));
  }
  return OK();
}

bool AutoStartEnabled() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return false;
  }
  KeyCloser closer{key};
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, kRunValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return false;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  // The first query only reported type and size. The extra character keeps the buffer from being
  // empty, so data() gives the second query a real address even for a zero-size value.
  std::vector<BYTE> buf(size + sizeof(wchar_t));
  // The value can change between the two queries, so the type is tested again. Its text is not
  // compared with any program path.
  return RegQueryValueExW(key, kRunValue, nullptr, &type, buf.data(), &size) == ERROR_SUCCESS &&
         (type == REG_SZ || type == REG_EXPAND_SZ);
}

std::string PCName() { return SystemHostName(); }

bool CanOpenBrowser() { return true; }

Status OpenInBrowser(const std::string& target) {
  // ShellExecuteW returns an HINSTANCE only in name: it is a number, above 32 on success and an
  // error code otherwise.
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Widen(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return Errorf("opening {}: shell error {}", target, static_cast<long long>(rc));
  return OK();
}

void ShowMessage(const std::string& title, const std::string& message) {
  // Blocks until the user closes the box. MessageBoxW takes the text before the title, the reverse
  // of this function's order.
  MessageBoxW(nullptr, Widen(message).c_str(), Widen(title).c_str(), MB_OK | MB_ICONINFORMATION);
}

}  // namespace veltrano::platform
