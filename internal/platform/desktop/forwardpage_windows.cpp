/*
 * Chooses the folder for forwarding pages on Windows and writes a page there under a random name.
 * Paths are handled as wide strings inside and as UTF-8 at the interface, so names outside the
 * system code page survive. Writing creates the folder, sweeps old pages, then tries new names
 * until one is free.
 */
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "internal/base/fileio.h"
#include "internal/base/quote.h"
#include "internal/platform/desktop/forwardpage.h"

namespace veltrano::platform {

namespace fs = std::filesystem;

namespace {

std::string UTF8(const fs::path& p) {
  // u8string holds char8_t, which does not convert to std::string, so the bytes are copied one by
  // one.
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::wstring RandomName() {
  std::random_device rd;
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::wstring s = L"open-";
  for (int i = 0; i < 4; ++i) {
    unsigned v = rd();
    for (int j = 0; j < 4; ++j, v >>= 4) s += kHex[v & 15];
  }
  return s + L".html";
}

}  // namespace

std::string ForwardPageDir(const std::string& dataDir) {
  // The local, not the roaming, application data: a page is for this PC
  // only, and both folders are closed to other accounts.
  if (const wchar_t* local = _wgetenv(L"LOCALAPPDATA"); local != nullptr && *local != L'\0')
    return UTF8(fs::path(local) / L"Veltrano" / L"run");
  // An error from the lookup is not reported; it leads to the data folder instead.
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (!ec && !temp.empty()) return UTF8(temp / L"Veltrano");
  return dataDir + "\\run";
}

Result<std::string> WriteForwardPage(const std::string& dir, const std::string& url) {
  const fs::path d = fileio::PathFromUTF8(dir);
  std::error_code ec;
  // Makes missing parents too, and an existing folder is no error.
  fs::create_directories(d, ec);
  if (ec) return Errorf("cannot make the folder {}: {}", Quote(dir), ec.message());
  SweepForwardPages(dir);
  const std::string html = ForwardPageHTML(url);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path path = d / RandomName();
    // _O_EXCL refuses an existing name, _O_BINARY stops "\n" becoming "\r\n", and _O_NOINHERIT
    // keeps the descriptor from child processes.
    const int fd = _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Errorf("cannot write {}: {}", Quote(UTF8(path)), std::strerror(errno));
    const int n = _write(fd, html.data(), static_cast<unsigned>(html.size()));
    // Closed even after a short write, since the removal below would fail on a file still open
    // here.
    const bool closed = _close(fd) == 0;
    if (n != static_cast<int>(html.size()) || !closed) {
      // The result is ignored; the caller gets the write error either way.
      fs::remove(path, ec);
      return Errorf("cannot write {}", Quote(UTF8(path)));
    }
    return UTF8(path);
  }
  return Errorf("cannot write a page in {}: every name tried was taken", Quote(dir));
}

}  // namespace veltrano::platform
