/*
 * Implements the file helpers with Win32 calls, converting UTF-8 paths to UTF-16 through Wide and
 * reporting failures with the system's error number through WinErr. MkdirAll goes through
 * std::filesystem and reports its message instead. Durability comes from FlushFileBuffers for
 * contents and from the write-through flag for renames, which leaves SyncDir nothing to do.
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

#include "internal/tlsutil/files.h"

namespace veltrano::tlsutil {
namespace {

// The first call counts the UTF-16 units and the second fills them in. Empty input returns early
// because MultiByteToWideChar fails on a length of zero.
std::wstring Wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

Error WinErr(std::string_view op, const std::string& path) {
  return Errorf("{} {}: error {}", op, path, static_cast<unsigned>(GetLastError()));
}

}  // namespace

// Folders under the user's profile inherit owner-only access on Windows.
Status MkdirAll(const std::string& dir) {
  if (dir.empty()) return Error("mkdir: empty folder name");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(Wide(dir)), ec);
  if (ec) return Errorf("mkdir {}: {}", dir, ec.message());
  return OK();
}

Status WriteFileSynced(const std::string& path, std::string_view data, int /*mode*/) {
  // Share mode 0 keeps others from opening the file until the handle is closed.
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return WinErr("create", path);
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    // WriteFile takes a 32-bit length, so data goes out in pieces of at most 1 GiB: 2.5 GiB takes
    // 1, 1 and 0.5.
    DWORD chunk = left > 1u << 30 ? 1u << 30 : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!WriteFile(h, p, chunk, &n, nullptr)) {
      // Built before CloseHandle, which may change the last error.
      auto err = WinErr("write", path);
      CloseHandle(h);
      return err;
    }
    p += n;
    left -= n;
  }
  if (!FlushFileBuffers(h)) {
    auto err = WinErr("sync", path);
    CloseHandle(h);
    return err;
  }
  CloseHandle(h);
  return OK();
}

Status RenameOver(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return WinErr("rename", from);
  return OK();
}

Status SyncDir(const std::string&) { return OK(); }

}  // namespace veltrano::tlsutil
