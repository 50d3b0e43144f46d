// What the statistics keep of one transcript file: its session facts and its lines already
// tallied per UTC day, hour, request and model, so that aggregating all files never walks
// their lines again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transcripts/transcript_line.hpp"
#include "transcripts/utc_time.hpp"
#include "usage/records.hpp"

namespace uvo {

// User lines with a parsed time in one UTC hour.
struct HourTally {
  std::int32_t day = 0;
  std::uint8_t hour = 0;
  std::uint64_t user_lines = 0;
  bool operator==(const HourTally&) const = default;
};

// One UTC day of a file: its messages (user lines plus requests dated that day) and tool calls.
struct DayTally {
  std::int32_t day = 0;
  std::uint64_t messages = 0;
  std::uint64_t tool_calls = 0;
  bool operator==(const DayTally&) const = default;
};

struct ModelTotals {
  std::string model;
  ModelUsage usage;
  bool operator==(const ModelTotals&) const = default;
};

// Token sum of one model (an index into `SessionFileStats::models`) on one UTC day.
struct DayModelTally {
  std::int32_t day = 0;
  std::uint32_t model = 0;
  std::uint64_t tokens = 0;
  bool operator==(const DayModelTally&) const = default;
};

struct SessionFileStats {
  std::string session_id;
  bool is_main = false;
  std::uint64_t user_count = 0;
  std::uint64_t request_count = 0;  // distinct request ids of the assistant lines
  std::optional<std::string> first_prompt;
  std::optional<std::string> cwd;
  std::optional<std::string> git_branch;
  std::optional<std::string> first_timestamp;  // smallest raw time-stamp text of any line
  std::optional<std::string> last_timestamp;   // greatest raw time-stamp text of any line
  // Earliest and latest parsed time of the user and assistant lines, and how many there were.
  std::optional<UtcDateTime> earliest_time;
  std::optional<UtcDateTime> latest_time;
  std::uint64_t parsed_time_count = 0;

  std::vector<HourTally> user_hours;      // ascending by (day, hour)
  std::vector<DayTally> days;             // ascending by day; only days with a count
  std::vector<ModelTotals> models;        // requests with usage and a model, per model
  std::vector<DayModelTally> day_tokens;  // ascending by (day, model)

  std::uint64_t message_count() const { return user_count + request_count; }
  // Whole seconds from the earliest to the latest parsed time; 0 with fewer than two.
  std::uint64_t duration_seconds() const;
  bool operator==(const SessionFileStats&) const = default;
};

// Collects the read lines of one file, or of one stretch of a file; stretches are joined in
// file order before the result is finished.
class SessionFileAccumulator {
 public:
  void add(const JsonlLine& line);
  // Appends the lines of the stretch that follows this one in the file.
  void append(SessionFileAccumulator&& later);
  SessionFileStats finish(std::string session_id, bool is_main) &&;

 private:
  struct RequestRecord {
    std::optional<JsonlTokenUsage> usage;
    std::uint32_t model = 0;  // index into model_names_; 0 is the empty name
    std::optional<std::int32_t> day;
  };

  std::uint32_t intern_model(std::string_view model);
  void note_raw_timestamp(std::string_view text);
  void note_time(const UtcDateTime& time);

  std::uint64_t user_count_ = 0;
  std::unordered_map<std::int64_t, std::uint64_t> user_hours_;  // day * 24 + hour
  std::optional<std::int32_t> first_user_day_;

  bool prompt_found_ = false;
  bool user_seen_ = false;
  std::optional<std::string> first_prompt_;
  std::optional<std::string> cwd_;
  std::optional<std::string> git_branch_;

  std::optional<std::string> first_timestamp_;
  std::optional<std::string> last_timestamp_;
  std::optional<UtcDateTime> earliest_time_;
  std::optional<UtcDateTime> latest_time_;
  std::uint64_t parsed_time_count_ = 0;

  std::unordered_map<std::int32_t, std::uint64_t> dated_tool_calls_;
  std::uint64_t undated_tool_calls_ = 0;
  // Model names by number, and the number of each name: a file may name any number of models.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::vector<std::string> model_names_{std::string()};
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> model_ids_;
  std::uint32_t last_model_ = 0;
  std::unordered_map<std::string, RequestRecord> requests_;
};

}  // namespace uvo
