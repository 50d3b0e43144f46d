// Time stamps for generated transcript lines: milliseconds since 1970 written as RFC 3339,
// in UTC with "Z" or shifted to a local offset with "+hh:mm" / "-hh:mm".
#pragma once

#include <cstdint>
#include <string>

namespace uvo::bench {

// "YYYY-MM-DD" of the UTC day holding `unix_ms`.
std::string utc_date(std::int64_t unix_ms);

// Appends an RFC 3339 text with milliseconds; offset 0 is written as "Z".
void append_rfc3339(std::string& out, std::int64_t unix_ms, int offset_minutes);

}  // namespace uvo::bench
