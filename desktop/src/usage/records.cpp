/*
 * Writes the statistics records as compact JSON through JsonLayout. Each record type has a write
 * overload that opens an object, writes its members in declaration order and closes it. Lists and
 * maps of records reuse those overloads through write_list and JsonLayout::map. The public
 * append_json functions wrap a record's writer around a JsonLayout on the caller's string. The
 * dashboard writers put the stats record and the recent-session list under one object without
 * copying either.
 */
#include "usage/records.hpp"

#include "common/json_layout.hpp"

namespace uvo {
namespace {

void write(JsonLayout& w, const DailyActivity& r) {
  w.open('{');
  w.member("date", r.date);
  w.member("messageCount", r.messageCount);
  w.member("sessionCount", r.sessionCount);
  w.member("toolCallCount", r.toolCallCount);
  w.close('}', false);
}

void write(JsonLayout& w, const DailyModelTokens& r) {
  w.open('{');
  w.member("date", r.date);
  w.key("tokensByModel");
  // Token counts are written as bare unsigned numbers through append_json_u64, keyed by model name
  // in the map's sorted order.
  w.map(r.tokensByModel, [&](std::uint64_t v) { append_json_u64(w.out(), v); });
  w.close('}', false);
}

void write(JsonLayout& w, const ModelUsage& r) {
  w.open('{');
  w.member("inputTokens", r.inputTokens);
  w.member("outputTokens", r.outputTokens);
  w.member("cacheReadInputTokens", r.cacheReadInputTokens);
  w.member("cacheCreationInputTokens", r.cacheCreationInputTokens);
  w.close('}', false);
}

void write(JsonLayout& w, const LongestSession& r) {
  w.open('{');
  w.member("sessionId", r.sessionId);
  w.member("duration", r.duration);
  w.member("messageCount", r.messageCount);
  w.close('}', false);
}

void write(JsonLayout& w, const RecentSession& r) {
  w.open('{');
  w.member("sessionId", r.sessionId);
  w.member("fullPath", r.fullPath);
  w.member("firstPrompt", r.firstPrompt);
  w.member("summary", r.summary);
  w.member("messageCount", r.messageCount);
  w.member("created", r.created);
  w.member("modified", r.modified);
  w.member("gitBranch", r.gitBranch);
  w.member("projectPath", r.projectPath);
  w.close('}', false);
}

// A list of records, each by its own writer.
template <class Record>
void write_list(JsonLayout& w, const std::vector<Record>& list) {
  // Each element is written by the write overload picked for its type, so this one template serves
  // recent sessions, daily activity and daily model tokens.
  w.list(list, [&](const Record& record) { write(w, record); });
}

void write(JsonLayout& w, const StatsCache& r) {
  w.open('{');
  w.member("version", r.version);
  w.member("lastComputedDate", r.lastComputedDate);
  w.key("dailyActivity");
  write_list(w, r.dailyActivity);
  w.key("dailyModelTokens");
  write_list(w, r.dailyModelTokens);
  w.key("modelUsage");
  // Each model's usage is written as a nested object under the model name.
  w.map(r.modelUsage, [&](const ModelUsage& v) { write(w, v); });
  w.member("totalSessions", r.totalSessions);
  w.member("totalMessages", r.totalMessages);
  w.key("longestSession");
  // An absent longest session becomes the literal null right after its key.
  if (r.longestSession)
    write(w, *r.longestSession);
  else
    w.out().append("null");
  w.member("firstSessionDate", r.firstSessionDate);
  w.key("hourCounts");
  w.map(r.hourCounts, [&](std::uint64_t v) { append_json_u64(w.out(), v); });
  w.member("totalSpeculationTimeSavedMs", r.totalSpeculationTimeSavedMs);
  w.close('}', false);
}

// Shared by the DashboardData writer and append_dashboard_json, so both produce the same object
// with stats first and recentSessions second.
void write_dashboard(JsonLayout& w, const StatsCache& stats,
                     const std::vector<RecentSession>& recent_sessions) {
  w.open('{');
  w.key("stats");
  write(w, stats);
  w.key("recentSessions");
  write_list(w, recent_sessions);
  w.close('}', false);
}

void write(JsonLayout& w, const DashboardData& r) {
  write_dashboard(w, r.stats, r.recentSessions);
}

// The compact form of `record`.
template <class Record>
void append_compact(std::string& out, const Record& record) {
  // The layout wraps the caller's string, so the record is written into out directly, with no
  // temporary string.
  JsonLayout w(out, false);
  write(w, record);
}

}  // namespace

void append_json(std::string& out, const DailyActivity& r) {
  append_compact(out, r);
}
void append_json(std::string& out, const DailyModelTokens& r) {
  append_compact(out, r);
}
void append_json(std::string& out, const ModelUsage& r) {
  append_compact(out, r);
}
void append_json(std::string& out, const LongestSession& r) {
  append_compact(out, r);
}
void append_json(std::string& out, const StatsCache& r) {
  append_compact(out, r);
}
void append_json(std::string& out, const RecentSession& r) {
  append_compact(out, r);
}

// Writes a bare JSON array of sessions with no enclosing object.
void append_json(std::string& out, const std::vector<RecentSession>& records) {
  JsonLayout w(out, false);
  write_list(w, records);
}

void append_json(std::string& out, const DashboardData& r) {
  append_compact(out, r);
}

void append_dashboard_json(std::string& out, const StatsCache& stats,
                           const std::vector<RecentSession>& recent_sessions) {
  // The prompts make up nearly all of a large text; room for them up front spares the copies
  // of a string that doubles while it grows.
  std::size_t prompts = 0;
  for (const RecentSession& session : recent_sessions)
    if (session.firstPrompt) prompts += session.firstPrompt->size();
  // Example: prompts totalling 1,600,000 bytes reserve 1,600,000 + 100,000 + 65,536 bytes beyond
  // the current size. The sixteenth and the 64 KiB leave room for the rest of the text.
  out.reserve(out.size() + prompts + prompts / 16 + 64 * 1024);
  JsonLayout w(out, false);
  write_dashboard(w, stats, recent_sessions);
}

// Unlike the dashboard, no recentSessions key follows the record.
void append_stats_update_json(std::string& out, const StatsCache& stats) {
  JsonLayout w(out, false);
  w.open('{');
  w.key("stats");
  write(w, stats);
  w.close('}', false);
}

}  // namespace uvo
