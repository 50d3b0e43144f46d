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

  // Re-reads the changed transcripts and rebuilds the record and the recent-session list.
  // Never fails. The caller holds the engine's lock for the whole call.
  void refresh();

  const StatsCache& stats() const { return stats_; }
  const std::vector<RecentSession>& recent_sessions() const { return recent_sessions_; }

 private:
  StatsCache stats_;
  std::vector<RecentSession> recent_sessions_;
  JsonlCache cache_;
};

}  // namespace uvo
