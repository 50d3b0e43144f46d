// PointsEngine: loading and saving "state.json", and turning the growth of the statistics into
// points, streak, level and achievements.
#include "points/points.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "common/atomic_file.hpp"
#include "common/data_folder.hpp"
#include "common/log.hpp"
#include "common/read_file.hpp"

namespace uvo {
namespace {

constexpr std::string_view kLogTarget = "uvo_desktop::stats::points";

// What the achievement conditions look at.
struct UnlockFacts {
  const StatsCache& stats;
  std::uint64_t output_tokens;
  std::uint64_t tool_calls;
  std::uint64_t current_streak;
};

// A night-time hour key: the part after the last ":" (the whole key without one) is one or more
// decimal digits, optionally after a single "+", whose value fits in 32 bits and is below 4.
bool is_night_hour_key(std::string_view key) {
  const auto colon = key.rfind(':');
  std::string_view hour = colon == std::string_view::npos ? key : key.substr(colon + 1);
  if (!hour.empty() && hour.front() == '+') hour.remove_prefix(1);
  if (hour.empty()) return false;
  std::uint64_t value = 0;
  for (const char c : hour) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  return value < 4;
}

struct AchievementRule {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  bool (*unlocked)(const UnlockFacts&);
};

constexpr AchievementRule kAchievementRules[] = {
    {"first_steps", "First Steps", "Send your first message",
     [](const UnlockFacts& f) { return f.stats.totalMessages >= 1; }},
    {"thousand_club", "Thousand Club", "Send 1,000 messages",
     [](const UnlockFacts& f) { return f.stats.totalMessages >= 1000; }},
    {"token_millionaire", "Token Millionaire", "Generate 1M output tokens",
     [](const UnlockFacts& f) { return f.output_tokens >= 1000000; }},
    {"night_owl", "Night Owl", "Code between midnight and 4am",
     [](const UnlockFacts& f) {
       return std::any_of(
           f.stats.hourCounts.begin(), f.stats.hourCounts.end(),
           [](const auto& entry) { return entry.second > 0 && is_night_hour_key(entry.first); });
     }},
    {"marathon_coder", "Marathon Coder", "Have a session with 100+ messages",
     [](const UnlockFacts& f) {
       return f.stats.longestSession && f.stats.longestSession->messageCount >= 100;
     }},
    {"tool_master", "Tool Master", "Make 1,000 tool calls",
     [](const UnlockFacts& f) { return f.tool_calls >= 1000; }},
    {"streak_lord", "Streak Lord", "Maintain a 7-day streak",
     [](const UnlockFacts& f) { return f.current_streak >= 7; }},
    {"centurion", "Centurion", "Complete 100 sessions",
     [](const UnlockFacts& f) { return f.stats.totalSessions >= 100; }},
};

// Growth since the last update; a total that went down (transcripts deleted) grew by nothing.
std::uint64_t growth(std::uint64_t current, std::uint64_t counted) {
  return current > counted ? current - counted : 0;
}

bool has_achievement(const std::vector<Achievement>& list, std::string_view id) {
  return std::any_of(list.begin(), list.end(), [id](const Achievement& a) { return a.id == id; });
}

bool path_is_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

std::uint64_t tool_call_sum(const StatsCache& stats) {
  std::uint64_t sum = 0;
  for (const DailyActivity& day : stats.dailyActivity) sum += day.toolCallCount;
  return sum;
}

std::uint64_t output_token_sum(const StatsCache& stats) {
  std::uint64_t sum = 0;
  for (const auto& [model, usage] : stats.modelUsage) sum += usage.outputTokens;
  return sum;
}

std::filesystem::path points_state_path() {
  return data_file_path("state.json");
}

PointsEngine PointsEngine::load() {
  PointsEngine engine;
  const std::filesystem::path path = points_state_path();
  if (const auto text = read_whole_file(path)) {
    try {
      engine.state = PointsState::parse(*text);
      return engine;
    } catch (const std::exception&) {
      // Unusable content: the all-zero state below.
    }
  }
  engine.keep_unusable_file_before_save_ = path_is_taken(path);
  return engine;
}

void PointsEngine::save() {
  const std::filesystem::path path = points_state_path();
  if (keep_unusable_file_before_save_) {
    if (const auto kept = keep_unreadable_file(path); !kept.empty()) {
      log::warn(kLogTarget, "[points] Kept unreadable state.json as " + kept.string());
    }
    // Never write over a file the user had that could not be moved aside; try again next time.
    if (path_is_taken(path)) return;
    keep_unusable_file_before_save_ = false;
  }
  // A failed write is dropped: the state in memory stays, and the next update writes it again.
  (void)write_file_atomically(path, state.serialize_pretty());
}

std::vector<Achievement> PointsEngine::update(const StatsCache& stats, Counting counting) {
  return update(stats, std::chrono::system_clock::now(), counting);
}

std::vector<Achievement> PointsEngine::update(const StatsCache& stats, SystemTime now,
                                              Counting counting) {
  const std::uint64_t tool_calls = tool_call_sum(stats);
  const std::uint64_t output_tokens = output_token_sum(stats);
  const std::uint64_t days = stats.dailyActivity.size();
  const UsageCounts current{stats.totalMessages, stats.totalSessions, tool_calls, output_tokens,
                            days};
  const UsageCounts counted{state.countedMessages, state.countedSessions, state.countedToolCalls,
                            state.countedOutputTokens, state.countedDays};
  const UsageCounts from =
      counting == Counting::partial && partial_base_ ? *partial_base_ : counted;

  std::uint64_t gain =
      2 * growth(current.messages, from.messages) + 10 * growth(current.sessions, from.sessions) +
      3 * growth(current.tool_calls, from.tool_calls) + 50 * growth(current.days, from.days) +
      5 * (growth(current.output_tokens, from.output_tokens) / 1000);

  // Today is a local date, the activity dates are UTC dates; they are compared as text.
  const std::string today = local_date(now);
  const bool today_active =
      std::any_of(stats.dailyActivity.begin(), stats.dailyActivity.end(),
                  [&today](const DailyActivity& d) { return d.date == today; });
  if (today_active) {
    // "Today" is tested before "yesterday": in the last hour of a 25-hour day the instant 86400 s
    // earlier still falls on the same date, and the streak must not grow on every update then.
    if (state.lastActiveDate != today) {
      state.currentStreak =
          state.lastActiveDate == local_yesterday(now) ? state.currentStreak + 1 : 1;
    }
    gain += 10 * state.currentStreak;
    state.lastActiveDate = today;
  }

  state.totalPoints += gain;
  if (counting == Counting::follow) {
    state.countedMessages = current.messages;
    state.countedSessions = current.sessions;
    state.countedToolCalls = current.tool_calls;
    state.countedOutputTokens = current.output_tokens;
    state.countedDays = current.days;
    partial_base_.reset();
  } else {
    state.countedMessages += growth(current.messages, from.messages);
    state.countedSessions += growth(current.sessions, from.sessions);
    state.countedToolCalls += growth(current.tool_calls, from.tool_calls);
    state.countedOutputTokens += growth(current.output_tokens, from.output_tokens);
    state.countedDays += growth(current.days, from.days);
    partial_base_ = current;
  }
  state.level =
      static_cast<std::uint64_t>(std::sqrt(static_cast<double>(state.totalPoints) / 100.0));

  const UnlockFacts facts{stats, output_tokens, tool_calls, state.currentStreak};
  const std::string unlocked_at = local_rfc3339(now);
  std::vector<Achievement> unlocked;
  for (const AchievementRule& rule : kAchievementRules) {
    if (!rule.unlocked(facts) || has_achievement(state.achievements, rule.id)) continue;
    Achievement a{std::string(rule.id), std::string(rule.name), std::string(rule.description),
                  unlocked_at};
    state.achievements.push_back(a);
    unlocked.push_back(std::move(a));
  }

  save();
  return unlocked;
}

}  // namespace uvo
