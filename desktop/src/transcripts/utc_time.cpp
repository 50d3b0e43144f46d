/*
 * Converts transcript time stamps to and from a count of days since 1970-01-01. parse_rfc3339
 * checks each field at a fixed position, turns the local date and time into seconds through
 * days_from_civil, subtracts the zone offset and splits the result into a UTC day and a second of
 * that day. append_date goes back through civil_from_days and writes the date text, which
 * format_date, hour_key and date_text_less build on; whole_seconds_between and today_utc work on
 * the same day count.
 */
#include "transcripts/utc_time.hpp"

#include <chrono>

namespace uvo {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Reads exactly `count` decimal digits at `pos`.
bool read_digits(std::string_view text, std::size_t pos, std::size_t count, unsigned& value) {
  if (pos + count > text.size()) return false;
  unsigned result = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // The byte is widened as unsigned, so one below '0' wraps to a huge value and fails the digit
    // > 9 test, just as a byte above '9' does.
    const unsigned digit = static_cast<unsigned char>(text[pos + i]) - '0';
    if (digit > 9) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, which parse_rfc3339 checks before calling; 1900 gets 28 days in
  // February, 2000 gets 29.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (after H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t days) {
  // Shifts the count to start at 0000-03-01, so each 400-year era of 146097 days begins in March
  // and the leap day closes the year. Day 0 gives era 4, day_of_era 135080, year_of_era 369,
  // day_of_year 306, mp 10, hence 1970-01-01.
  days += 719468;
  // Floors the division for negative counts, so dates before 0000-03-01 fall into negative eras.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // mp counts months from March: 0 is March, 10 is January, 11 is February.
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
  return {year, month, day};
}

void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  char digits[24];
  std::size_t length = 0;
  do {
    digits[length++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = length; i < width; ++i) out.push_back('0');
  while (length > 0) out.push_back(digits[--length]);
}

bool year_has_plain_text(std::int32_t day) {
  // Computed once. Inside these bounds every date text has four year digits, so comparing the day
  // numbers gives the same order as comparing the texts.
  static const std::int32_t first = days_from_civil(0, 1, 1);
  static const std::int32_t last = days_from_civil(9999, 12, 31);
  return day >= first && day <= last;
}

}  // namespace

std::int32_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as the last months of the previous year; (1970, 1, 1) becomes 1969
  // with day_of_year 306, which yields 0.
  year -= month <= 2;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return static_cast<std::int32_t>(era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468);
}

std::optional<UtcDateTime> parse_rfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  unsigned year, month, day, hour, minute, second;
  // Twenty bytes is the shortest full form, "YYYY-MM-DDTHH:MM:SSZ", so every fixed index up to 19
  // can be read.
  if (text.size() < 20) return std::nullopt;
  if (!read_digits(text, 0, 4, year) || text[4] != '-' || !read_digits(text, 5, 2, month) ||
      text[7] != '-' || !read_digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (!read_digits(text, 11, 2, hour) || text[13] != ':' || !read_digits(text, 14, 2, minute) ||
      text[16] != ':' || !read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }

  std::size_t pos = 19;
  std::uint32_t nanosecond = 0;
  // Scale reaches 0 after nine digits, so later digits add nothing; ".5" gives 500000000.
  if (text[pos] == '.') {
    ++pos;
    const std::size_t first_digit = pos;
    std::uint32_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanosecond += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first_digit) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;

  std::int64_t offset_seconds = 0;
  const char zone = text[pos];
  if (zone == 'Z' || zone == 'z') {
    ++pos;
  } else if (zone == '+' || zone == '-') {
    unsigned offset_hour, offset_minute;
    // The length is checked before text[pos + 3] is read; read_digits checks its own bounds.
    if (!read_digits(text, pos + 1, 2, offset_hour) || pos + 3 >= text.size() ||
        text[pos + 3] != ':' || !read_digits(text, pos + 4, 2, offset_minute) || offset_hour > 23 ||
        offset_minute > 59) {
      return std::nullopt;
    }
    // "+02:00" gives 7200, which is subtracted below to reach UTC.
    offset_seconds = static_cast<std::int64_t>(offset_hour * 3600 + offset_minute * 60);
    if (zone == '-') offset_seconds = -offset_seconds;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // This keeps second_of_day below 86400 while still ordering the instant after :59.999999999.
  if (second == 60) {
    second = 59;
    nanosecond += 1000000000;
  }
  const std::int64_t local =
      static_cast<std::int64_t>(days_from_civil(year, month, day)) * kSecondsPerDay +
      static_cast<std::int64_t>(hour * 3600 + minute * 60 + second);
  const std::int64_t utc = local - offset_seconds;
  // Floor division: utc = -1 gives utc_day -1 and second_of_day 86399.
  const std::int64_t utc_day = (utc >= 0 ? utc : utc - (kSecondsPerDay - 1)) / kSecondsPerDay;
  return UtcDateTime{static_cast<std::int32_t>(utc_day),
                     static_cast<std::uint32_t>(utc - utc_day * kSecondsPerDay), nanosecond};
}

void append_date(std::string& out, std::int32_t day) {
  const CivilDate date = civil_from_days(day);
  if (date.year >= 0 && date.year <= 9999) {
    append_padded(out, static_cast<std::uint64_t>(date.year), 4);
  } else {
    out.push_back(date.year < 0 ? '-' : '+');
    // The magnitude is padded to four digits after the sign, so year -1 is written "-0001".
    append_padded(out, static_cast<std::uint64_t>(date.year < 0 ? -date.year : date.year), 4);
  }
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
}

std::string format_date(std::int32_t day) {
  std::string out;
  append_date(out, day);
  return out;
}

bool date_text_less(std::int32_t a, std::int32_t b) {
  if (year_has_plain_text(a) && year_has_plain_text(b)) return a < b;
  return format_date(a) < format_date(b);
}

std::string hour_key(std::int32_t day, int hour) {
  std::string out;
  out.reserve(13);
  append_date(out, day);
  out.push_back(':');
  // Width 1 means no leading zero: hour 9 is "9", hour 13 is "13".
  append_padded(out, static_cast<std::uint64_t>(hour), 1);
  return out;
}

std::uint64_t whole_seconds_between(const UtcDateTime& earlier, const UtcDateTime& later) {
  std::int64_t seconds = (static_cast<std::int64_t>(later.day) - earlier.day) * kSecondsPerDay +
                         (static_cast<std::int64_t>(later.second_of_day) - earlier.second_of_day);
  std::int64_t nanos = static_cast<std::int64_t>(later.nanosecond) - earlier.nanosecond;
  // The nanosecond difference can reach two seconds with leap fractions, so whole seconds carry
  // first. A remainder below zero borrows one: 10.0 minus 9.5 gives seconds 1, nanos -500000000,
  // hence 0.
  seconds += nanos / 1000000000;
  nanos %= 1000000000;
  if (nanos < 0) --seconds;
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::int32_t today_utc() {
  const auto now = std::chrono::system_clock::now();
  // Flooring to days puts an instant before 1970 on the previous day, not on day 0.
  const auto days = std::chrono::floor<std::chrono::days>(now).time_since_epoch().count();
  return static_cast<std::int32_t>(days);
}

}  // namespace uvo
