// File helpers of the importers: bounded reads, sorted folder listings and
// UTF-8 path texts. Every reader here treats the files as foreign: a file
// that is too large is refused before it is read, and nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace veltrano::importer {

// Larger files are not what the importers look for (manifests and entries are
// a few kilobytes), and are refused without reading them.
inline constexpr std::uintmax_t kMaxForeignFile = 16u << 20;

// The whole file, or an error; files above `limit` bytes fail with "%s is
// larger than N MiB".
Result<std::string> readForeign(const std::filesystem::path& path,
                                std::uintmax_t limit = kMaxForeignFile);

// The regular files (links followed) directly in dir whose names begin with
// prefix and end with suffix, the suffix compared without regard to ASCII
// letter case, in byte order of their names. A missing or unreadable folder
// gives none.
std::vector<std::filesystem::path> listFiles(const std::filesystem::path& dir,
                                             std::string_view prefix, std::string_view suffix);

// The path as UTF-8 text, in the platform's own separators.
std::string pathText(const std::filesystem::path& p);
// root (UTF-8) joined with each of parts.
std::filesystem::path Under(const std::string& root, std::initializer_list<const char*> parts);

// True when path names an existing regular file (links followed).
bool isFile(const std::filesystem::path& p);
// True when path names an existing folder (links followed).
bool isDir(const std::filesystem::path& p);

}  // namespace veltrano::importer
