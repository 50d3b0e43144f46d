// The statistics records handed to the rest of the program, and their compact JSON writers.
// Field order is the order of the JSON keys.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace uvo {

struct SessionFileStats;

struct DailyActivity {
  std::string date;  // UTC, YYYY-MM-DD
  std::uint64_t messageCount = 0;
  std::uint64_t sessionCount = 0;
  std::uint64_t toolCallCount = 0;
  bool operator==(const DailyActivity&) const = default;
};

struct DailyModelTokens {
  std::string date;
  std::map<std::string, std::uint64_t> tokensByModel;
  bool operator==(const DailyModelTokens&) const = default;
};

struct ModelUsage {
  std::uint64_t inputTokens = 0;
  std::uint64_t outputTokens = 0;
  std::uint64_t cacheReadInputTokens = 0;
  std::uint64_t cacheCreationInputTokens = 0;
  bool operator==(const ModelUsage&) const = default;
};

struct LongestSession {
  std::string sessionId;
  std::uint64_t duration = 0;  // whole seconds
  std::uint64_t messageCount = 0;
  bool operator==(const LongestSession&) const = default;
};

// The aggregate over all transcripts. A default-constructed record is the empty record.
struct StatsCache {
  std::uint32_t version = 0;
  std::string lastComputedDate;
  std::vector<DailyActivity> dailyActivity;
  std::vector<DailyModelTokens> dailyModelTokens;
  std::map<std::string, ModelUsage> modelUsage;
  std::uint64_t totalSessions = 0;
  std::uint64_t totalMessages = 0;
  std::optional<LongestSession> longestSession;
  std::optional<std::string> firstSessionDate;
  std::map<std::string, std::uint64_t> hourCounts;  // "YYYY-MM-DD:H" -> user lines
  std::uint64_t totalSpeculationTimeSavedMs = 0;
  bool operator==(const StatsCache&) const = default;
};

struct RecentSession {
  std::string sessionId;
  std::string fullPath;  // always empty
  std::optional<std::string> firstPrompt;
  std::optional<std::string> summary;  // always absent
  std::uint64_t messageCount = 0;
  std::optional<std::string> created;
  std::optional<std::string> modified;
  std::optional<std::string> gitBranch;
  std::optional<std::string> projectPath;

  // The entry of one main transcript.
  static RecentSession from_file_stats(const SessionFileStats& file);
  bool operator==(const RecentSession&) const = default;
};

struct DashboardData {
  StatsCache stats;
  std::vector<RecentSession> recentSessions;
};

// Compact writers: append the record as one JSON object (no blanks, every member written,
// absent values as null).
void append_json(std::string& out, const DailyActivity& record);
void append_json(std::string& out, const DailyModelTokens& record);
void append_json(std::string& out, const ModelUsage& record);
void append_json(std::string& out, const LongestSession& record);
void append_json(std::string& out, const StatsCache& record);
void append_json(std::string& out, const RecentSession& record);
void append_json(std::string& out, const std::vector<RecentSession>& records);
void append_json(std::string& out, const DashboardData& record);
// DashboardData written straight from a record and a list held elsewhere (the engine's), so that
// neither is copied first: a first prompt can be a pasted log of many megabytes.
void append_dashboard_json(std::string& out, const StatsCache& stats,
                           const std::vector<RecentSession>& recent_sessions);
// {"stats":…}: the record alone, as the event that follows each refresh carries it.
void append_stats_update_json(std::string& out, const StatsCache& stats);

template <class Record>
std::string to_json(const Record& record) {
  std::string out;
  append_json(out, record);
  return out;
}

}  // namespace uvo
