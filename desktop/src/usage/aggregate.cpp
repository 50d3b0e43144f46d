/*
 * Keeps running sums of per-file transcript results and turns them into the statistics record. add
 * and remove both go through apply, which walks one file's hour, day, model and day-token tallies
 * and moves each matching entry up or down. Every entry carries a count of the file tallies behind
 * it, and tally erases the entry when that count reaches zero on removal. record reads these maps
 * and orders keys by their text, so each key can be inserted at the end of its sorted map; it
 * takes the longest main session from the front of an ordered set. A file must be removed with the
 * same path and stats it was added with.
 */
#include "usage/aggregate.hpp"

#include <algorithm>

#include "transcripts/utc_time.hpp"

namespace uvo {
namespace {

// Collects the day keys of a map and sorts them with date_text_less, because unordered maps yield
// their keys in no fixed order.
template <class Map>
std::vector<std::int32_t> days_in_text_order(const Map& map) {
  std::vector<std::int32_t> days;
  days.reserve(map.size());
  for (const auto& entry : map) days.push_back(entry.first);
  std::sort(days.begin(), days.end(), date_text_less);
  return days;
}

// Adds or takes back `more`; unsigned sums wrap, so taking back is exact in every case.
void shift(std::uint64_t& total, std::uint64_t more, bool adding) {
  total = adding ? total + more : total - more;
}

void shift(ModelUsage& total, const ModelUsage& more, bool adding) {
  shift(total.inputTokens, more.inputTokens, adding);
  shift(total.outputTokens, more.outputTokens, adding);
  shift(total.cacheReadInputTokens, more.cacheReadInputTokens, adding);
  shift(total.cacheCreationInputTokens, more.cacheCreationInputTokens, adding);
}

// The entry of `key`, made when adding; when taking back, the entry is gone once `done` says
// that nothing is counted in it any more.
template <class Map, class Key, class Change, class Done>
void tally(Map& map, const Key& key, bool adding, Change&& change, Done&& done) {
  // When adding, try_emplace makes a value-initialised entry for a new key; when removing, only an
  // existing entry is touched.
  auto at = adding ? map.try_emplace(key).first : map.find(key);
  if (at == map.end()) return;  // not reached for a file that was added before
  change(at->second);
  // Only removal can empty an entry, so the check runs only then. For example, a day whose last
  // file tally is taken back is erased even if its message sum was already zero.
  if (!adding && done(at->second)) map.erase(at);
}

template <class Map, class Key, class Value>
void tally_value(Map& map, const Key& key, const Value& value, bool adding) {
  // Each file entry adds one tally to its key, so a model named in two files stays until both
  // files are removed.
  tally(
      map, key, adding,
      [&](auto& entry) {
        shift(entry.value, value, adding);
        shift(entry.tallies, 1, adding);
      },
      [](const auto& entry) { return entry.tallies == 0; });
}

void count(std::uint64_t& counter, bool adding) {
  shift(counter, 1, adding);
}

}  // namespace

std::vector<DailyActivity> build_daily_activity(
    const std::unordered_map<std::int32_t, DayActivityTally>& days) {
  std::vector<DailyActivity> activity;
  activity.reserve(days.size());
  for (const std::int32_t day : days_in_text_order(days)) {
    const DayActivityTally& tally = days.at(day);
    activity.push_back({format_date(day), tally.messages, tally.sessions.size(), tally.tool_calls});
  }
  return activity;
}

void RunningAggregate::add(const std::string& path, const SessionFileStats& file) {
  apply(path, file, true);
}

void RunningAggregate::remove(const std::string& path, const SessionFileStats& file) {
  apply(path, file, false);
}

void RunningAggregate::apply(const std::string& path, const SessionFileStats& file, bool adding) {
  // Only main files count as sessions, but every file adds its user lines plus distinct requests
  // to total_messages_.
  if (file.is_main) count(total_sessions_, adding);
  shift(total_messages_, file.message_count(), adding);
  for (const HourTally& hour : file.user_hours) {
    tally(
        hours_, hour.day, adding,
        [&](HourRow& row) {
          // hours_held counts the hours of this row with a nonzero tally. When adding, an hour
          // still at zero is counted before its tally rises to one. When removing, the hour is
          // uncounted once its tally falls back to zero, and the row goes when none remain.
          std::uint64_t& tallies = row.tallies[hour.hour];
          if (tallies == 0) ++row.hours_held;
          shift(row.user_lines[hour.hour], hour.user_lines, adding);
          count(tallies, adding);
          if (tallies == 0) --row.hours_held;
        },
        [](const HourRow& row) { return row.hours_held == 0; });
  }
  for (const DayTally& day : file.days) {
    // A file day adds to the day's sessions only for a main file with messages that day. The inner
    // map counts such files per session id, so two files of one session give one session, and
    // removing one of them keeps that session.
    const bool with_session = file.is_main && day.messages > 0;
    tally(
        days_, day.day, adding,
        [&](DayActivityTally& total) {
          shift(total.messages, day.messages, adding);
          shift(total.tool_calls, day.tool_calls, adding);
          count(total.tallies, adding);
          if (with_session) {
            tally(
                total.sessions, file.session_id, adding,
                [&](std::uint64_t& files) { count(files, adding); },
                [](std::uint64_t files) { return files == 0; });
          }
        },
        [](const DayActivityTally& total) { return total.tallies == 0; });
  }
  // Model totals are keyed by name; day tokens name their model through the file's own index into
  // file.models.
  for (const ModelTotals& model : file.models)
    tally_value(models_, model.model, model.usage, adding);
  for (const DayModelTally& tokens : file.day_tokens) {
    tally(
        day_tokens_, tokens.day, adding,
        [&](auto& by_model) {
          tally_value(by_model, file.models[tokens.model].model, tokens.tokens, adding);
        },
        [](const auto& by_model) { return by_model.empty(); });
  }
  // The set holds only main files with messages. erase finds the entry by the same message count
  // and path text, which is why the file must be unchanged when removed.
  if (file.is_main && file.message_count() > 0) {
    const Contender contender{file.message_count(), &path, &file};
    if (adding)
      main_sessions_.insert(contender);
    else
      main_sessions_.erase(contender);
  }
}

StatsCache RunningAggregate::record(std::int32_t today) const {
  StatsCache stats;
  stats.version = 1;
  stats.lastComputedDate = format_date(today);
  stats.totalSessions = total_sessions_;
  stats.totalMessages = total_messages_;
  stats.dailyActivity = build_daily_activity(days_);
  stats.dailyModelTokens.reserve(day_tokens_.size());
  // Sorted keys let each emplace_hint at end append without a search; the inner per-model maps are
  // std::map and already come out in name order.
  for (const std::int32_t day : days_in_text_order(day_tokens_)) {
    DailyModelTokens& tokens = stats.dailyModelTokens.emplace_back();
    tokens.date = format_date(day);
    for (const auto& [model, sum] : day_tokens_.at(day)) {
      tokens.tokensByModel.emplace_hint(tokens.tokensByModel.end(), model, sum.value);
    }
  }
  for (const auto& [model, usage] : models_) {
    stats.modelUsage.emplace_hint(stats.modelUsage.end(), model, usage.value);
  }
  if (!main_sessions_.empty()) {
    // LongestFirst puts the most messages first and, on a tie, the smallest path, so the front
    // entry is the longest session.
    const Contender& longest = *main_sessions_.begin();
    stats.longestSession = LongestSession{longest.file->session_id,
                                          longest.file->duration_seconds(), longest.messages};
  }
  // Hours in the order of their key texts ("…:1" < "…:10" < "…:2"), so that every key goes in
  // at the end of the map.
  static constexpr std::array<std::uint8_t, 24> kHoursInTextOrder{
      0, 1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 2, 20, 21, 22, 23, 3, 4, 5, 6, 7, 8, 9};
  // The first day in text order with a timed user line becomes firstSessionDate; with no such day
  // the field stays absent.
  const std::vector<std::int32_t> user_days = days_in_text_order(hours_);
  if (!user_days.empty()) stats.firstSessionDate = format_date(user_days.front());
  for (const std::int32_t day : user_days) {
    const HourRow& row = hours_.at(day);
    for (const std::uint8_t hour : kHoursInTextOrder) {
      // An hour gets a key only while a file tally is behind it.
      if (row.tallies[hour] == 0) continue;
      stats.hourCounts.emplace_hint(stats.hourCounts.end(), hour_key(day, hour),
                                    row.user_lines[hour]);
    }
  }
  return stats;
}

}  // namespace uvo
