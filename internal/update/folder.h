// The download folder's ownership, one backend per platform.
#pragma once

#include <filesystem>

#include "internal/base/result.h"

namespace veltrano::update {

// Makes sure that dir is a real folder that only this user can enter, so
// that nobody can swap a verified file before it is installed. A folder of
// this user with wider permission is narrowed to 0700; a link, or a folder
// of another user (the system's temporary folder is shared on Linux), is
// refused. A no-op on Windows, whose temporary folder is the user's own.
Status OwnFolder(const std::filesystem::path& dir);

}  // namespace veltrano::update
