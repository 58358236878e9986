// File operations behind the configuration store, one backend per platform.
//
// WriteFileSynced returns only once the bytes have reached the disk, and
// Rename + SyncDir make the rename itself durable, so a file replaced through
// "<name>.tmp" is, after a crash or power cut, either the old or the new one
// in full. All functions are safe from any thread; none keeps state.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace veltrano::config::fileio {

// Identity of "the file does not exist" errors from ReadFile and Rename.
const Error& NotExist();

// The whole file. A missing file fails with an error that Is(NotExist()).
Result<std::string> ReadFile(const std::filesystem::path& path);

// Creates dir and its missing parents with owner-only permission (0700).
Status MkdirAll(const std::filesystem::path& dir);

// Creates or truncates path with owner-only permission (0600), writes the
// bytes and flushes them to the disk.
Status WriteFileSynced(const std::filesystem::path& path, std::string_view bytes);

// Renames from over to, replacing to. A missing `from` fails with an error
// that Is(NotExist()).
Status Rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the folder's entries (a rename within it) to the disk. A no-op
// where the platform's rename is already durable or cannot be flushed.
Status SyncDir(const std::filesystem::path& dir);

// Removes path; a missing file is no error.
void RemoveQuietly(const std::filesystem::path& path);

}  // namespace veltrano::config::fileio
