// The process environment, read the one way the program reads it: names in
// the system's own letter case and values as UTF-8. Safe from any thread as
// long as nothing in the program changes its environment, which nothing does
// once the program runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltrano::proc {

// The variable's value; nullopt when it is not set (a set but empty variable
// gives an empty text). Names are matched without regard to letter case, as
// Windows matches them: on POSIX systems an exact match wins, then the first
// name that differs only in case, so that buttons written on Windows work.
std::optional<std::string> LookupEnv(const std::string& name);

// The value of a variable matched exactly as the system matches names
// (case-sensitive on POSIX systems), or empty when it is not set.
std::string Env(const std::string& name);

}  // namespace veltrano::proc
