// Calendar dates and RFC 3339 stamps for the points and the sync. The clock is a parameter so
// that tests can fix "now"; local time follows the TZ environment variable as it is at each call.
#pragma once

#include <chrono>
#include <string>

namespace uvo {

using SystemTime = std::chrono::system_clock::time_point;

// The local calendar date of `now` as YYYY-MM-DD.
std::string local_date(SystemTime now);

// The local calendar date of the instant exactly 86400 s before `now`, taken with the UTC
// offset in force at that earlier instant. On the day after a 23-hour day this can be two
// calendar days back during its first hour.
std::string local_yesterday(SystemTime now);

// `now` in local time as RFC 3339: YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits (the
// fewest that hold the sub-second part exactly; none when it is zero) and the numeric offset
// (+00:00 for UTC, never Z).
std::string local_rfc3339(SystemTime now);

// `now` in UTC in the same form, always ending in +00:00.
std::string utc_rfc3339(SystemTime now);

}  // namespace uvo
