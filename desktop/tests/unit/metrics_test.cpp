// The metrics engine and its recent-session list over small transcript trees.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.hpp"
#include "usage/metrics.hpp"

namespace uvo {
namespace {

std::string user_at(const std::string& ts) {
  return R"({"type":"user","timestamp":")" + ts + "\"}\n";
}

std::vector<std::string> ids(const std::vector<RecentSession>& sessions) {
  std::vector<std::string> out;
  for (const RecentSession& s : sessions) out.push_back(s.sessionId);
  return out;
}

TEST(MetricsEngine, StartsEmptyWithoutReadingAnything) {
  test::TempHome home;
  home.write(".claude/projects/p/s.jsonl", user_at("2026-01-02T03:04:05Z"));
  MetricsEngine engine;
  EXPECT_EQ(
      to_json(DashboardData{engine.stats(), engine.recent_sessions()}),
      R"({"stats":{"version":0,"lastComputedDate":"","dailyActivity":[],"dailyModelTokens":[],)"
      R"("modelUsage":{},"totalSessions":0,"totalMessages":0,"longestSession":null,)"
      R"("firstSessionDate":null,"hourCounts":{},"totalSpeculationTimeSavedMs":0},"recentSessions":[]})");
}

TEST(MetricsEngine, RefreshBuildsTheRecordAndTheSessionEntries) {
  test::TempHome home;
  home.write(
      ".claude/projects/p/s.jsonl",
      R"({"type":"user","timestamp":"2026-01-02T03:04:05Z","message":{"content":"hi \"there\""},"cwd":"/w","gitBranch":"dev"})"
      "\n"
      R"({"type":"assistant","timestamp":"2026-01-02T03:05:05Z","requestId":"r1","message":{"model":"m"}})"
      "\n"
      R"({"type":"assistant","timestamp":"2026-01-02T03:05:06Z","requestId":"r1","message":{"model":"m"}})"
      "\n"
      R"({"type":"user","timestamp":"2026-01-02T03:06:00Z"})"
      "\n");
  home.write(".claude/projects/p/s/subagents/agent.jsonl", user_at("2026-01-03T00:00:00Z"));
  MetricsEngine engine;
  engine.refresh();
  EXPECT_EQ(engine.stats().totalMessages, 4u);
  EXPECT_EQ(engine.stats().lastComputedDate, format_date(today_utc()));
  ASSERT_EQ(engine.recent_sessions().size(), 1u);
  EXPECT_EQ(
      to_json(engine.recent_sessions()[0]),
      R"({"sessionId":"s","fullPath":"","firstPrompt":"hi \"there\"","summary":null,"messageCount":3,)"
      R"("created":"2026-01-02T03:04:05Z","modified":"2026-01-02T03:06:00Z","gitBranch":"dev","projectPath":"/w"})");
}

TEST(MetricsEngine, KeepsTheFiftyGreatestModifiedTextsGreatestFirst) {
  test::TempHome home;
  std::vector<std::pair<std::string, std::string>> by_modified;  // (modified, id)
  for (int i = 0; i < 60; ++i) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2026-01-%02dT%02d:%02d:00Z", (i * 7) % 28 + 1, i % 24, i);
    const std::string id = "s" + std::to_string(i);
    home.write(".claude/projects/p" + std::to_string(i % 3) + "/" + id + ".jsonl", user_at(ts));
    by_modified.emplace_back(ts, id);
  }
  home.write(".claude/projects/p0/untimed.jsonl", R"({"type":"user"})"
                                                  "\n");
  std::sort(by_modified.rbegin(), by_modified.rend());
  std::vector<std::string> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(by_modified[static_cast<std::size_t>(i)].second);

  MetricsEngine engine;
  engine.refresh();
  EXPECT_EQ(ids(engine.recent_sessions()), expected);
}

TEST(MetricsEngine, SessionsWithoutTimeSortLastAndRawTextsDecide) {
  test::TempHome home;
  home.write(".claude/projects/p/untimed.jsonl", R"({"type":"user"})"
                                                 "\n");
  home.write(".claude/projects/p/plus-two.jsonl", user_at("2026-01-02T10:00:00+02:00"));
  home.write(".claude/projects/p/zulu.jsonl", user_at("2026-01-02T09:00:00Z"));
  MetricsEngine engine;
  engine.refresh();
  // 08:00 UTC sorts before 09:00 UTC, because "10" > "09" as text.
  EXPECT_EQ(ids(engine.recent_sessions()),
            (std::vector<std::string>{"plus-two", "zulu", "untimed"}));
  EXPECT_EQ(engine.recent_sessions()[2].modified, std::nullopt);
}

TEST(MetricsEngine, ADeletedTranscriptLeavesTheListAndTheTotals) {
  test::TempHome home;
  home.write(".claude/projects/p/a.jsonl", user_at("2026-01-02T09:00:00Z"));
  const auto b = home.write(".claude/projects/p/b.jsonl", user_at("2026-01-03T09:00:00Z"));
  MetricsEngine engine;
  engine.refresh();
  EXPECT_EQ(engine.recent_sessions().size(), 2u);
  EXPECT_EQ(engine.stats().dailyActivity.size(), 2u);
  std::filesystem::remove(b);
  engine.refresh();
  EXPECT_EQ(ids(engine.recent_sessions()), std::vector<std::string>{"a"});
  ASSERT_EQ(engine.stats().dailyActivity.size(), 1u);
  EXPECT_EQ(engine.stats().dailyActivity[0].date, "2026-01-02");
  EXPECT_EQ(engine.stats().totalMessages, 1u);
}

}  // namespace
}  // namespace uvo
