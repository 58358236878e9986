/*
 * Names the download folder under the temporary folder; the ownership check has nothing to do
 * here.
 */
#include "internal/update/folder.h"
#include "internal/update/update.h"

namespace veltrano::update {

Status OwnFolder(const std::filesystem::path&) { return OK(); }

std::string DownloadFolder() {
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  // u8string gives UTF-8, where string() would use the ANSI code page.
  const std::u8string dir = (tmp / "Veltrano-update").u8string();
  return std::string(dir.begin(), dir.end());
}

}  // namespace veltrano::update
