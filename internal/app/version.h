// Build constants shared by the entry point, the application object and the
// web API.
#pragma once

#include <string_view>

namespace veltrano::app {

inline constexpr std::string_view kProductName = "Veltrano";
inline constexpr std::string_view kVersion = "1.0.2";
// "direct" builds install their own updates; a "store" build gets none.
inline constexpr std::string_view kDistribution = "direct";

}  // namespace veltrano::app
