// The computer's host name as the operating system reports it.
#pragma once

#include <string>

namespace veltrano::tlsutil {

// Empty when the name cannot be read.
std::string SystemHostName();

}  // namespace veltrano::tlsutil
