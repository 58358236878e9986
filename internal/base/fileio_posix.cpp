#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "internal/base/fileio.h"

namespace veltrano::fileio {
namespace {

std::string ErrText(int err) {
  std::string msg = strerror(err);
  if (!msg.empty()) msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  return msg;
}

// "open /x/config.json: permission denied", the form people know from tools.
Error OpError(const char* op, const std::filesystem::path& path, int err) {
  Error e = Errorf("{} {}: {}", op, path.string(), ErrText(err));
  return err == ENOENT ? NotExist().WithMessage(e.message()) : e;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (a delayed write error) is seen.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

Result<std::string> ReadFile(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return OpError("open", path, errno);
  // Read straight into a string of the file's size: a big library grown in
  // small appends costs several times its own reading at start. The file
  // may still grow or shrink meanwhile; reading goes on to its end.
  struct stat st {};
  std::size_t want = 65536;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    want = static_cast<std::size_t>(st.st_size) + 1;
  std::string out(want, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == out.size()) out.resize(out.size() * 2);
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OpError("read", path, errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

bool Exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Status MkdirAll(const std::filesystem::path& dir) {
  if (dir.empty()) return OK();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return OK();
    return OpError("mkdir", dir, ENOTDIR);
  }
  const bool has_parent = dir.has_parent_path() && dir.parent_path() != dir;
  if (has_parent) VT_TRY(MkdirAll(dir.parent_path()));
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return OK();
    return OpError("mkdir", dir, errno);
  }
  // The new folder's entry must survive a crash as much as the file in it.
  return SyncDir(has_parent ? dir.parent_path() : std::filesystem::path("."));
}

Status WriteFileSynced(const std::filesystem::path& path, std::string_view bytes, int mode) {
  const auto perm = static_cast<mode_t>(mode);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perm));
  if (fd.get() < 0) return OpError("open", path, errno);
  // open() masks the mode with the umask and ignores it for an existing file.
  if (::fchmod(fd.get(), perm) != 0) return OpError("chmod", path, errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OpError("write", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return OpError("sync", path, errno);
  if (fd.Close() != 0) return OpError("close", path, errno);
  return OK();
}

Status Rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int err = errno;
    Error e = Errorf("rename {} {}: {}", from.string(), to.string(), ErrText(err));
    return err == ENOENT ? NotExist().WithMessage(e.message()) : e;
  }
  return OK();
}

Status SyncDir(const std::filesystem::path& dir) {
  const std::filesystem::path d = dir.empty() ? std::filesystem::path(".") : dir;
  Fd fd(::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return OpError("open", d, errno);
  if (::fsync(fd.get()) != 0) {
    // Some file systems cannot sync a folder at all; their renames are as
    // durable as they will get.
    if (errno == EINVAL || errno == ENOTSUP) return OK();
    return OpError("sync", d, errno);
  }
  return OK();
}

void RemoveQuietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

int OpenAppend(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

std::int64_t SizeOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

std::int64_t WriteAll(int fd, std::string_view data) {
  std::int64_t done = 0;
  while (done < static_cast<std::int64_t>(data.size())) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

void CloseFd(int fd) { ::close(fd); }

}  // namespace veltrano::fileio
