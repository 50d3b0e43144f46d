// The refresh loop: one recompute at start, then a 30-second timer and a watch on the user's
// ".claude" folder keep the statistics, the points and the ranking sync current, and push the
// results to the page as events. Logs under the target "uvo_desktop::stats::watcher".
#pragma once

#include <memory>

#include "common/event_sink.hpp"
#include "common/poison_mutex.hpp"
#include "points/points.hpp"
#include "ranking/ranking.hpp"
#include "refresh/refresh_loops.hpp"
#include "usage/metrics.hpp"

namespace uvo {

// The three engines, each behind one lock, shared by the whole program.
struct EngineHandles {
  std::shared_ptr<PoisonMutex<MetricsEngine>> metrics;
  std::shared_ptr<PoisonMutex<PointsEngine>> points;
  std::shared_ptr<PoisonMutex<RankingEngine>> ranking;
};

// Where a recompute delivers its results: the page's events and the async runtime that runs
// the sync request. Both live as long as the program.
struct RefreshTargets {
  std::shared_ptr<EventSink> events;
  std::shared_ptr<TaskSpawner> tasks;
};

// Refreshes the metrics and emits "metrics-updated", credits the points and emits
// "points-updated" and one "achievement-unlocked" per new achievement, then offers the
// statistics to the sync. Takes one engine lock at a time; a step whose lock carries the failed
// mark is skipped (no metrics: nothing else either). While the statistics lack transcripts that
// found no file descriptor, the points (with their events and "state.json") and the sync wait for
// a recompute that read them all. While they lack transcripts that are there but cannot be read,
// the points go on without lowering their counted values, and the sync waits for a while
// (JsonlCache::kUnreadableWait).
void recompute_and_emit(const RefreshTargets& targets, const EngineHandles& engines);

// Runs the first recompute on the calling thread, then starts the timer and watch threads
// (never joined) and logs "[stats-watcher] started".
void start_stats_watcher(const RefreshTargets& targets, const EngineHandles& engines);

}  // namespace uvo
