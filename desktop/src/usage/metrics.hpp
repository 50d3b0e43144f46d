// The usage-statistics engine the rest of the program sees: the current aggregate record, the
// most recent sessions, and the transcript cache that produces both.
#pragma once

#include <vector>

#include "usage/records.hpp"
#include "usage/transcript_cache.hpp"

namespace uvo {

class MetricsEngine {
 public:
  static constexpr std::size_t kRecentSessionLimit = 50;

  MetricsEngine();  // empty record, empty list, reads no file
  explicit MetricsEngine(JsonlCache cache);

  // Re-reads the changed transcripts and rebuilds the record and the recent-session list.
  // Never fails. The caller holds the engine's lock for the whole call.
  void refresh();

  const StatsCache& stats() const { return stats_; }
  const std::vector<RecentSession>& recent_sessions() const { return recent_sessions_; }

  // Whether the record may understate the user's totals, as JsonlCache tells it: complete() is
  // false while it lacks files for want of descriptors (no ground for crediting points or for
  // telling the ranking service) and, for a while, files and folders that cannot be read (no
  // ground for telling the service yet); lacks_unreadable() as long as any of those lasts (points
  // then must not lower their counted values).
  bool complete() const { return cache_.complete(); }
  bool short_of_descriptors() const { return cache_.short_of_descriptors(); }
  bool lacks_unreadable() const { return cache_.lacks_unreadable(); }
  // True when the last refresh was short of descriptors and the one before it was not.
  bool became_short_of_descriptors() const { return became_short_of_descriptors_; }

 private:
  StatsCache stats_;
  std::vector<RecentSession> recent_sessions_;
  JsonlCache cache_;
  bool became_short_of_descriptors_ = false;
  bool last_short_of_descriptors_ = false;  // the last refresh was short of descriptors
};

}  // namespace uvo
