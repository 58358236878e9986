/*
 * Reads, replaces and renames whole files through the Win32 API. Paths arrive as UTF-8 and are
 * widened for each call; error codes become an Error naming the operation and the path, with the
 * NotExist identity when the file or its folder is missing. WriteFileAtomic flushes and closes the
 * ".tmp" file before renaming it over the target.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <filesystem>
#include <string>

#include "internal/importer/library_file.h"

namespace veltrano::importer::libfile {
namespace {

// The first call measures, the second fills: the two UTF-8 bytes of "é" become one wide character.
// The length is passed explicitly, so no terminator is counted. Empty input returns early because
// the API rejects a length of zero.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string ErrText(DWORD err) {
  char* buf = nullptr;
  // The system allocates the buffer, which LocalFree releases below. Inserts are ignored because
  // no arguments are passed for placeholders such as %1.
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&buf), 0,
      nullptr);
  std::string out;
  if (n > 0 && buf != nullptr) out.assign(buf, n);
  if (buf != nullptr) LocalFree(buf);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "access
  // is denied".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
    out.pop_back();
  // Also guarantees that out[0] exists in the next line.
  if (out.empty()) out = "error " + std::to_string(err);
  if (out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

// Windows reports a missing file and a missing folder on the way to it with different codes; both
// count as not existing.
bool IsNotExist(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

Error OpError(const char* op, const std::string& path, DWORD err) {
  Error e = Errorf("{} {}: {}", op, path, ErrText(err));
  return IsNotExist(err) ? NotExist().WithMessage(e.message()) : e;
}

// Closes the handle on every way out of a scope. CreateFileW signals failure with
// INVALID_HANDLE_VALUE, not null, so that is the value tested.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

bool Exists(const std::string& path) {
  return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

const Error& NotExist() {
  static const Error kNotExist = Error::Sentinel("file does not exist");
  return kNotExist;
}

Result<std::string> ReadFile(const std::string& path) {
  Handle h(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return OpError("open", path, GetLastError());
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    // The leading :: picks the Win32 function; the plain name would find the ReadFile being
    // defined here.
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr))
      return OpError("read", path, GetLastError());
    // A successful read of zero bytes marks the end of the file.
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
  // Folders under the user's profile inherit an ACL private to the user.
  const std::filesystem::path dir = std::filesystem::path(Wide(path)).parent_path();
  // A bare file name has no parent, so there is no folder to create.
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Errorf("mkdir {}: {}", dir.string(), ec.message());
  }
  const std::string tmp = path + ".tmp";
  {
    // Share mode 0 keeps others from opening the file while it is being written; CREATE_ALWAYS
    // empties a leftover one.
    Handle h(CreateFileW(Wide(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.get() == INVALID_HANDLE_VALUE) return OpError("open", tmp, GetLastError());
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t left = bytes.size() - done;
      // WriteFile takes a 32-bit count, so large data goes in pieces of at most 1 GiB: 2.5 GiB
      // takes pieces of 1, 1 and 0.5.
      const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
      DWORD n = 0;
      if (!WriteFile(h.get(), bytes.data() + done, chunk, &n, nullptr))
        return OpError("write", tmp, GetLastError());
      done += n;
    }
    // The contents must be on the disk before the rename. The block then ends to close the handle,
    // as the file cannot be renamed while it is open without delete sharing.
    if (!FlushFileBuffers(h.get())) return OpError("sync", tmp, GetLastError());
  }
  // Write-through makes the rename durable before the call returns.
  if (!MoveFileExW(Wide(tmp).c_str(), Wide(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Errorf("rename {} {}: {}", tmp, path, ErrText(GetLastError()));
  }
  return OK();
}

Result<std::string> SetAside(const std::string& path, const std::string& suffix) {
  if (!Exists(path)) return OpError("rename", path, ERROR_FILE_NOT_FOUND);
  std::string to = path + suffix;
  for (int n = 2; Exists(to); ++n) to = path + suffix + "-" + std::to_string(n);
  // Without MOVEFILE_REPLACE_EXISTING the move fails if the new name was taken after the check,
  // rather than replacing that file.
  if (!MoveFileExW(Wide(path).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD err = GetLastError();
    Error e = Errorf("rename {} {}: {}", path, to, ErrText(err));
    return IsNotExist(err) ? NotExist().WithMessage(e.message()) : e;
  }
  return to;
}

}  // namespace veltrano::importer::libfile
