// UTC date-times taken from transcript time stamps: parsing RFC 3339 texts, and the date and
// hour-key texts under which the statistics count them.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uvo {

// An instant in UTC: a calendar day (counted from 1970-01-01), the second of that day and a
// fraction in nanoseconds. A leap second (:60) is held as second :59 with a fraction of one
// second or more, so that it still sorts after :59 and before the next minute.
struct UtcDateTime {
  std::int32_t day = 0;
  std::uint32_t second_of_day = 0;
  std::uint32_t nanosecond = 0;

  int hour() const { return static_cast<int>(second_of_day / 3600); }
  auto operator<=>(const UtcDateTime&) const = default;
};

// Parses an RFC 3339 date-time with a numeric offset or Z and converts it to UTC. Beyond the
// strict form it accepts a lower-case t or z, a blank in place of the T, and any number of
// fraction digits (nanoseconds past the ninth digit are dropped).
std::optional<UtcDateTime> parse_rfc3339(std::string_view text);

std::int32_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The "%Y-%m-%d" text of a day: four-digit zero-padded years from 0 to 9999, a signed year of
// at least four digits outside that range ("-0001-12-31", "+10000-01-01").
void append_date(std::string& out, std::int32_t day);
std::string format_date(std::int32_t day);

// Orders days as their date texts compare byte by byte. For the years 0 to 9999 this is time
// order; signed years outside that range sort as their texts do.
bool date_text_less(std::int32_t a, std::int32_t b);

// "YYYY-MM-DD:H", the hour without a leading zero.
std::string hour_key(std::int32_t day, int hour);

// Whole seconds from `earlier` to `later`, the fraction dropped, never below zero.
std::uint64_t whole_seconds_between(const UtcDateTime& earlier, const UtcDateTime& later);

// The current UTC day.
std::int32_t today_utc();

}  // namespace uvo
