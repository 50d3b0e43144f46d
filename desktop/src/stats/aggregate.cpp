/*
 * Merges the per-file transcript statistics into one StatsCache. Session, message and model totals
 * are summed per file, while per-day activity, per-day model tokens and per-hour user lines are
 * gathered in hash maps. These are then emitted sorted by date text. The longest main session and
 * the earliest user-hour day are tracked during the same pass.
 */
#include "stats/aggregate.hpp"

#include <algorithm>
#include <optional>

#include "stats/utc_time.hpp"

namespace uvo {
namespace {

// Orders days by date_text_less, the same order as their date texts, because the hash map's own
// order is unspecified.
template <class Map>
std::vector<std::int32_t> days_in_text_order(const Map& map) {
  std::vector<std::int32_t> days;
  days.reserve(map.size());
  for (const auto& entry : map) days.push_back(entry.first);
  std::sort(days.begin(), days.end(), date_text_less);
  return days;
}

// Counts distinct ids by their text, not their address, sorting and then deduplicating the copied
// pointer vector. For example, ids "b", "a", "b" give 2.
std::uint64_t distinct_count(std::vector<const std::string*> ids) {
  std::sort(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  return static_cast<std::uint64_t>(
      std::unique(ids.begin(), ids.end(),
                  [](const std::string* a, const std::string* b) { return *a == *b; }) -
      ids.begin());
}

void add_usage(ModelUsage& total, const ModelUsage& more) {
  total.inputTokens += more.inputTokens;
  total.outputTokens += more.outputTokens;
  total.cacheReadInputTokens += more.cacheReadInputTokens;
  total.cacheCreationInputTokens += more.cacheCreationInputTokens;
}

}  // namespace

std::vector<DailyActivity> build_daily_activity(
    const std::unordered_map<std::int32_t, DayActivityTally>& days) {
  std::vector<DailyActivity> activity;
  activity.reserve(days.size());
  for (const std::int32_t day : days_in_text_order(days)) {
    const DayActivityTally& tally = days.at(day);
    activity.push_back({format_date(day), tally.messages, distinct_count(tally.sessions), tally.tool_calls});
  }
  return activity;
}

StatsCache aggregate_file_stats(const std::map<std::string, SessionFileStats>& file_stats,
                                std::int32_t today) {
  StatsCache stats;
  std::unordered_map<std::int32_t, DayActivityTally> days;
  // One key per day and hour. Hours take the low 5 bits, so day 19000 at hour 13 packs to 19000 *
  // 32 + 13 = 608013.
  std::unordered_map<std::int64_t, std::uint64_t> hours;  // day << 5 | hour
  std::unordered_map<std::int32_t, std::map<std::string, std::uint64_t>> day_tokens;
  std::optional<std::int32_t> first_day;
  const SessionFileStats* longest = nullptr;
  std::uint64_t longest_count = 0;

  for (const auto& [path, file] : file_stats) {
    if (file.is_main) ++stats.totalSessions;
    stats.totalMessages += file.message_count();
    for (const HourTally& hour : file.user_hours) {
      hours[(std::int64_t{hour.day} << 5) | hour.hour] += hour.user_lines;
      // The first session date comes only from user hours, so a file without user lines never sets
      // it.
      if (!first_day || date_text_less(hour.day, *first_day)) first_day = hour.day;
    }
    for (const DayTally& day : file.days) {
      DayActivityTally& tally = days[day.day];
      tally.messages += day.messages;
      tally.tool_calls += day.tool_calls;
      // Only main files count as sessions, and only on days where they had messages. The pointer
      // refers into `file_stats`, which outlives `days`.
      if (file.is_main && day.messages > 0) tally.sessions.push_back(&file.session_id);
    }
    for (const ModelTotals& model : file.models) add_usage(stats.modelUsage[model.model], model.usage);
    for (const DayModelTally& tokens : file.day_tokens) {
      // `tokens.model` is an index into the same file's model list, and it selects the model name
      // the tokens are filed under.
      day_tokens[tokens.day][file.models[tokens.model].model] += tokens.tokens;
    }
    // The first file with the most messages keeps the place.
    if (file.is_main && file.message_count() > longest_count) {
      longest_count = file.message_count();
      longest = &file;
    }
  }

  stats.version = 1;
  stats.lastComputedDate = format_date(today);
  stats.dailyActivity = build_daily_activity(days);
  stats.dailyModelTokens.reserve(day_tokens.size());
  for (const std::int32_t day : days_in_text_order(day_tokens)) {
    // Moves each day's token map out, since `day_tokens` is not used after this loop.
    stats.dailyModelTokens.push_back({format_date(day), std::move(day_tokens[day])});
  }
  if (longest) {
    stats.longestSession = LongestSession{longest->session_id, longest->duration_seconds(), longest_count};
  }
  if (first_day) stats.firstSessionDate = format_date(*first_day);
  // Unpacks each key again: the day from the bits above 5 and the hour from the low 5 bits.
  for (const auto& [slot, count] : hours) {
    stats.hourCounts.emplace(hour_key(static_cast<std::int32_t>(slot >> 5), static_cast<int>(slot & 31)),
                             count);
  }
  return stats;
}

}  // namespace uvo
