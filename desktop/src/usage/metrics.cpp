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
  const bool short_now = cache_.short_of_descriptors();
  became_short_of_descriptors_ = short_now && !last_short_of_descriptors_;
  last_short_of_descriptors_ = short_now;
}

}  // namespace uvo
