// The metrics engine over small transcript trees in a temporary home folder.
#include <gtest/gtest.h>

#include "stats/metrics.hpp"
#include "support/temp_home.hpp"

namespace uvo {
namespace {

TEST(MetricsEngine, StartsEmptyWithoutReadingAnything) {
  test::TempHome home;
  home.write(".claude/projects/p/s.jsonl", R"({"type":"user","timestamp":"2026-01-02T03:04:05Z"})" "\n");
  MetricsEngine engine;
  EXPECT_EQ(engine.stats(), StatsCache{});
  EXPECT_TRUE(engine.recent_sessions().empty());
}

TEST(MetricsEngine, RefreshCountsATranscript) {
  test::TempHome home;
  home.write(".claude/projects/p/s.jsonl",
             R"({"type":"user","timestamp":"2026-01-02T03:04:05Z","message":{"content":"hi"},"cwd":"/w"})" "\n"
             R"({"type":"assistant","timestamp":"2026-01-02T03:05:05Z","requestId":"r1","message":{"model":"m","usage":{"input_tokens":5,"output_tokens":7}}})" "\n");
  MetricsEngine engine;
  engine.refresh();
  const StatsCache& stats = engine.stats();
  EXPECT_EQ(stats.version, 1u);
  EXPECT_EQ(stats.totalSessions, 1u);
  EXPECT_EQ(stats.totalMessages, 2u);
  ASSERT_EQ(stats.dailyActivity.size(), 1u);
  EXPECT_EQ(stats.dailyActivity[0], (DailyActivity{"2026-01-02", 2, 1, 0}));
  EXPECT_EQ(stats.modelUsage.at("m"), (ModelUsage{5, 7, 0, 0}));
  EXPECT_EQ(stats.hourCounts.at("2026-01-02:3"), 1u);
  ASSERT_TRUE(stats.longestSession);
  EXPECT_EQ(stats.longestSession->duration, 60u);
  ASSERT_EQ(engine.recent_sessions().size(), 1u);
  EXPECT_EQ(engine.recent_sessions()[0].firstPrompt, "hi");
  EXPECT_EQ(engine.recent_sessions()[0].projectPath, "/w");
}

}  // namespace
}  // namespace uvo
