#include "usage/metrics.hpp"

#include <utility>

namespace uvo {

MetricsEngine::MetricsEngine() = default;

MetricsEngine::MetricsEngine(JsonlCache cache) : cache_(std::move(cache)) {}

void MetricsEngine::refresh() {
  // Record and list change only when a transcript was read or vanished; otherwise the ones
  // built last time are still exact and are kept as they are.
  if (cache_.update()) {
    stats_ = cache_.stats();
    recent_sessions_ = cache_.recent_sessions(kRecentSessionLimit);
  }
  became_incomplete_ = !cache_.complete() && !last_incomplete_;
  last_incomplete_ = !cache_.complete();
}

}  // namespace uvo
