/*
 * Names a download folder per user id and vets a folder before files go into it.
 */
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/update/folder.h"
#include "internal/update/update.h"

namespace veltrano::update {

Status OwnFolder(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat does not follow a link, so the S_ISDIR test below sees the link itself and refuses it.
  if (::lstat(dir.c_str(), &st) != 0)
    return Errorf("update folder {}: cannot be read", dir.string());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return Errorf("update folder {} is not this user's own folder", dir.string());
  // Mode 0755 leaves 055 here and is narrowed; 0700 leaves 0 and skips chmod.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return Errorf("update folder {}: cannot make it private", dir.string());
  return OK();
}

std::string DownloadFolder() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return (tmp / fmt::format("Veltrano-update-{}", ::geteuid())).string();
}

}  // namespace veltrano::update
