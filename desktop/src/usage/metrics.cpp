#include "usage/metrics.hpp"

namespace uvo {

MetricsEngine::MetricsEngine() = default;

void MetricsEngine::refresh() {
  // Record and list change only when a transcript was read or vanished; otherwise the ones
  // built last time are still exact and are kept as they are.
  if (cache_.update()) {
    stats_ = cache_.stats();
    recent_sessions_ = cache_.recent_sessions(kRecentSessionLimit);
  }
}

}  // namespace uvo
