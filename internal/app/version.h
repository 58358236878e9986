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

// The system this build runs on, as the log and the web API name it.
#ifdef _WIN32
inline constexpr std::string_view kOS = "windows";
#else
inline constexpr std::string_view kOS = "linux";
#endif

// The processor, in the two spellings in use: Go's and Debian's (the log and
// the Linux packages) and Windows's (the Windows installer).
#if defined(__x86_64__) || defined(_M_X64)
inline constexpr std::string_view kArchDebian = "amd64";
inline constexpr std::string_view kArchWindows = "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
inline constexpr std::string_view kArchDebian = "arm64";
inline constexpr std::string_view kArchWindows = "arm64";
#else
inline constexpr std::string_view kArchDebian = "unknown";
inline constexpr std::string_view kArchWindows = "unknown";
#endif

// The spelling that this system's update packages carry in the manifest.
#ifdef _WIN32
inline constexpr std::string_view kUpdateArch = kArchWindows;
#else
inline constexpr std::string_view kUpdateArch = kArchDebian;
#endif

}  // namespace veltrano::app
