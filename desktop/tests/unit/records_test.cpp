// The compact JSON form of the statistics records.
#include <gtest/gtest.h>

#include "usage/records.hpp"

namespace uvo {
namespace {

// A default record still writes every member. Strings are empty, lists and maps are empty, and the
// absent `longestSession` and `firstSessionDate` are written as null.
TEST(Records, EmptyStatsCacheIsWrittenWithEveryMember) {
  EXPECT_EQ(to_json(StatsCache{}),
            R"({"version":0,"lastComputedDate":"","dailyActivity":[],"dailyModelTokens":[],)"
            R"("modelUsage":{},"totalSessions":0,"totalMessages":0,"longestSession":null,)"
            R"("firstSessionDate":null,"hourCounts":{},"totalSpeculationTimeSavedMs":0})");
}

// `fullPath` is written as an empty string even when unset, while each unset optional member is
// written as null.
TEST(Records, RecentSessionShowsFixedAndAbsentMembers) {
  RecentSession s;
  s.sessionId = "abc";
  s.messageCount = 3;
  s.modified = "2026-01-02T03:04:05Z";
  EXPECT_EQ(to_json(s), R"({"sessionId":"abc","fullPath":"","firstPrompt":null,"summary":null,)"
                        R"("messageCount":3,"created":null,"modified":"2026-01-02T03:04:05Z",)"
                        R"("gitBranch":null,"projectPath":null})");
}

// Members keep their declared order, but `hourCounts` keys sort as text, so `2026-12-16:10` comes
// before `2026-12-16:9`. The quote and newline in the model name are escaped, while the two-byte
// UTF-8 name is written as is.
TEST(Records, FilledStatsCacheKeepsKeyOrderAndEscapes) {
  StatsCache c;
  c.version = 1;
  c.lastComputedDate = "2026-12-17";
  c.dailyActivity = {{"2026-12-16", 4, 1, 2}};
  c.dailyModelTokens = {{"2026-12-16", {{"m\"1\n", 10}}}};
  c.modelUsage["\xc3\xa9"] = {1, 2, 3, 4};
  c.longestSession = LongestSession{"s", 0, 4};
  c.firstSessionDate = "2026-12-16";
  c.hourCounts = {{"2026-12-16:9", 1}, {"2026-12-16:10", 2}};
  EXPECT_EQ(
      to_json(DashboardData{c, {}}),
      R"({"stats":{"version":1,"lastComputedDate":"2026-12-17",)"
      R"("dailyActivity":[{"date":"2026-12-16","messageCount":4,"sessionCount":1,"toolCallCount":2}],)"
      R"("dailyModelTokens":[{"date":"2026-12-16","tokensByModel":{"m\"1\n":10}}],)"
      R"("modelUsage":{"é":{"inputTokens":1,"outputTokens":2,"cacheReadInputTokens":3,"cacheCreationInputTokens":4}},)"
      R"("totalSessions":0,"totalMessages":0,)"
      R"("longestSession":{"sessionId":"s","duration":0,"messageCount":4},)"
      R"("firstSessionDate":"2026-12-16","hourCounts":{"2026-12-16:10":2,"2026-12-16:9":1},)"
      R"("totalSpeculationTimeSavedMs":0},"recentSessions":[]})");
  // A single day's activity on its own has the same form it has inside the list.
  EXPECT_EQ(to_json(c.dailyActivity[0]),
            R"({"date":"2026-12-16","messageCount":4,"sessionCount":1,"toolCallCount":2})");
}

}  // namespace
}  // namespace uvo
