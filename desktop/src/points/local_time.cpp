/*
 * Turns a SystemTime into local or UTC calendar text. break_down splits the instant into whole
 * seconds for localtime_r or gmtime_r and a nanosecond remainder. The formatters then build either
 * a date or an RFC 3339 timestamp, using the shortest fitting fraction and the zone offset.
 */
#include "points/local_time.hpp"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace uvo {
namespace {

struct BrokenDown {
  std::tm fields{};
  long nanoseconds = 0;  // 0 to 999999999
};

enum class Zone { Local, Utc };

BrokenDown break_down(SystemTime now, Zone zone) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());
  // Floor toward the past so that instants before 1970 keep a non-negative fraction.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  BrokenDown out;
  // Example: 1.5 s before the epoch floors to -2 s, leaving 500000000 ns.
  out.nanoseconds = static_cast<long>((since_epoch - seconds).count());
  const std::time_t whole = static_cast<std::time_t>(seconds.count());
  if (zone == Zone::Local) {
    // localtime_r need not look at TZ again; tzset makes a changed TZ take effect.
    tzset();
    localtime_r(&whole, &out.fields);
  } else {
    gmtime_r(&whole, &out.fields);
  }
  return out;
}

std::string format_date(const std::tm& t) {
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  return text;
}

std::string format_fraction(long nanoseconds) {
  if (nanoseconds == 0) return {};
  char text[32];
  // Uses 3, 6 or 9 digits depending on the trailing zeros: 250000000 ns gives .250, 1000 ns gives
  // .000001, 1500 ns gives .000001500, and 0 gives nothing.
  if (nanoseconds % 1000000 == 0)
    std::snprintf(text, sizeof text, ".%03ld", nanoseconds / 1000000);
  else if (nanoseconds % 1000 == 0)
    std::snprintf(text, sizeof text, ".%06ld", nanoseconds / 1000);
  else
    std::snprintf(text, sizeof text, ".%09ld", nanoseconds);
  return text;
}

// "+HH:MM"/"-HH:MM"; an offset with seconds (old local mean times) is rounded to the minute.
std::string format_offset(long offset_seconds) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  // Example: -3725 s plus 30, divided by 60, gives 62 minutes, so the result is -01:02.
  const long minutes = (std::labs(offset_seconds) + 30) / 60;
  char text[32];
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
  return text;
}

std::string format_rfc3339(const BrokenDown& b, long offset_seconds) {
  char time_of_day[16];
  std::snprintf(time_of_day, sizeof time_of_day, "T%02d:%02d:%02d", b.fields.tm_hour,
                b.fields.tm_min, b.fields.tm_sec);
  return format_date(b.fields) + time_of_day + format_fraction(b.nanoseconds) +
         format_offset(offset_seconds);
}

}  // namespace

std::string local_date(SystemTime now) {
  return format_date(break_down(now, Zone::Local).fields);
}

std::string local_yesterday(SystemTime now) {
  // Takes the local date of the instant 86400 seconds earlier.
  return local_date(now - std::chrono::seconds(86400));
}

std::string local_rfc3339(SystemTime now) {
  const BrokenDown local = break_down(now, Zone::Local);
  // tm_gmtoff is the offset east of UTC that localtime_r filled in for this instant, including
  // daylight saving.
  return format_rfc3339(local, local.fields.tm_gmtoff);
}

std::string utc_rfc3339(SystemTime now) {
  return format_rfc3339(break_down(now, Zone::Utc), 0);
}

}  // namespace uvo
