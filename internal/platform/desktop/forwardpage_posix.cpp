/*
 * Chooses the folder for forwarding pages and writes a page there under a fresh random name.
 * Writing first makes sure the folder is this user's own and closed to others, then sweeps old
 * pages, and only then creates the file. That order keeps deletion and writing out of a folder
 * that failed the check.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

#include "internal/base/quote.h"
#include "internal/platform/desktop/forwardpage.h"

namespace veltrano::platform {

namespace {

std::string ErrText(int err) { return std::generic_category().message(err); }

std::string RandomName() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "open-";
  // Four draws give four hex digits each, 16 in all; a draw of 0x1234abcd adds "dcba", lowest
  // digit first.
  for (int i = 0; i < 4; ++i) {
    unsigned v = rd();
    for (int j = 0; j < 4; ++j, v >>= 4) s += kHex[v & 15];
  }
  return s + ".html";
}

// The folder exists, is no link, belongs to this user and is closed to
// everyone else (a folder of ours that is not is closed now).
Status OwnFolder(const std::string& dir) {
  // Makes only the last level, so a missing parent is an error. An existing entry passes here and
  // is judged by the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Errorf("cannot make the folder {}: {}", Quote(dir), ErrText(errno));
  struct stat st {};
  // lstat describes a link itself, not its target, so a link to a folder fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0)
    return Errorf("cannot use the folder {}: {}", Quote(dir), ErrText(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return Errorf("cannot use the folder {}: it is not a folder of this user's", Quote(dir));
  // 077 selects the group and other bits: mode 0755 leaves 055, so the folder is set to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return Errorf("cannot close the folder {} to other users: {}", Quote(dir), ErrText(errno));
  return OK();
}

}  // namespace

std::string ForwardPageDir(const std::string& dataDir) {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // A relative, missing or non-folder value falls through to the data folder.
  if (run != nullptr && run[0] == '/' && ::stat(run, &st) == 0 && S_ISDIR(st.st_mode))
    return std::string(run) + "/veltrano";
  return dataDir + "/run";
}

Result<std::string> WriteForwardPage(const std::string& dir, const std::string& url) {
  VT_TRY(OwnFolder(dir));
  SweepForwardPages(dir);
  const std::string html = ForwardPageHTML(url);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string path = dir + "/" + RandomName();
    // O_EXCL makes an existing name fail rather than be overwritten, 0600 applies from creation,
    // and O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Errorf("cannot write {}: {}", Quote(path), ErrText(errno));
    std::size_t done = 0;
    int err = 0;
    while (done < html.size()) {
      // write may take only part of the text, so the loop goes on from what is done; an
      // interrupted call is repeated.
      const ssize_t n = ::write(fd, html.data() + done, html.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of zero bytes counts as an I/O error, or the loop could spin forever.
        err = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // close can report a late write failure, but an earlier error is kept as the cause.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(path.c_str());
      return Errorf("cannot write {}: {}", Quote(path), ErrText(err));
    }
    return path;
  }
  return Errorf("cannot write a page in {}: every name tried was taken", Quote(dir));
}

}  // namespace veltrano::platform
