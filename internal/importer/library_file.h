// The file operations behind library.json, one backend per platform.
//
// WriteFileAtomic leaves the target either as it was or replaced in full:
// the bytes go to "<name>.tmp", reach the disk, and are renamed over the
// target. All functions are safe from any thread and keep no state.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace veltrano::importer::libfile {

// Identity of "the file does not exist" errors from ReadFile.
const Error& NotExist();

// The whole file. A missing file fails with an error that Is(NotExist()).
Result<std::string> ReadFile(const std::string& path);

// Creates the folder of path if it is missing (owner-only permission), writes
// the bytes to path + ".tmp" (owner read and write), flushes them to the disk,
// renames the ".tmp" file over path and flushes the folder. Returns the first
// error; a failed rename leaves the ".tmp" file behind.
Status WriteFileAtomic(const std::string& path, std::string_view bytes);

// Moves path aside to path + suffix, or to path + suffix + "-2", "-3" ... when
// that name is taken, so that no earlier file is replaced. Returns the new
// name. A missing path fails with an error that Is(NotExist()).
Result<std::string> SetAside(const std::string& path, const std::string& suffix);

}  // namespace veltrano::importer::libfile
