// The user's points record (points, level, daily streak, achievements and the statistics totals
// already credited), kept in "state.json" in the data folder and grown by every recompute.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "points/local_time.hpp"
#include "usage/records.hpp"

namespace uvo {

// An unlocked badge. Field order is the order of the JSON keys.
struct Achievement {
  std::string id;
  std::string name;
  std::string description;
  std::string unlockedAt;  // local RFC 3339 with a numeric offset
  bool operator==(const Achievement&) const = default;
};

// A default-constructed record is the all-zero state. Field order is the order of the JSON keys.
struct PointsState {
  std::uint64_t totalPoints = 0;
  std::uint64_t level = 0;
  std::uint64_t currentStreak = 0;
  std::optional<std::string> lastActiveDate;  // local YYYY-MM-DD
  std::vector<Achievement> achievements;      // in the order of unlocking
  std::uint64_t countedMessages = 0;
  std::uint64_t countedSessions = 0;
  std::uint64_t countedToolCalls = 0;
  std::uint64_t countedOutputTokens = 0;
  std::uint64_t countedDays = 0;

  // Reads the record from the file's text: the object form (keys in any order, unknown keys
  // skipped, a repeated key refused, `lastActiveDate` optional) or the array form of ten values.
  // Only blanks, tabs, line feeds and carriage returns may follow; a byte-order mark is refused.
  // Throws JsonReadError.
  static PointsState parse(std::string_view text);

  // The file form: two-space indent, ": " between key and value, no line break at the end.
  std::string serialize_pretty() const;

  bool operator==(const PointsState&) const = default;
};

// Compact writers (no blanks, absent `lastActiveDate` as null): the reply of "get_points", the
// payload of "points-updated" and of "achievement-unlocked". to_json() of records.hpp works too.
void append_json(std::string& out, const Achievement& record);
void append_json(std::string& out, const PointsState& record);

// Totals of the statistics that points are credited for (plain unsigned 64-bit sums).
std::uint64_t tool_call_sum(const StatsCache& stats);
std::uint64_t output_token_sum(const StatsCache& stats);

// The path of "state.json" in the data folder; creates the folder when missing.
std::filesystem::path points_state_path();

// The shell keeps one engine behind a uvo::PoisonMutex for the whole run.
class PointsEngine {
 public:
  PointsState state;

  // Reads "state.json"; a missing, unreadable or unparsable file gives the all-zero state. Never
  // writes; an existing file that could not be used is moved aside by the first save.
  static PointsEngine load();

  // Credits the growth of `stats` since the last update and the streak bonus, updates the level,
  // unlocks achievements, saves "state.json" and returns the achievements unlocked by this call
  // in table order. `now` fixes the clock (local today, yesterday and `unlockedAt`).
  // `counting` says whether the statistics hold every transcript, so that the counted values
  // follow them also down (files deleted or truncated), or may lack transcripts that are there but
  // cannot be read: then the counted values never go down, so that those are not credited a
  // second time when they return, and growth is measured from the last such statistics, since
  // the counted values may hold those transcripts' share.
  enum class Counting { follow, partial };
  std::vector<Achievement> update(const StatsCache& stats, Counting counting = Counting::follow);
  std::vector<Achievement> update(const StatsCache& stats, SystemTime now,
                                  Counting counting = Counting::follow);

  // Writes `state` to "state.json" crash-safely. A failed write is ignored; the next update
  // writes again.
  void save();

 private:
  // The five values the counted values are kept for, as the statistics of one update give them.
  struct UsageCounts {
    std::uint64_t messages = 0, sessions = 0, tool_calls = 0, output_tokens = 0, days = 0;
  };
  // The statistics of the last update made with Counting::partial since the last full one.
  std::optional<UsageCounts> partial_base_;
  // Set when load() found a file it could not use: keep it beside the new one before the
  // first save replaces it.
  bool keep_unusable_file_before_save_ = false;
};

}  // namespace uvo
