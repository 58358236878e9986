/*
 * Holds the part of the file layer that is the same on every platform, including the atomic
 * replace built from the backend's steps.
 */
#include "internal/base/fileio.h"

namespace veltrano::fileio {

const Error& NotExist() {
  static const Error kNotExist = Error::Sentinel("file does not exist");
  return kNotExist;
}

std::filesystem::path PathFromUTF8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, int mode) {
  const std::filesystem::path dir = path.parent_path();
  VT_TRY(MkdirAll(dir));
  std::filesystem::path tmp = path;
  // += adds to the file name without a separator, so the temporary file shares path's folder and
  // the rename stays within it.
  tmp += ".tmp";
  if (Status st = WriteFileSynced(tmp, bytes, mode); !st.ok()) {
    RemoveQuietly(tmp);
    return st;
  }
  if (Status st = Rename(tmp, path); !st.ok()) {
    RemoveQuietly(tmp);
    return st;
  }
  return SyncDir(dir);
}

}  // namespace veltrano::fileio
