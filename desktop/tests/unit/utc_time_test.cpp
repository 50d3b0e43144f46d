// RFC 3339 time stamps converted to UTC, and the date and hour-key texts built from them.
#include <gtest/gtest.h>

#include "transcripts/utc_time.hpp"

namespace uvo {
namespace {

// Wanted result of one parse: the day as format_date prints it, seconds since UTC midnight, and
// the fraction in nanoseconds.
struct Expected {
  std::string date;
  std::uint32_t second_of_day;
  std::uint32_t nanosecond;
};

// Turns a parse result into one text, "none" when there is no result, so a wrongly accepted input
// shows its whole parsed value in the failure.
std::string describe(const std::optional<UtcDateTime>& time) {
  if (!time) return "none";
  return format_date(time->day) + " " + std::to_string(time->second_of_day) + " " +
         std::to_string(time->nanosecond);
}

// Offsets are undone into UTC: 01:30+02:00 moves back two hours across midnight to 23:30 of the
// day before, 23*3600+1800 = 84600. Fraction digits past nine are cut, not rounded, so
// ".1234567891234" gives 123456789. A leap second is kept as second 86399 with nanosecond
// 1000000000. Years pushed outside 0000–9999 print with a sign and may be longer than four digits:
// "-0001", "+10000".
TEST(UtcTime, ParsesRfc3339AndConvertsToUtc) {
  const struct {
    const char* text;
    std::optional<Expected> expected;
  } cases[] = {
      {"2026-01-02T03:04:05Z", Expected{"2026-01-02", 11045, 0}},
      {"2026-01-02T03:04:05.123Z", Expected{"2026-01-02", 11045, 123000000}},
      {"2026-01-02T03:04:05.123456789Z", Expected{"2026-01-02", 11045, 123456789}},
      {"2026-01-02T03:04:05.1234567891234Z", Expected{"2026-01-02", 11045, 123456789}},
      {"2026-01-02T01:30:00+02:00", Expected{"2026-01-01", 23 * 3600 + 1800, 0}},
      {"2026-12-31T23:30:00-01:00", Expected{"2027-01-01", 1800, 0}},
      {"2024-02-29T12:00:00-00:00", Expected{"2024-02-29", 43200, 0}},
      {"2026-01-02t03:04:05z", Expected{"2026-01-02", 11045, 0}},
      {"2026-01-02 03:04:05Z", Expected{"2026-01-02", 11045, 0}},
      {"2026-06-30T23:59:60Z", Expected{"2026-06-30", 86399, 1000000000}},
      {"0000-01-01T00:30:00+01:00", Expected{"-0001-12-31", 84600, 0}},
      {"9999-12-31T23:30:00-01:00", Expected{"+10000-01-01", 1800, 0}},
      {"2026-01-02T03:04:05", std::nullopt},
      {"2026-01-02T03:04:05.Z", std::nullopt},
      {"2026-01-02T03:04Z", std::nullopt},
      {"2026-02-29T03:04:05Z", std::nullopt},
      {"2026-13-01T03:04:05Z", std::nullopt},
      {"2026-00-01T03:04:05Z", std::nullopt},
      {"2026-01-32T03:04:05Z", std::nullopt},
      {"2026-01-02T24:00:00Z", std::nullopt},
      {"2026-01-02T03:60:00Z", std::nullopt},
      {"2026-01-02T03:04:61Z", std::nullopt},
      {"2026-01-02T03:04:05+0200", std::nullopt},
      {"2026-01-02T03:04:05+24:00", std::nullopt},
      {"2026-01-02T03:04:05Z ", std::nullopt},
      {"2026-01-02X03:04:05Z", std::nullopt},
      {"26-01-02T03:04:05Z", std::nullopt},
      {"+2026-01-02T03:04:05Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Labels any failure inside this iteration with the input text.
    SCOPED_TRACE(c.text);
    const auto parsed = parse_rfc3339(c.text);
    if (!c.expected) {
      EXPECT_EQ(describe(parsed), "none");
      continue;
    }
    // Ends the whole test on failure, since the lines after it dereference parsed.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(format_date(parsed->day), c.expected->date);
    EXPECT_EQ(parsed->second_of_day, c.expected->second_of_day);
    EXPECT_EQ(parsed->nanosecond, c.expected->nanosecond);
  }
}

// Hours in the key are printed without padding, so 9 gives ":9", not ":09".
TEST(UtcTime, HourKeysHaveNoLeadingZero) {
  const std::int32_t day = days_from_civil(2026, 3, 4);
  EXPECT_EQ(hour_key(day, 0), "2026-03-04:0");
  EXPECT_EQ(hour_key(day, 9), "2026-03-04:9");
  EXPECT_EQ(hour_key(day, 23), "2026-03-04:23");
  EXPECT_EQ(parse_rfc3339("2026-03-04T09:15:00Z")->hour(), 9);
}

// Dates compare by their printed text, not by time: "-0001" sorts before "-0002", and "+10000"
// before "-0001" because '+' comes before '-' in ASCII.
TEST(UtcTime, DatesOrderAsTheirTexts) {
  const std::int32_t year_minus_two = days_from_civil(-2, 6, 1);
  const std::int32_t year_minus_one = days_from_civil(-1, 6, 1);
  const std::int32_t year_ten_thousand = days_from_civil(10000, 1, 1);
  const std::int32_t ordinary = days_from_civil(2026, 1, 1);
  EXPECT_TRUE(date_text_less(days_from_civil(2025, 12, 31), ordinary));
  EXPECT_TRUE(date_text_less(year_minus_one, year_minus_two));     // "-0001" < "-0002"
  EXPECT_TRUE(date_text_less(year_ten_thousand, year_minus_one));  // "+" < "-"
  EXPECT_TRUE(date_text_less(year_minus_two, ordinary));
  EXPECT_FALSE(date_text_less(ordinary, ordinary));
}

// From 23:59:59.5 to 00:01:30.4 is 90.9 seconds, counted as 90; to 00:01:30.5 is exactly 91. An
// end before the start gives 0, not a negative count.
TEST(UtcTime, WholeSecondsDropTheFraction) {
  const auto a = *parse_rfc3339("2026-01-01T23:59:59.500Z");
  EXPECT_EQ(whole_seconds_between(a, *parse_rfc3339("2026-01-02T00:01:30.400Z")), 90u);
  EXPECT_EQ(whole_seconds_between(a, *parse_rfc3339("2026-01-02T00:01:30.500Z")), 91u);
  EXPECT_EQ(whole_seconds_between(a, a), 0u);
  EXPECT_EQ(whole_seconds_between(*parse_rfc3339("2026-01-03T00:00:00Z"), a), 0u);
}

}  // namespace
}  // namespace uvo
