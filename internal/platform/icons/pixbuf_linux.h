// Pictures drawn by gdk-pixbuf, which is loaded at the first such picture
// (icon_linux.cpp says why it is not linked).
#pragma once

#include <string_view>

#include "internal/base/result.h"
#include "internal/platform/icons/icon.h"

namespace veltrano::platform {

// Draws a picture with gdk-pixbuf's loader of `type` ("svg", "xpm", "jpeg"),
// chosen by the caller and never guessed from the bytes. With a size, the
// picture is drawn to fit into size x size, its aspect kept; without one
// (0), at its own size. Pictures above 4096 pixels either way are refused.
Result<rgbaImage> drawWithPixbuf(const char* type, std::string_view bytes, int size);

}  // namespace veltrano::platform
