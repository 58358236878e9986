/*
 * Reads, replaces and renames whole files through POSIX calls. Failures pass through errno into an
 * Error naming the operation and the path, and a missing file gets the NotExist identity so that
 * callers can tell it apart. WriteFileAtomic depends on its order: create the folder, write and
 * flush the ".tmp" file, close it, rename it, then flush the folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "internal/importer/library_file.h"

namespace veltrano::importer::libfile {
namespace {

std::string ErrText(int err) {
  std::string s = std::generic_category().message(err);
  // Lower-cased to read well after the "op path:" prefix: "Permission denied" becomes "permission
  // denied".
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

Error OpError(const char* op, const std::string& path, int err) {
  Error e = Errorf("{} {}: {}", op, path, ErrText(err));
  return err == ENOENT ? NotExist().WithMessage(e.message()) : e;
}

// Owns one descriptor and closes it on every way out of a scope. A negative value, as from a
// failed open, means there is nothing to close.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the outcome, which can carry a late write error.
  int Close() {
    const int rc = ::close(fd_);
    // Keeps the destructor from closing the number again, which another thread may have been given
    // meanwhile.
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string Dir(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status MkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return OK();
    return OpError("mkdir", dir, ENOTDIR);
  }
  const std::string parent = Dir(dir);
  // "/" and "." are their own parents, so this test ends the recursion.
  if (parent != dir) VT_TRY(MkdirAll(parent));
  // EEXIST means someone else created the folder after the stat above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return OpError("mkdir", dir, errno);
  return OK();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a dangling link also counts as a taken name.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

const Error& NotExist() {
  static const Error kNotExist = Error::Sentinel("file does not exist");
  return kNotExist;
}

Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return OpError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data arrived; try again.
      if (errno == EINTR) continue;
      return OpError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes) {
  const std::string dir = Dir(path);
  VT_TRY(MkdirAll(dir));
  // In the same folder as the target, so the rename stays within one file system.
  const std::string tmp = path + ".tmp";
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd.get() < 0) return OpError("open", tmp, errno);
    // An old ".tmp" left by a failed rename keeps its mode through O_TRUNC.
    if (::fchmod(fd.get(), 0600) != 0) return OpError("chmod", tmp, errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return OpError("write", tmp, errno);
      }
      // write may accept fewer bytes than asked; the loop goes on with the rest.
      done += static_cast<std::size_t>(n);
    }
    // Flushed before the rename, or a crash could leave the final name on incomplete contents.
    if (::fsync(fd.get()) != 0) return OpError("sync", tmp, errno);
    if (fd.Close() != 0) return OpError("close", tmp, errno);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, as building the message may change errno.
    const int err = errno;
    return Errorf("rename {} {}: {}", tmp, path, ErrText(err));
  }
  // Makes the rename itself durable. The new file is in place whatever
  // happens here, so a folder that cannot be flushed is no failure.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
  return OK();
}

Result<std::string> SetAside(const std::string& path, const std::string& suffix) {
  if (!Exists(path)) return OpError("rename", path, ENOENT);
  std::string to = path + suffix;
  for (int n = 2; Exists(to); ++n) to = path + suffix + "-" + std::to_string(n);
  if (::rename(path.c_str(), to.c_str()) != 0) {
    const int err = errno;
    Error e = Errorf("rename {} {}: {}", path, to, ErrText(err));
    // The file can still vanish between the check above and the rename.
    return err == ENOENT ? NotExist().WithMessage(e.message()) : e;
  }
  return to;
}

}  // namespace veltrano::importer::libfile
