#include "refresh/recompute.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/home_dir.hpp"
#include "common/log.hpp"
#include "ranking/sync.hpp"
#include "usage/records.hpp"

namespace uvo {

void recompute_and_emit(const RefreshTargets& targets, const EngineHandles& engines) {
  EventSink& events = *targets.events;

  std::optional<StatsCache> snapshot;
  bool complete = false;
  bool became_short_of_descriptors = false;
  bool short_of_descriptors = false;
  bool lacks_unreadable = false;
  try {
    auto metrics = engines.metrics->lock();
    metrics->refresh();
    // The page reads only the record; the recent sessions stay with the two commands that
    // give them. Sent with every refresh, a pasted log of a first prompt would otherwise be
    // copied, written and parsed twice a minute.
    std::string payload;
    append_stats_update_json(payload, metrics->stats());
    events.emit("metrics-updated", std::move(payload));
    snapshot = metrics->stats();
    complete = metrics->complete();
    became_short_of_descriptors = metrics->became_short_of_descriptors();
    short_of_descriptors = metrics->short_of_descriptors();
    lacks_unreadable = metrics->lacks_unreadable();
  } catch (const PoisonedLockError&) {
  }

  // Totals short of transcripts that could not be read yet would lower the credited counts, so
  // that the next full refresh credited the whole history again, and would tell the ranking
  // service too little. The page shows what was read; points and sync wait for the rest while
  // descriptors are short. Transcripts closed to the user or failing to read may stay so for
  // good: points go on with the growth of what can be read, without lowering the counted values,
  // and sync waits for them only for a while.
  if (snapshot && short_of_descriptors) {
    if (became_short_of_descriptors) {
      log::info(
          kWatcherLogTarget,
          "[stats-watcher] points and ranking sync wait until every transcript has been read");
    }
    return;
  }
  if (snapshot) {
    try {
      auto points = engines.points->lock();
      const std::vector<Achievement> unlocked =
          points->update(*snapshot, lacks_unreadable ? PointsEngine::Counting::partial
                                                     : PointsEngine::Counting::follow);
      events.emit("points-updated", to_json(points->state));
      for (const Achievement& achievement : unlocked) {
        events.emit("achievement-unlocked", to_json(achievement));
      }
    } catch (const PoisonedLockError&) {
    }
    if (complete) {
      sync_if_due(*engines.ranking, *snapshot, *engines.points, targets.events, *targets.tasks);
    }
  }
}

void start_stats_watcher(const RefreshTargets& targets, const EngineHandles& engines) {
  const std::function<void()> recompute = [targets, engines] {
    recompute_and_emit(targets, engines);
  };
  run_recompute_guarded(recompute);
  std::optional<std::filesystem::path> claude_dir;
  if (const auto home = home_dir()) claude_dir = *home / ".claude";
  try {
    std::thread([recompute] { periodic_refresh_loop(recompute); }).detach();
    std::thread([recompute, claude_dir] { transcript_watch_loop(recompute, claude_dir); }).detach();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
    std::exit(101);
  }
  log::info(kWatcherLogTarget, "[stats-watcher] started");
}

}  // namespace uvo
