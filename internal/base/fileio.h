// Durable file operations, one backend per platform.
//
// WriteFileSynced returns only once the bytes have reached the disk, and
// Rename + SyncDir make the rename itself durable, so a file replaced through
// "<name>.tmp" is, after a crash or power cut, either the old or the new one
// in full. All functions are safe from any thread; none keeps state.
//
// Paths hold UTF-8 text; PathFromUTF8 builds one from a UTF-8 string so that
// names outside the system's code page survive on Windows. Error messages
// name the path as UTF-8.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace veltrano::fileio {

// Identity of "the file does not exist" errors from ReadFile and Rename.
const Error& NotExist();

// The path for UTF-8 text, whatever the platform's narrow encoding.
std::filesystem::path PathFromUTF8(std::string_view utf8);

// The whole file. A missing file fails with an error that Is(NotExist()).
Result<std::string> ReadFile(const std::filesystem::path& path);

// Whether anything (file, folder, dangling link) has that name.
bool Exists(const std::filesystem::path& path);

// Creates dir and its missing parents with owner-only permission (0700). An
// existing folder is left as it is; an empty name is the current folder.
Status MkdirAll(const std::filesystem::path& dir);

// Creates or truncates path with the given permission bits (also applied to a
// file that already existed), writes the bytes and flushes them to the disk.
// Windows has no such bits; files there inherit the folder's access.
Status WriteFileSynced(const std::filesystem::path& path, std::string_view bytes, int mode = 0600);

// Renames from over to, replacing to. A missing `from` fails with an error
// that Is(NotExist()).
Status Rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes the folder's entries (a rename within it) to the disk. A no-op
// where the platform's rename is already durable or cannot be flushed.
Status SyncDir(const std::filesystem::path& dir);

// Removes path; a missing file is no error.
void RemoveQuietly(const std::filesystem::path& path);

// Replaces path in full or not at all: creates its folder (MkdirAll), writes
// the bytes to path + ".tmp" with WriteFileSynced, renames that over path and
// flushes the folder. Returns the first error; a failed write or rename
// removes the ".tmp" file again.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, int mode = 0600);

// Appending, for a log: a descriptor opened for appending and created
// owner-only (0600) when missing, or -1; its size; writes straight to the
// system, unbuffered, answering how many bytes reached the file.
int OpenAppend(const std::filesystem::path& path);
std::int64_t SizeOf(int fd);
std::int64_t WriteAll(int fd, std::string_view data);
void CloseFd(int fd);

}  // namespace veltrano::fileio
