// The path of the running program file, for the sign-in auto-start entry.
#pragma once

#include <string>

namespace veltrano::app {

// UTF-8; empty when the system cannot tell.
std::string ExecutablePath();

}  // namespace veltrano::app
