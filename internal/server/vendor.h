// The vendor's web addresses, fixed when the program is built.
//
// The settings page opens the download and help pages through the platform's
// browser opener; nothing in the program fetches them.
#pragma once

#include <string_view>

namespace veltrano::server {

inline constexpr std::string_view kDownloadPage = "https://veltrano.app/download";
inline constexpr std::string_view kHelpPage = "https://veltrano.app/help";

}  // namespace veltrano::server
