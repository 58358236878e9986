/*
 * Converts between Time, a nanosecond count since 1970, and its text forms. The formatters go
 * through Split, which breaks a Time into calendar fields, nanoseconds and a zone offset, while
 * ParseRFC3339 checks the text field by field and builds the count from DaysFromCivil. Both
 * directions rest on the same day arithmetic, and only the local zone is asked of the C library.
 * No state is kept between calls.
 */
#include "internal/base/timefmt.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>
#include <ctime>

#include "internal/base/quote.h"

namespace veltrano {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Calendar arithmetic of our own (proleptic Gregorian, UTC), so that parsing
// and UTC formatting accept and give the same results on every platform: the
// C library's timegm/_mkgmtime and gmtime ranges differ (Windows refuses
// years before 1970).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day falls at the end of its year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Division rounds toward zero, so negative years are shifted first to get the floor.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The formula gives the days before each month counted from March: 0 for March, 31 for April, 61
  // for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, std::tm* tm) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count before dividing by 365, so that the last day of a
  // leap year does not spill into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // Undoes the March-based year: January and February go back to the following calendar year.
  tm->tm_year = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2)) - 1900;
  tm->tm_mon = static_cast<int>(m) - 1;
  tm->tm_mday = static_cast<int>(d);
}

int DaysInMonth(int year, int mon) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return mon == 2 && leap ? 29 : kDays[mon - 1];
}

void SplitUTC(long long secs, std::tm* tm) {
  long long days = secs / 86400;
  long long rem = secs % 86400;
  // Times before 1970 leave a negative remainder: -1 becomes day -1 with 86399 seconds, which is
  // 1969-12-31 23:59:59.
  if (rem < 0) rem += 86400, --days;
  CivilFromDays(days, tm);
  tm->tm_hour = static_cast<int>(rem / 3600);
  tm->tm_min = static_cast<int>(rem / 60 % 60);
  tm->tm_sec = static_cast<int>(rem % 60);
}

// Reads the fields as if they were UTC, whatever zone they were made for; Split relies on this to
// find the offset.
long long TmToSecsUTC(const std::tm& tm) {
  return DaysFromCivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                       static_cast<unsigned>(tm.tm_mday)) *
             86400 +
         tm.tm_hour * 3600LL + tm.tm_min * 60LL + tm.tm_sec;
}

struct Broken {
  std::tm tm{};
  long offset = 0;  // seconds east of UTC
  long nanos = 0;
};

Broken Split(Time t, bool utc) {
  auto secs = duration_cast<seconds>(t.time_since_epoch());
  auto rem = t.time_since_epoch() - secs;
  // Rounds down, so the nanoseconds are never negative: half a second before 1970 becomes second
  // -1 plus 500000000 ns.
  if (rem.count() < 0) {
    secs -= seconds(1);
    rem += seconds(1);
  }
  Broken b;
  b.nanos = static_cast<long>(duration_cast<nanoseconds>(rem).count());
  if (!utc) {
    std::time_t tt = static_cast<std::time_t>(secs.count());
#ifdef _WIN32
    const bool local = localtime_s(&b.tm, &tt) == 0;
#else
    const bool local = localtime_r(&tt, &b.tm) != nullptr;
#endif
    // Outside the range the platform knows zones for, the time is given in UTC.
    if (local) {
      // Local fields read as UTC differ from the true count by the zone offset: 01:00 local at
      // second 0 gives 3600.
      b.offset = static_cast<long>(TmToSecsUTC(b.tm) - secs.count());
      return b;
    }
  }
  // Clears anything a failed local conversion may have left in the fields.
  b.tm = std::tm{};
  SplitUTC(secs.count(), &b.tm);
  return b;
}

}  // namespace

Time Now() { return std::chrono::time_point_cast<nanoseconds>(Clock::now()); }

std::string FormatRFC3339(Time t, bool utc) {
  Broken b = Split(t, utc);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", b.tm.tm_year + 1900,
                                b.tm.tm_mon + 1, b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min,
                                b.tm.tm_sec);
  if (b.nanos != 0) {
    // Padding to nine digits keeps the leading zeros: 50000000 ns becomes "050000000" and then
    // ".05".
    std::string frac = fmt::format("{:09}", b.nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (b.offset == 0) {
    out += 'Z';
  } else {
    long off = b.offset < 0 ? -b.offset : b.offset;
    out += fmt::format("{}{:02}:{:02}", b.offset < 0 ? '-' : '+', off / 3600, (off / 60) % 60);
  }
  return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
  const Error bad = Errorf("parsing time {}: not an RFC 3339 date-time", Quote(s));
  // Reads exactly n digits at pos, and fails without touching out when the text is too short or
  // holds anything else.
  auto digits = [&](std::size_t pos, std::size_t n, int* out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
      v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
  };
  int year, mon, day, hour, min, sec;
  // The length test must come before the fixed positions are indexed. The shortest valid text has
  // 20 characters: 19 for date and time, and a "Z".
  if (!digits(0, 4, &year) || s.size() < 20 || s[4] != '-' || !digits(5, 2, &mon) ||
      s[7] != '-' || !digits(8, 2, &day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(11, 2, &hour) || s[13] != ':' || !digits(14, 2, &min) || s[16] != ':' ||
      !digits(17, 2, &sec)) {
    return bad;
  }
  // The month must be in range before DaysInMonth uses it as a table index further down.
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 59) return bad;
  std::size_t pos = 19;
  long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long scale = 100000000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      // Digits after the ninth are read but dropped, so longer fractions are cut, not rounded.
      if (pos - start < 9) nanos += (s[pos] - '0') * scale, scale /= 10;
      ++pos;
    }
    if (pos == start) return bad;
  }
  long offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!digits(pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !digits(pos + 4, 2, &om) || oh > 23 || om > 59) {
      return bad;
    }
    // The offset is subtracted below to reach UTC: 12:00+02:00 is 10:00Z.
    offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad;
  }
  if (pos != s.size()) return bad;
  if (day > DaysInMonth(year, mon)) return bad;  // 31 February and the like
  // Time counts nanoseconds since 1970 in 64 bits: about the years 1678 to
  // 2262, on every platform.
  const long long secs = DaysFromCivil(year, static_cast<unsigned>(mon),
                                       static_cast<unsigned>(day)) *
                             86400 +
                         hour * 3600LL + min * 60LL + sec - offset;
  // One second is held back at the limit so that adding the fraction cannot overflow the 64-bit
  // count.
  constexpr long long kMaxSecs = INT64_MAX / 1000000000 - 1;
  if (secs < -kMaxSecs || secs > kMaxSecs) {
    return Errorf("parsing time {}: year out of range", Quote(s));
  }
  return Time(seconds(secs)) + nanoseconds(nanos);
}

std::string FormatLogStamp(Time t) {
  Broken b = Split(t, false);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", b.tm.tm_year + 1900,
                     b.tm.tm_mon + 1, b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec,
                     b.nanos / 1000000);
}

// Carries neither fraction nor zone, so two times within the same second give the same text, as
// can times in an hour repeated when clocks go back.
std::string FormatFileStamp(Time t) {
  Broken b = Split(t, false);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", b.tm.tm_year + 1900, b.tm.tm_mon + 1,
                     b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec);
}

}  // namespace veltrano
