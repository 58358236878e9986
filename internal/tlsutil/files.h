// Small file helpers for the authority's folder. Safe from any thread for
// distinct paths.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace veltrano::tlsutil {

// Creates dir and its missing parents with owner-only permission (0700).
// An existing folder is left as it is.
Status MkdirAll(const std::string& dir);

// Writes data to `path` (created or truncated) with the given permission
// bits, and flushes it to stable storage before returning.
Status WriteFileSynced(const std::string& path, std::string_view data, int mode);

// Renames from over to, replacing an existing file.
Status RenameOver(const std::string& from, const std::string& to);

// Flushes the folder entry changes (renames) of dir; a no-op where the
// system has no such operation.
Status SyncDir(const std::string& dir);

Result<std::string> ReadWholeFile(const std::string& path);

}  // namespace veltrano::tlsutil
