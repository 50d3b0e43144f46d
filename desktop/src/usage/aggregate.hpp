// Turning the per-file results of the transcript cache into the aggregate usage record, kept as
// a running sum so that a refresh after a few changed files takes out their old contribution and
// puts in the new one instead of walking every held file again.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "usage/records.hpp"
#include "usage/session_file_stats.hpp"

namespace uvo {

// What all files contributed to one UTC day.
struct DayActivityTally {
  std::uint64_t messages = 0;
  std::uint64_t tool_calls = 0;
  std::uint64_t tallies = 0;  // file day tallies counted here; the day exists while any is
  // How many main files with a message that day carry each session id.
  std::unordered_map<std::string, std::uint64_t> sessions;
};

// One entry per day, in the order of the date texts; `sessionCount` counts distinct ids.
std::vector<DailyActivity> build_daily_activity(
    const std::unordered_map<std::int32_t, DayActivityTally>& days);

// The sums over a set of files. Every key of the record is held with the number of file tallies
// behind it, so that taking a file out again leaves exactly the sums of the remaining files: a
// key disappears when its last tally goes, even if its count was zero.
class RunningAggregate {
 public:
  // `path` identifies the file and settles ties of the longest session (the smallest path wins,
  // as when files are walked in path order); it must stay valid and unchanged until the file is
  // removed or the aggregate cleared.
  void add(const std::string& path, const SessionFileStats& file);
  // Takes out a file added before with the same path and the same, unchanged, result.
  void remove(const std::string& path, const SessionFileStats& file);
  void clear() { *this = RunningAggregate(); }

  // The record of the files held now, computed on `today` (a UTC day).
  StatsCache record(std::int32_t today) const;

 private:
  template <class T>
  struct Tallied {
    T value{};
    std::uint64_t tallies = 0;
  };
  // The user lines of one UTC day per hour, and the file hour tallies behind each hour.
  struct HourRow {
    std::array<std::uint64_t, 24> user_lines{};
    std::array<std::uint64_t, 24> tallies{};
    std::uint64_t hours_held = 0;  // hours with a tally; the row goes with the last
  };
  struct Contender {
    std::uint64_t messages;
    const std::string* path;
    const SessionFileStats* file;
  };
  struct LongestFirst {
    bool operator()(const Contender& a, const Contender& b) const {
      return a.messages != b.messages ? a.messages > b.messages : *a.path < *b.path;
    }
  };

  void apply(const std::string& path, const SessionFileStats& file, bool adding);

  std::uint64_t total_sessions_ = 0;
  std::uint64_t total_messages_ = 0;
  std::unordered_map<std::int32_t, DayActivityTally> days_;
  std::unordered_map<std::int32_t, HourRow> hours_;  // the days with a timed user line
  std::map<std::string, Tallied<ModelUsage>> models_;
  std::unordered_map<std::int32_t, std::map<std::string, Tallied<std::uint64_t>>> day_tokens_;
  std::set<Contender, LongestFirst> main_sessions_;  // main files with at least one message
};

}  // namespace uvo
