/*
 * Chooses the folder for downloads and checks that a folder belongs to this user alone.
 * DownloadFolder works from the environment and creates a folder only in its temporary fallback;
 * OwnFolder needs one that exists.
 */
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "internal/proc/env.h"
#include "internal/update/folder.h"
#include "internal/update/update.h"

namespace veltrano::update {

Status OwnFolder(const std::filesystem::path& dir) {
  // lstat does not follow links, so a link to a proper folder still fails the S_ISDIR test below.
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return Errorf("update folder {}: cannot be read", dir.string());
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return Errorf("update folder {} is not this user's own folder", dir.string());
  // Any group or other bit triggers the change: 0750 & 077 is 050, so it becomes 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return Errorf("update folder {}: cannot make it private", dir.string());
  return OK();
}

namespace {

std::string absoluteEnv(const char* name) {
  std::string v = proc::Env(name);
  return v.starts_with('/') ? v : std::string();
}

}  // namespace

// The user's own cache folder, which no other account can take first. A
// user without a home gets a fresh private folder in the temporary one.
std::string DownloadFolder() {
  std::filesystem::path cache = absoluteEnv("XDG_CACHE_HOME");
  if (cache.empty()) {
    const std::string home = absoluteEnv("HOME");
    if (!home.empty()) cache = std::filesystem::path(home) / ".cache";
  }
  if (!cache.empty()) return (cache / "Veltrano" / "updates").string();

  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // mkdtemp replaces the X's in place and creates the folder with mode 0700, so each call gets a
  // new name.
  std::string templ = (tmp / "Veltrano-update-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return (tmp / "Veltrano-update-unavailable").string();
  return templ;
}

}  // namespace veltrano::update
