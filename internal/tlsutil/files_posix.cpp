/*
 * Implements the file helpers with POSIX calls and turns their failures into errors naming the
 * operation and the path. To replace a file durably, a caller goes through WriteFileSynced on a
 * temporary name, RenameOver, then SyncDir on the folder, so the contents are stored before the
 * final name points to them. No state is kept between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "internal/tlsutil/files.h"

namespace veltrano::tlsutil {
namespace {

// Reads errno, so it must run before a close() or another call that may overwrite it.
Error SysErr(std::string_view op, const std::string& path) {
  return Errorf("{} {}: {}", op, path, std::strerror(errno));
}

}  // namespace

Status MkdirAll(const std::string& dir) {
  if (dir.empty()) return Error("mkdir: empty folder name");
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return OK();
    return Errorf("mkdir {}: not a folder", dir);
  }
  auto slash = dir.find_last_of('/');
  // Parents come first: "a/b/c" makes "a", then "a/b". A slash at index 0 ends the recursion, so
  // "/x" does not recurse into an empty name.
  if (slash != std::string::npos && slash > 0) VT_TRY(MkdirAll(dir.substr(0, slash)));
  // EEXIST is accepted because another process can make the folder after the stat() above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return SysErr("mkdir", dir);
  return OK();
}

Status WriteFileSynced(const std::string& path, std::string_view data, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return SysErr("create", path);
  // The mode of open() is masked by umask and ignored for an existing file.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    auto err = SysErr("chmod", path);
    ::close(fd);
    return err;
  }
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto err = SysErr("write", path);
      ::close(fd);
      return err;
    }
    // write() may take fewer bytes than asked, so the loop goes on with the rest.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    auto err = SysErr("sync", path);
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return SysErr("close", path);
  return OK();
}

Status RenameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return SysErr("rename", from);
  return OK();
}

Status SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return SysErr("open", dir);
  int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) return SysErr("sync", dir);
  return OK();
}

}  // namespace veltrano::tlsutil
