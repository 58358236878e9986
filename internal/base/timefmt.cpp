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

std::time_t PortableTimegm(std::tm* tm) {
#ifdef _WIN32
  return _mkgmtime(tm);
#else
  return timegm(tm);
#endif
}

struct Broken {
  std::tm tm{};
  long offset = 0;  // seconds east of UTC
  long nanos = 0;
};

Broken Split(Time t, bool utc) {
  auto secs = duration_cast<seconds>(t.time_since_epoch());
  auto rem = t.time_since_epoch() - secs;
  if (rem.count() < 0) {
    secs -= seconds(1);
    rem += seconds(1);
  }
  Broken b;
  b.nanos = static_cast<long>(duration_cast<nanoseconds>(rem).count());
  std::time_t tt = static_cast<std::time_t>(secs.count());
  if (utc) {
#ifdef _WIN32
    gmtime_s(&b.tm, &tt);
#else
    gmtime_r(&tt, &b.tm);
#endif
    return b;
  }
#ifdef _WIN32
  localtime_s(&b.tm, &tt);
#else
  localtime_r(&tt, &b.tm);
#endif
  std::tm copy = b.tm;
  b.offset = static_cast<long>(PortableTimegm(&copy) - tt);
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
  if (!digits(0, 4, &year) || s.size() < 20 || s[4] != '-' || !digits(5, 2, &mon) ||
      s[7] != '-' || !digits(8, 2, &day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(11, 2, &hour) || s[13] != ':' || !digits(14, 2, &min) || s[16] != ':' ||
      !digits(17, 2, &sec)) {
    return bad;
  }
  if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 59) return bad;
  std::size_t pos = 19;
  long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long scale = 100000000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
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
    offset = (oh * 3600L + om * 60L) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad;
  }
  if (pos != s.size()) return bad;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  std::time_t tt = PortableTimegm(&tm);
  if (tm.tm_mday != day) return bad;  // 31 February and the like
  // Time counts nanoseconds in 64 bits: about the years 1678 to 2261.
  const long long secs = static_cast<long long>(tt) - offset;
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

std::string FormatFileStamp(Time t) {
  Broken b = Split(t, false);
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", b.tm.tm_year + 1900, b.tm.tm_mon + 1,
                     b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec);
}

}  // namespace veltrano
