// Fuzzes the RFC 3339 parser: any text either fails or gives a well-formed UTC date-time whose
// date and hour key format cleanly.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transcripts/utc_time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = uvo::parse_rfc3339(text);
  if (!parsed) return 0;
  if (parsed->second_of_day >= 86400 || parsed->nanosecond >= 2000000000u) std::abort();
  // Only leap seconds carry a whole extra second.
  if (parsed->nanosecond >= 1000000000u && parsed->second_of_day % 60 != 59) std::abort();
  const std::string date = uvo::format_date(parsed->day);
  if (date.size() < 10 || date[date.size() - 3] != '-' || date[date.size() - 6] != '-')
    std::abort();
  const std::string key = uvo::hour_key(parsed->day, parsed->hour());
  if (key.compare(0, date.size(), date) != 0 || key[date.size()] != ':') std::abort();
  // A "Z" text names its UTC date and hour directly.
  if (size >= 20 && (text.back() == 'Z' || text.back() == 'z') &&
      (text.substr(0, 10) != date ||
       std::atoi(std::string(text.substr(11, 2)).c_str()) != parsed->hour())) {
    std::abort();
  }
  return 0;
}
