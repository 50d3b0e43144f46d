// Turning the per-file results of the transcript cache into the aggregate usage record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "stats/records.hpp"
#include "stats/session_file_stats.hpp"

namespace uvo {

// What all files contributed to one UTC day.
struct DayActivityTally {
  std::uint64_t messages = 0;
  std::uint64_t tool_calls = 0;
  std::vector<const std::string*> sessions;  // ids of main sessions with a message that day
};

// One entry per day, in the order of the date texts; `sessionCount` counts distinct ids.
std::vector<DailyActivity> build_daily_activity(
    const std::unordered_map<std::int32_t, DayActivityTally>& days);

// The aggregate of all held files, computed on `today` (a UTC day). Files are taken in the
// map's order, which settles ties of the longest session.
StatsCache aggregate_file_stats(const std::map<std::string, SessionFileStats>& file_stats,
                                std::int32_t today);

}  // namespace uvo
