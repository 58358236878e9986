// RFC 3339 time texts as the API and config.json carry them: date, time,
// up to nine fractional-second digits with trailing zeros dropped, and the
// zone offset or "Z" for UTC.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace veltrano {

using Clock = std::chrono::system_clock;
using Time = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

Time Now();

// Formats t in the local time zone (or UTC when `utc` is set).
std::string FormatRFC3339(Time t, bool utc = false);

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)". "t" and "z" are accepted
// in place of "T" and "Z".
Result<Time> ParseRFC3339(std::string_view text);

// Local date and time as "YYYY-MM-DD HH:MM:SS.mmm" (log lines).
std::string FormatLogStamp(Time t);

// Local date and time as "YYYYMMDD-HHMMSS" (names of set-aside files).
std::string FormatFileStamp(Time t);

}  // namespace veltrano
