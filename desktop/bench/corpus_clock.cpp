/*
 * Turns Unix milliseconds into calendar fields with integer arithmetic only, then prints them as a
 * UTC day or an RFC 3339 stamp. civil_from_ms does the splitting for both public functions.
 * append_rfc3339 first moves the instant by the offset, so the fields it prints are local wall
 * time, and the suffix says how far that is from UTC.
 */
#include "corpus_clock.hpp"

#include <cstdio>
#include <cstdlib>

namespace uvo::bench {
namespace {

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second, millis;
};

// Division that rounds toward minus infinity: floor_div(-1, 86'400'000) gives 0 minus 1, that is
// -1, where plain / would give 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 to a proleptic Gregorian date (the well-known era algorithm).
CivilTime civil_from_ms(std::int64_t unix_ms) {
  const std::int64_t days = floor_div(unix_ms, 86'400'000);
  // Always in [0, 86'400'000) because days was floored; for unix_ms -1 it is 86'399'999, which the
  // fields below turn into 23:59:59.999 of the day before.
  const std::int64_t ms_of_day = unix_ms - days * 86'400'000;
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::int64_t year = yoe + era * 400 + (month <= 2);
  return {year,
          month,
          day,
          static_cast<unsigned>(ms_of_day / 3'600'000),
          static_cast<unsigned>(ms_of_day / 60'000 % 60),
          static_cast<unsigned>(ms_of_day / 1000 % 60),
          static_cast<unsigned>(ms_of_day % 1000)};
}

}  // namespace

std::string utc_date(std::int64_t unix_ms) {
  const CivilTime t = civil_from_ms(unix_ms);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(t.year), t.month,
                t.day);
  return text;
}

void append_rfc3339(std::string& out, std::int64_t unix_ms, int offset_minutes) {
  const CivilTime t = civil_from_ms(unix_ms + std::int64_t{offset_minutes} * 60'000);
  char text[48];
  int length = std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03u",
                             static_cast<long long>(t.year), t.month, t.day, t.hour, t.minute,
                             t.second, t.millis);
  // An offset of 0 prints "Z"; -300 gives magnitude 300 and the suffix "-05:00", and 330 gives
  // "+05:30".
  if (offset_minutes == 0) {
    text[length++] = 'Z';
  } else {
    const int magnitude = std::abs(offset_minutes);
    length += std::snprintf(text + length, sizeof text - length, "%c%02d:%02d",
                            offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  }
  out.append(text, static_cast<std::size_t>(length));
}

}  // namespace uvo::bench
