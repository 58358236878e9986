// The computer's host name as the operating system reports it: the one place
// that asks, for the name the phones are shown and the name in the local
// certificate authority.
#pragma once

#include <string>

namespace veltrano {

// The host name (on Windows, its DNS host name); empty when it cannot be
// read.
std::string SystemHostName();

}  // namespace veltrano
