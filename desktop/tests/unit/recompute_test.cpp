#include "refresh/recompute.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/descriptors.hpp"
#include "support/ranking_double.hpp"
#include "support/shell_fakes.hpp"
#include "support/temp_home.hpp"
#include "support/unprivileged.hpp"

namespace uvo {
namespace {

// One session of 100 user lines written at 02:00 UTC: first message, night hours and a
// 100-message session unlock three achievements at once.
std::string hundred_night_lines() {
  std::string text;
  for (int i = 0; i < 100; ++i) {
    char line[160];
    std::snprintf(
        line, sizeof line,
        R"({"type":"user","timestamp":"2025-01-06T02:%02d:%02dZ","message":{"content":"prompt %d"}})"
        "\n",
        i / 60, i % 60, i);
    text += line;
  }
  return text;
}

class Recompute : public ::testing::Test {
 protected:
  Recompute() {
    home.write(".claude/projects/-work-app/s1.jsonl", hundred_night_lines());
    engines.metrics = std::make_shared<PoisonMutex<MetricsEngine>>();
    engines.points = std::make_shared<PoisonMutex<PointsEngine>>(PointsEngine::load());
    engines.ranking = std::make_shared<PoisonMutex<RankingEngine>>(RankingEngine::load_or_create());
    targets.events = sink;
    targets.tasks = tasks;
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const std::string& line : sink->lines())
      names.push_back(line.substr(5, line.find(' ', 5) - 5));
    return names;
  }

  // The program starts again with `cache`: the points as saved, no sync yet.
  void restart(JsonlCache cache) {
    engines.metrics = std::make_shared<PoisonMutex<MetricsEngine>>(std::move(cache));
    engines.points = std::make_shared<PoisonMutex<PointsEngine>>(PointsEngine::load());
    engines.ranking = std::make_shared<PoisonMutex<RankingEngine>>(RankingEngine::load_or_create());
    events_at_restart_ = sink->lines().size();
    requests_at_restart_ = service.requests().size();
  }
  std::vector<std::string> events_since_restart() const {
    const std::vector<std::string> names = event_names();
    return std::vector<std::string>(names.begin() + static_cast<long>(events_at_restart_),
                                    names.end());
  }
  std::size_t requests_since_restart() const {
    return service.requests().size() - requests_at_restart_;
  }

  test::TempHome home;
  test::RankingDouble service;
  test::ScopedApiBase base{service.base()};
  EngineHandles engines;
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  std::shared_ptr<test::QueuedTasks> tasks = std::make_shared<test::QueuedTasks>();
  RefreshTargets targets;

 private:
  std::size_t events_at_restart_ = 0;
  std::size_t requests_at_restart_ = 0;
};

TEST_F(Recompute, EmitsMetricsThenPointsThenEachAchievementAndSyncsOnce) {
  recompute_and_emit(targets, engines);
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"metrics-updated", "points-updated", "achievement-unlocked",
                                      "achievement-unlocked", "achievement-unlocked"}));
  const std::vector<std::string> lines = sink->lines();
  {
    auto metrics = engines.metrics->lock();
    EXPECT_EQ(metrics->stats().totalMessages, 100u);
    // The record alone: the recent sessions, whose first prompts can be pasted logs of many
    // megabytes, stay with the commands that give them.
    ASSERT_EQ(metrics->recent_sessions().size(), 1u);
    EXPECT_EQ(lines[0], "emit metrics-updated {\"stats\":" + to_json(metrics->stats()) + "}");
  }
  const PointsState state = engines.points->lock()->state;
  EXPECT_EQ(lines[1], "emit points-updated " + to_json(state));
  ASSERT_EQ(state.achievements.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[2 + i], "emit achievement-unlocked " + to_json(state.achievements[i]));
  }
  EXPECT_TRUE(std::filesystem::exists(home.path() / ".quelmo" / "state.json"));

  ASSERT_EQ(tasks->pending(), 1u);  // the sync request
  tasks->run_all();
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/sync");
  EXPECT_NE(requests[0].body.find(R"("total_messages":100)"), std::string::npos)
      << requests[0].body;

  // The next recompute emits again (nothing changed, no new achievement) and is throttled.
  recompute_and_emit(targets, engines);
  EXPECT_EQ(event_names().size(), 7u);
  EXPECT_EQ(tasks->pending(), 0u);
}

TEST_F(Recompute, APoisonedPointsLockStillEmitsTheMetrics) {
  engines.points->mark_poisoned();
  recompute_and_emit(targets, engines);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"metrics-updated"}));
  // The snapshot is still offered to the sync, which itself stops at the marked points lock.
  EXPECT_EQ(tasks->pending(), 0u);
  EXPECT_FALSE(engines.ranking->lock()->last_sync.has_value());
}

TEST_F(Recompute, APoisonedMetricsLockSkipsEverything) {
  engines.metrics->mark_poisoned();
  recompute_and_emit(targets, engines);
  EXPECT_TRUE(sink->lines().empty());
  EXPECT_EQ(tasks->pending(), 0u);
  EXPECT_EQ(engines.points->lock()->state, PointsState{});
}

// A run whose first refresh finds no descriptor for the transcripts, or not even for their
// folder, used to credit empty totals (lowering the counted values, so that the next refresh
// credited the whole history again) and to send them to the ranking service.
TEST_F(Recompute, TotalsShortOfUnreadTranscriptsLeavePointsAndSyncAlone) {
  recompute_and_emit(targets, engines);
  tasks->run_all();
  const PointsState credited = engines.points->lock()->state;
  ASSERT_EQ(credited.countedMessages, 100u);

  for (const bool listing_fails : {false, true}) {
    SCOPED_TRACE(listing_fails ? "no descriptor for the listing" : "none for the reading");
    test::DescriptorHog hog;
    bool short_of_descriptors = true;
    JsonlCache cache(1);  // one thread: the sanitizers' thread hand-offs need descriptors too
    cache.set_before_read_hook([&](const std::string&) {
      if (short_of_descriptors) hog.take_all();
    });
    restart(std::move(cache));

    testing::internal::CaptureStdout();
    {
      const test::FileLimit limit(64);
      for (int i = 0; i < 2; ++i) {
        if (listing_fails) hog.take_all();
        recompute_and_emit(targets, engines);
        hog.release();
      }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string held_back =
        "[INFO] [stats-watcher] points and ranking sync wait until every transcript has been read";
    EXPECT_NE(out.find(held_back), std::string::npos) << out;
    EXPECT_EQ(out.find(held_back), out.rfind(held_back)) << "logged once";
    EXPECT_EQ(events_since_restart(),
              (std::vector<std::string>{"metrics-updated", "metrics-updated"}));
    EXPECT_EQ(tasks->pending(), 0u) << "no sync of partial totals";
    EXPECT_EQ(engines.points->lock()->state, credited);

    short_of_descriptors = false;
    recompute_and_emit(targets, engines);
    EXPECT_EQ(events_since_restart(),
              (std::vector<std::string>{"metrics-updated", "metrics-updated", "metrics-updated",
                                        "points-updated"}));
    EXPECT_EQ(engines.points->lock()->state.totalPoints, credited.totalPoints);
    EXPECT_EQ(engines.points->lock()->state, credited) << "no growth, nothing credited again";
    ASSERT_EQ(tasks->pending(), 1u);
    tasks->run_all();
    const auto requests = service.requests();
    ASSERT_EQ(requests_since_restart(), 1u);
    EXPECT_NE(requests.back().body.find(R"("total_messages":100)"), std::string::npos)
        << requests.back().body;
    EXPECT_NE(requests.back().body.find(R"("total_points":)" +
                                        std::to_string(credited.totalPoints) + ","),
              std::string::npos)
        << requests.back().body;
  }
}

// A run that started while the transcripts were closed to the user credited empty totals (the
// counted values fell to nothing), and the whole history again once they could be read. Points
// go on without lowering the counted values, and sync waits for them for a while only: a
// transcript closed for good holds nothing back for long.
TEST_F(Recompute, TranscriptsClosedForAWhileAreCreditedOnceAndSyncWaitsForThem) {
  recompute_and_emit(targets, engines);
  tasks->run_all();
  const PointsState credited = engines.points->lock()->state;
  ASSERT_EQ(credited.countedMessages, 100u);
  const std::filesystem::path transcript = home.projects() / "-work-app" / "s1.jsonl";
  const auto reopen = [&] {
    std::filesystem::permissions(
        transcript, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  };
  const test::WithoutPermissionOverride as_a_user;
  auto now = std::chrono::steady_clock::time_point{};

  for (const bool closed_for_good : {false, true}) {
    SCOPED_TRACE(closed_for_good ? "closed for good" : "opened again");
    JsonlCache cache(1);  // one thread: the one without the permission override
    cache.set_clock([&] { return now; });
    restart(std::move(cache));

    std::filesystem::permissions(transcript, std::filesystem::perms::none);
    recompute_and_emit(targets, engines);
    EXPECT_EQ(events_since_restart(),
              (std::vector<std::string>{"metrics-updated", "points-updated"}));
    EXPECT_EQ(tasks->pending(), 0u) << "no sync of partial totals";
    EXPECT_EQ(engines.points->lock()->state, credited) << "nothing lowered, nothing credited";

    if (closed_for_good) {
      now += JsonlCache::kUnreadableWait;
    } else {
      reopen();
    }
    recompute_and_emit(targets, engines);
    EXPECT_EQ(events_since_restart(),
              (std::vector<std::string>{"metrics-updated", "points-updated", "metrics-updated",
                                        "points-updated"}));
    EXPECT_EQ(engines.points->lock()->state, credited) << "nothing lowered, nothing credited";
    ASSERT_EQ(tasks->pending(), 1u);
    tasks->run_all();
    EXPECT_EQ(requests_since_restart(), 1u);
  }
  reopen();
}

}  // namespace
}  // namespace uvo
