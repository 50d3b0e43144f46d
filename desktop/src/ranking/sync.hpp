// The usage sync: at most once every 300 seconds within a run, the statistics totals and the
// points reach the ranking service in one POST to "/api/sync". The attempt is stamped in
// "ranking.json" before the request goes out, so a failed request also waits its turn.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "common/poison_mutex.hpp"
#include "points/points.hpp"
#include "ranking/ranking.hpp"
#include "usage/records.hpp"

namespace uvo {

// The least time between two sync attempts of one run, on the monotonic clock.
inline constexpr std::chrono::seconds kSyncInterval{300};

// The clocks the sync reads; tests replace them.
struct SyncClock {
  // The throttle's clock (RankingEngine::last_sync).
  std::function<std::chrono::steady_clock::time_point()> monotonic_now = [] {
    return std::chrono::steady_clock::now();
  };
  // The time written as `last_synced` into "ranking.json".
  std::function<SystemTime()> utc_now = [] { return std::chrono::system_clock::now(); };
};

// The points values that travel with the totals.
struct SyncPoints {
  std::uint64_t total_points = 0;
  std::uint64_t level = 0;
  std::uint64_t current_streak = 0;
};

// The request body as compact JSON: user_hash, sync_settings and totals always; token_breakdown,
// daily_activity and hour_counts only when their flag (tokens, daily_breakdown, hour_activity)
// is set.
std::string build_sync_payload(const StatsCache& stats, const SyncPoints& points,
                               const std::string& user_hash, const SyncSettings& settings);

// The service's answer to a sync.
struct SyncResponse {
  std::string status;
  double weighted_score = 0.0;
  double prompt_uniqueness_score = 0.0;
  std::vector<std::string> new_badges;
};

// Reads a reply body (object or array form); nullopt when it is not a SyncResponse.
std::optional<SyncResponse> parse_sync_response(std::string_view body);

// Called after the points update of every recompute with the recompute's copy of the
// statistics. When a sync is due, stamps and saves "ranking.json" and hands the request to
// `tasks`; returns at once and reports nothing. Takes the points lock and then the ranking lock,
// never both at once and never during the request; a lock with the failed mark ends the call.
// `events` receives one "badge-unlocked" per new badge id; the task keeps it alive.
void sync_if_due(PoisonMutex<RankingEngine>& ranking, const StatsCache& stats,
                 PoisonMutex<PointsEngine>& points, std::shared_ptr<EventSink> events,
                 TaskSpawner& tasks, const SyncClock& clock = {});

// The request task: POSTs `payload` to ranking_api_base() + "/api/sync", logs the outcome and
// emits "badge-unlocked" once per id of a good reply's new_badges, in order. Blocks until the
// reply has been handled.
void post_sync_payload(EventSink& events, const std::string& payload);

}  // namespace uvo
