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

  // False after a refresh that could not read or list every transcript, when the record lacks
  // files this run never read (for want of file descriptors, or, for a while, files and folders
  // closed to the user or failing to read): it may then understate the user's totals and is no
  // ground for crediting points or for telling the ranking service.
  bool complete() const { return cache_.complete(); }
  bool short_of_descriptors() const { return cache_.short_of_descriptors(); }
  bool lacks_unreadable() const { return cache_.lacks_unreadable(); }
  // True when the last refresh was the first incomplete one of the run or after complete ones.
  bool became_incomplete() const { return became_incomplete_; }

 private:
  StatsCache stats_;
  std::vector<RecentSession> recent_sessions_;
  JsonlCache cache_;
  bool became_incomplete_ = false;
  bool last_incomplete_ = false;  // the last refresh was incomplete
};

}  // namespace uvo
