// Cover pictures on Windows: a player's picture decoded and scaled with the
// Windows Imaging Component, then written as PNG. Windows only.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "internal/base/result.h"

namespace veltrano::platform {

// Decodes `picture` (any format WIC reads: PNG, JPEG, BMP, GIF...), asks
// `fit` for the size to scale its w x h to, and answers the scaled picture
// as PNG. Works on any thread, with or without COM started there.
Result<std::string> scaleCoverPicture(
    const std::string& picture, const std::function<Result<std::pair<int, int>>(int, int)>& fit);

}  // namespace veltrano::platform
