// Build constants shared by the entry point, the application object and the
// web API.
#pragma once

#include <string_view>

// The project's version, generated from CMakeLists.txt into the build.
#include "internal/app/version_number.h"

namespace veltrano::app {

inline constexpr std::string_view kProductName = "Veltrano";
inline constexpr std::string_view kVersion = VELTRANO_VERSION;
// "direct" builds install their own updates; a "store" build gets none.
inline constexpr std::string_view kDistribution = "direct";

}  // namespace veltrano::app
