#include "usage/records.hpp"

#include "common/json_out.hpp"

namespace uvo {
namespace {

void key(std::string& out, std::string_view name, bool first = false) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

// A list of records, each by its own writer.
template <class Record>
void append_list(std::string& out, const std::vector<Record>& list) {
  append_json_list(out, list, [&](const Record& record) { append_json(out, record); });
}

}  // namespace

void append_json(std::string& out, const DailyActivity& r) {
  out.push_back('{');
  key(out, "date", true);
  append_json_string(out, r.date);
  key(out, "messageCount");
  append_json_u64(out, r.messageCount);
  key(out, "sessionCount");
  append_json_u64(out, r.sessionCount);
  key(out, "toolCallCount");
  append_json_u64(out, r.toolCallCount);
  out.push_back('}');
}

void append_json(std::string& out, const DailyModelTokens& r) {
  out.push_back('{');
  key(out, "date", true);
  append_json_string(out, r.date);
  key(out, "tokensByModel");
  append_json_map(out, r.tokensByModel, [&](std::uint64_t v) { append_json_u64(out, v); });
  out.push_back('}');
}

void append_json(std::string& out, const ModelUsage& r) {
  out.push_back('{');
  key(out, "inputTokens", true);
  append_json_u64(out, r.inputTokens);
  key(out, "outputTokens");
  append_json_u64(out, r.outputTokens);
  key(out, "cacheReadInputTokens");
  append_json_u64(out, r.cacheReadInputTokens);
  key(out, "cacheCreationInputTokens");
  append_json_u64(out, r.cacheCreationInputTokens);
  out.push_back('}');
}

void append_json(std::string& out, const LongestSession& r) {
  out.push_back('{');
  key(out, "sessionId", true);
  append_json_string(out, r.sessionId);
  key(out, "duration");
  append_json_u64(out, r.duration);
  key(out, "messageCount");
  append_json_u64(out, r.messageCount);
  out.push_back('}');
}

void append_json(std::string& out, const StatsCache& r) {
  out.push_back('{');
  key(out, "version", true);
  append_json_u64(out, r.version);
  key(out, "lastComputedDate");
  append_json_string(out, r.lastComputedDate);
  key(out, "dailyActivity");
  append_list(out, r.dailyActivity);
  key(out, "dailyModelTokens");
  append_list(out, r.dailyModelTokens);
  key(out, "modelUsage");
  append_json_map(out, r.modelUsage, [&](const ModelUsage& v) { append_json(out, v); });
  key(out, "totalSessions");
  append_json_u64(out, r.totalSessions);
  key(out, "totalMessages");
  append_json_u64(out, r.totalMessages);
  key(out, "longestSession");
  if (r.longestSession) append_json(out, *r.longestSession);
  else out.append("null");
  key(out, "firstSessionDate");
  append_json_optional_string(out, r.firstSessionDate);
  key(out, "hourCounts");
  append_json_map(out, r.hourCounts, [&](std::uint64_t v) { append_json_u64(out, v); });
  key(out, "totalSpeculationTimeSavedMs");
  append_json_u64(out, r.totalSpeculationTimeSavedMs);
  out.push_back('}');
}

void append_json(std::string& out, const RecentSession& r) {
  out.push_back('{');
  key(out, "sessionId", true);
  append_json_string(out, r.sessionId);
  key(out, "fullPath");
  append_json_string(out, r.fullPath);
  key(out, "firstPrompt");
  append_json_optional_string(out, r.firstPrompt);
  key(out, "summary");
  append_json_optional_string(out, r.summary);
  key(out, "messageCount");
  append_json_u64(out, r.messageCount);
  key(out, "created");
  append_json_optional_string(out, r.created);
  key(out, "modified");
  append_json_optional_string(out, r.modified);
  key(out, "gitBranch");
  append_json_optional_string(out, r.gitBranch);
  key(out, "projectPath");
  append_json_optional_string(out, r.projectPath);
  out.push_back('}');
}

void append_json(std::string& out, const std::vector<RecentSession>& records) {
  append_list(out, records);
}

void append_json(std::string& out, const DashboardData& r) {
  out.push_back('{');
  key(out, "stats", true);
  append_json(out, r.stats);
  key(out, "recentSessions");
  append_list(out, r.recentSessions);
  out.push_back('}');
}

nlohmann::ordered_json to_json_value(const DailyActivity& r) {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["date"] = r.date;
  value["messageCount"] = r.messageCount;
  value["sessionCount"] = r.sessionCount;
  value["toolCallCount"] = r.toolCallCount;
  return value;
}

}  // namespace uvo
