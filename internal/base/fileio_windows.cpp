/*
 * Does the file operations through Win32 calls on wide paths, while the appending functions use
 * the C runtime's descriptors. A failed Win32 call has its GetLastError code turned into a message
 * with the path in UTF-8, and the codes for a missing file or folder keep the NotExist identity. A
 * durable replacement needs WriteFileSynced before Rename: the first flushes the bytes, the second
 * writes the rename through, which leaves SyncDir nothing to do.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>

#include "internal/base/fileio.h"

namespace veltrano::fileio {
namespace {

// The path as UTF-8, which path::string() is not on Windows.
std::string Text(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

std::string ErrText(DWORD err) {
  char* buf = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&buf), 0,
      nullptr);
  std::string out;
  if (n > 0 && buf != nullptr) out.assign(buf, n);
  if (buf != nullptr) LocalFree(buf);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "access
  // is denied". A code without an English text leaves out empty and is shown as its number.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.'))
    out.pop_back();
  if (out.empty()) out = "error " + std::to_string(err);
  if (out[0] >= 'A' && out[0] <= 'Z') out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

// A missing folder on the way counts as a missing file too, as ENOENT does on POSIX.
bool IsNotExist(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

Error OpError(const char* op, const std::filesystem::path& path, DWORD err) {
  Error e = Errorf("{} {}: {}", op, Text(path), ErrText(err));
  return IsNotExist(err) ? NotExist().WithMessage(e.message()) : e;
}

// Owns one handle and closes it on every way out of a function. The empty value is
// INVALID_HANDLE_VALUE, not null, because that is what CreateFileW returns on failure.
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

}  // namespace

Result<std::string> ReadFile(const std::filesystem::path& path) {
  Handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return OpError("open", path, GetLastError());
  // Read straight into a string of the file's size: a big library grown in
  // small appends costs several times its own reading at start. The file
  // may still grow or shrink meanwhile; reading goes on to its end.
  LARGE_INTEGER size{};
  std::size_t want = 65536;
  // The spare byte saves a doubling: 10 bytes get a buffer of 11, the first read takes 10, and the
  // next still has room to ask for one and learn of the end.
  if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0)
    want = static_cast<std::size_t>(size.QuadPart) + 1;
  std::string out(want, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() * 2);
    const std::size_t room = out.size() - got;
    // A DWORD can't hold every 64-bit length, so one request is capped at 1 GiB and the loop asks
    // again.
    const DWORD ask = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
    DWORD n = 0;
    // The leading :: picks the Win32 function; the bare name would find this namespace's own
    // ReadFile.
    if (!::ReadFile(h.get(), out.data() + got, ask, &n, nullptr)) {
      return OpError("read", path, GetLastError());
    }
    if (n == 0) break;
    got += n;
  }
  out.resize(got);
  return out;
}

bool Exists(const std::filesystem::path& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Status MkdirAll(const std::filesystem::path& dir) {
  // Folders under the user's profile inherit an ACL that is already private
  // to the user; there is no mode to pass.
  if (dir.empty()) return OK();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Errorf("mkdir {}: {}", Text(dir), ec.message());
  return OK();
}

Status WriteFileSynced(const std::filesystem::path& path, std::string_view bytes, int /*mode*/) {
  Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h.get() == INVALID_HANDLE_VALUE) return OpError("open", path, GetLastError());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!WriteFile(h.get(), bytes.data() + done, chunk, &n, nullptr)) {
      return OpError("write", path, GetLastError());
    }
    done += n;
  }
  if (!FlushFileBuffers(h.get())) return OpError("sync", path, GetLastError());
  return OK();
}

Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Write-through makes the rename durable before the call returns.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Saved first, because building the message makes calls that may overwrite the last error.
    const DWORD err = GetLastError();
    Error e = Errorf("rename {} {}: {}", Text(from), Text(to), ErrText(err));
    return IsNotExist(err) ? NotExist().WithMessage(e.message()) : e;
  }
  return OK();
}

Status SyncDir(const std::filesystem::path&) { return OK(); }

void RemoveQuietly(const std::filesystem::path& path) { DeleteFileW(path.c_str()); }

int OpenAppend(const std::filesystem::path& path) {
  // Binary mode keeps "\n" from becoming "\r\n", so the file grows by exactly the count WriteAll
  // returns.
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
}

std::int64_t SizeOf(int fd) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t WriteAll(int fd, std::string_view data) {
  std::int64_t done = 0;
  while (done < static_cast<std::int64_t>(data.size())) {
    const int n = _write(fd, data.data() + done, static_cast<unsigned>(data.size() - done));
    // An error ends the loop too; a result below data.size() is how the caller learns of it.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

void CloseFd(int fd) { _close(fd); }

}  // namespace veltrano::fileio
